#pragma once
// When two names are one file: the form under which a name is compared, for finding entries of an
// archive that would write the same file.

#include <string>
#include <string_view>

namespace quillory::platform {

// The UTF-8 name in the form the system's file systems compare it in. Windows: upper case as NTFS folds it
// (Unicode's simple mappings, so "Ä" and "ä" are one name, "ß" and "SS" are two). Linux: ASCII letters in
// lower case, since case-insensitive file systems are mounted there too; two names that only this key
// takes for one cost the caller some speed, never a wrong file.
std::string file_name_key(std::string_view name);

}  // namespace quillory::platform
