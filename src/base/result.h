#pragma once
// Errors travel as values: the string is the user-facing text, with the failing step's label in front.

#include <expected>
#include <string>

namespace quillory {

template <class T>
using Result = std::expected<T, std::string>;

// Success or an error text, for operations that produce nothing.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace quillory
