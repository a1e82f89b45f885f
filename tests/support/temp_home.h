#pragma once
// A fresh home folder for one test: HOME and the XDG base folders point into a temporary directory that
// is removed afterwards, so no test ever touches the real user's files.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace quillory::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }    // XDG_DATA_HOME
  std::filesystem::path state_home() const { return root_ / "state"; }  // XDG_STATE_HOME
  std::filesystem::path runtime_dir() const { return root_ / "run"; }   // XDG_RUNTIME_DIR
  std::filesystem::path app_data() const { return data_home() / "dev.quillory.desktop"; }
  std::filesystem::path log_dir() const { return state_home() / "dev.quillory.desktop" / "logs"; }

  // Sets or unsets a variable for the life of this object.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// An environment holding exactly these variables, for path rules tested without touching the process.
EnvLookup fake_env(std::map<std::string, std::string> vars);

// Writes a file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace quillory::testing
