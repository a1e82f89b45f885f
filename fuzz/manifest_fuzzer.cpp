// The update manifest as the distribution server sends it, and the version checks that follow it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "bundle_manager/manifest.h"
#include "bundle_manager/manifest_statement.h"
#include "bundle_manager/version_gate.h"
#include "bundle_tool/manifest_writer.h"
#include "fuzz_check.h"

using namespace quillory;
using quillory::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = bundle_manager::parse_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    require(!manifest.error().empty(), "a refused manifest says why");
    return 0;
  }
  // What the publishing tool writes for a manifest reads back as the same manifest.
  auto again = bundle_manager::parse_manifest(bundle_tool::render_manifest(*manifest));
  require(again.has_value() && *again == *manifest, "a written manifest reads back unchanged");

  if (manifest->signing) {
    // Whatever the values, a statement is its header and eight lines: no value can add or end one.
    if (auto statement = bundle_manager::manifest_statement(*manifest)) {
      require(std::count(statement->begin(), statement->end(), '\n') == 9, "a statement has nine lines");
    }
    (void)bundle_manager::check_signed_manifest(*manifest, "linux-x64", std::string(64, '0'),
                                                std::chrono::system_clock::now());
  }

  (void)bundle_manager::version_parts(manifest->version);
  (void)bundle_manager::check_min_app_version(*manifest, "1.0.0", "quillory.test");
  if (bundle_manager::check_bundle_version(manifest->version)) {
    // The version names a directory of the store: it must stay one component directly inside it.
    const std::filesystem::path store = "/store";
    const std::filesystem::path target = store / ("v" + manifest->version);
    require(target.parent_path() == store && target.filename() == "v" + manifest->version,
            "an accepted version names one directory inside the store");
  }
  return 0;
}
