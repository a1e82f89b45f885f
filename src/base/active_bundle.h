#pragma once

#include <filesystem>
#include <string>

namespace quillory {

// The bundle to run: its version text exactly as the manifest gave it, and its installed directory
// (which holds server.js at its root).
struct ActiveBundle {
  std::string version;
  std::filesystem::path path;

  bool operator==(const ActiveBundle&) const = default;
};

}  // namespace quillory
