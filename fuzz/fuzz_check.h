#pragma once
// What a fuzz target does when an input breaks one of its invariants: say which, and abort, so libFuzzer
// keeps the input as a crash.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillory::fuzz {

inline void require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillory::fuzz
