// Installing an archive from memory, as the update flow does once the archive has passed its checks.
// Whatever the archive holds, the installation writes nothing outside the staging area and the version
// directory, and ends either in a clear error or with a complete bundle that active.json names.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "bundle_manager/bundle_store.h"
#include "bundle_manager/extraction.h"
#include "bundle_manager/installation.h"
#include "fuzz_check.h"

using namespace quillory;
using quillory::fuzz::require;
namespace fs = std::filesystem;

namespace {

// Nested a few folders deep, so that a name which climbed out of the store would still land in the
// folder that is checked after each input.
fs::path sandbox;
fs::path app_data;

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path normal = path.lexically_normal();
  auto it = normal.begin();
  for (const auto& part : folder) {
    if (it == normal.end() || *it != part) return false;
    ++it;
  }
  return true;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each file entry's bytes by where it lands, the last entry of a name winning, as extraction writes them.
// Nothing when libzip cannot read the archive or an entry.
std::optional<std::map<fs::path, std::string>> expected_files(std::span<const std::uint8_t> bytes,
                                                              const fs::path& target) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, zip_discard);
  std::map<fs::path, std::string> files;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    if (name == nullptr) return std::nullopt;
    auto destination = bundle_manager::entry_destination(target, name);
    if (!destination) return std::nullopt;
    if (bundle_manager::names_directory(name)) continue;
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) return std::nullopt;
    std::string data;
    std::vector<char> buffer(64 * 1024);
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0)
      data.append(buffer.data(), static_cast<std::size_t>(got));
    zip_fclose(entry);
    if (got < 0) return std::nullopt;
    files[destination->lexically_normal()] = std::move(data);
  }
  return files;
}

bool one_of_the_texts(const std::string& error) {
  for (const std::string_view prefix :
       {"clear dest: ", "create dest: ", "zip open: ", "zip entry: ", "zip too many entries: ", "zip too large: ",
        "zip slip rejected: ", "mkdir: ", "mkdir parent: ", "create file: ", "extract file: ",
        "bundle v1.0.0 has no server.js", "zip entry name not allowed on Windows: "}) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: every input writes and removes a tree.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "quillory-install-fuzz-XXXXXX").string();
  require(::mkdtemp(pattern.data()) != nullptr, "a sandbox folder can be made");
  sandbox = pattern;
  const fs::path data_home = sandbox / "a" / "b" / "c" / "data";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::setenv("HOME", sandbox.c_str(), 1);
  app_data = data_home / "dev.quillory.desktop";
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(sandbox, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(sandbox / "a", ec);
  auto store = bundle_manager::bundles_dir();
  require(store.has_value(), "the store can be made");
  const fs::path staging = *store / "staging";
  const fs::path target = *store / "v1.0.0";
  const std::span<const std::uint8_t> archive(data, size);

  // The Windows rules over the same archive, apart: what they accept, Windows can hold as written.
  const fs::path windows_staging = sandbox / "windows";
  fs::create_directories(windows_staging, ec);
  const auto windows =
      bundle_manager::extract_archive(archive, windows_staging, {}, 1, bundle_manager::NameRules::windows);
  if (windows) {
    for (auto it = fs::recursive_directory_iterator(windows_staging); it != fs::recursive_directory_iterator(); ++it) {
      for (const fs::path& part : it->path().lexically_relative(windows_staging)) {
        require(bundle_manager::windows_can_hold(part.string()),
                "the Windows rules accept only names Windows can hold");
      }
    }
  } else {
    require(one_of_the_texts(windows.error()), "a refused archive says which step failed");
  }
  fs::remove_all(windows_staging, ec);

  const auto installed = bundle_manager::install_bundle(archive, "1.0.0", target);

  // Nothing anywhere in the sandbox but the store's staging area and version directory and active.json,
  // and no link that could lead elsewhere.
  for (auto it = fs::recursive_directory_iterator(sandbox); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    require(!it->is_symlink(), "installation makes no links");
    const bool allowed =
        inside(path, staging) || inside(path, target) || path == app_data / "active.json" || inside(*store, path);
    require(allowed, "installation writes only below staging and the version directory, and active.json");
  }

  if (!installed) {
    require(one_of_the_texts(installed.error()), "a failed installation says which step failed");
    return 0;
  }
  require(!fs::exists(staging), "a finished installation leaves no staging area");
  require(bundle_manager::has_server_script(target), "an installed bundle has server.js");
  const auto active = bundle_manager::read_active();
  require(active.has_value() && active->version == "1.0.0" && active->path == target,
          "an installed bundle is the active one");
  // Complete: every file of the archive holds its bytes (libzip reads what the installation read).
  if (const auto files = expected_files(archive, target)) {
    for (const auto& [path, bytes] : *files) {
      require(fs::is_regular_file(path) && contents(path) == bytes, "every file of the archive is installed whole");
    }
  }
  return 0;
}
