#pragma once
// The system's own description of an error number or error code, as shown inside our messages.

#include <string>
#include <system_error>

namespace quillory {

// "No such file or directory (os error 2)": the text a user can search for, plus the number.
std::string system_error_text(int errno_value);
std::string system_error_text(const std::error_code& ec);

}  // namespace quillory
