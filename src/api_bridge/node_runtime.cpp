#include "api_bridge/node_runtime.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/move_path.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/process_self.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

// The bare name of the fallback and of the copied runtime; the one beside the launcher carries the
// platform's executable suffix.
constexpr const char* kRuntimeName = "node";

std::optional<fs::path> launcher_executable(const SupervisorSettings& settings) {
  if (settings.launcher_executable) return settings.launcher_executable;
  return platform::executable_path();
}

std::optional<fs::path> bundled_runtime(const SupervisorSettings& settings) {
  auto executable = launcher_executable(settings);
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  fs::path candidate =
      executable->parent_path() / (std::string(kRuntimeName) + std::string(platform::executable_suffix()));
  std::error_code ec;
  const fs::file_status status = fs::status(candidate, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  return candidate;
}

// The last component of a directory, if it has one that is valid UTF-8.
std::optional<std::string> valid_name(const fs::path& dir) {
  if (!dir.has_relative_path()) return std::nullopt;  // "/" or empty: no name
  auto name = unicode_path_text(dir.filename());
  if (!name || name->empty()) return std::nullopt;
  return name;
}

bool inside_app_bundle(const fs::path& runtime) {
  const fs::path macos = runtime.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path app = contents.parent_path();
  if (macos.empty() || contents.empty() || app.empty()) return false;
  const auto macos_name = valid_name(macos);
  const auto contents_name = valid_name(contents);
  const auto app_name = valid_name(app);
  if (!macos_name || !contents_name || !app_name) return false;
  return *macos_name == "MacOS" && *contents_name == "Contents" && app_name->size() >= 4 && app_name->ends_with(".app");
}

// A runtime inside an application bundle is run from a copy in our data directory.
Result<fs::path> copy_out_of_app_bundle(const fs::path& source) {
  auto data = paths::app_data_dir();
  if (!data) return fail(data.error());
  const fs::path dir = *data / "runtime";
  if (auto created = platform::create_private_directories(dir); !created) {
    return fail("create runtime dir: " + created.error());
  }

  const fs::path destination = dir / kRuntimeName;
  std::error_code source_ec;
  std::error_code destination_ec;
  const auto source_size = fs::file_size(source, source_ec);
  const auto destination_size = fs::file_size(destination, destination_ec);
  // Only the size is compared: a new runtime release practically always changes it, and this check runs
  // before every engine start.
  if (!source_ec && !destination_ec && source_size == destination_size) return destination;

  const fs::path partial = dir / "node.partial";
  std::error_code ec;
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("copy Node runtime: " + system_error_text(ec));
  if (auto moved = platform::move_path(partial, destination); !moved) {
    return fail("install Node runtime: " + moved.error());
  }
  logs::api_bridge().info("copied bundled Node out of the app bundle \u2192 {}", display_path(destination));
  return destination;
}

}  // namespace

Result<fs::path> resolve_node_runtime(const SupervisorSettings& settings) {
  fs::path runtime;
  if (auto bundled = bundled_runtime(settings)) {
    runtime = std::move(*bundled);
  } else {
    logs::api_bridge().warn("bundled Node.js runtime not found; falling back to `node` on PATH");
    runtime = kRuntimeName;
  }
  if (inside_app_bundle(runtime)) return copy_out_of_app_bundle(runtime);
  return runtime;
}

}  // namespace quillory::api_bridge
