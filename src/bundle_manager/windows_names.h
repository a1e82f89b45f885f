#pragma once
// Which names of archive entries Windows can hold as written. Windows treats some names specially (device
// names such as CON or LPT1, an alternate data stream after ':') and silently changes others (trailing dots
// and spaces are dropped), so an entry with such a name would land somewhere else than it says, or nowhere.

#include <string_view>

namespace quillory::bundle_manager {

// Which names an extraction accepts: those of the system it runs on.
enum class NameRules { portable, windows };
#ifdef _WIN32
inline constexpr NameRules kSystemNameRules = NameRules::windows;
#else
inline constexpr NameRules kSystemNameRules = NameRules::portable;
#endif

// True when one component of a name (no separators) can be a file or folder name on Windows: no control
// character, none of < > : " | ? *, no trailing dot or space, and not a device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case, with or without an extension).
bool windows_can_hold(std::string_view component);

}  // namespace quillory::bundle_manager
