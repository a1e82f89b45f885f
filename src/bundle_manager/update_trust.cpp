/*
 * Turns what is remembered of the server into JSON and back, keeps it in the data directory, and
 * decides from it whether a manifest may be used. The update flow reads the state, raises it to
 * the active bundle's version, tests the manifest against it, and writes back what
 * after_signed_manifest and later after_install return. Nothing is held here between calls, so a
 * raised state outlasts the run only once write_update_trust has succeeded.
 */
#include "bundle_manager/update_trust.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/logging.h"
#include "base/outside_text.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_manager/version_gate.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "update-trust.json";

// An absent key leaves `valid` as it is; a value of another type, null included, clears it. It is
// not set to true here, so one test after several calls covers them all.
std::optional<std::string> optional_text(const nlohmann::json& document, const char* key, bool& valid) {
  const auto it = document.find(key);
  if (it == document.end()) return std::nullopt;
  if (!it->is_string()) valid = false;
  return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

}  // namespace

// One field of the wrong type discards the whole state: {"highestVersion": 5} gives nothing, while
// an object without these keys gives the defaults.
std::optional<UpdateTrust> parse_update_trust(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  bool valid = true;
  UpdateTrust trust;
  trust.highest_version = optional_text(*document, "highestVersion", valid);
  trust.newest_issued = optional_text(*document, "newestIssued", valid);
  if (const auto it = document->find("signedManifests"); it != document->end()) {
    if (!it->is_boolean()) return std::nullopt;
    trust.signed_manifests = it->get<bool>();
  }
  if (!valid) return std::nullopt;
  return trust;
}

std::string render_update_trust(const UpdateTrust& trust) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // nlohmann's dump throws on a string that is not valid UTF-8, so the texts are repaired first.
  if (trust.highest_version) document["highestVersion"] = make_valid_utf8(*trust.highest_version);
  document["signedManifests"] = trust.signed_manifests;
  if (trust.newest_issued) document["newestIssued"] = make_valid_utf8(*trust.newest_issued);
  return document.dump(2) + "\n";
}

UpdateTrust read_update_trust() {
  auto data = paths::app_data_dir();
  if (!data) return {};
  const fs::path file = *data / kFileName;
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto trust = parse_update_trust(text.str());
  if (in.bad() || !trust) {
    logs::bundle_manager().warn("{} cannot be read; starting from nothing remembered", display_path(file));
    return {};
  }
  return *trust;
}

Status write_update_trust(const UpdateTrust& trust) {
  auto data = paths::app_data_dir();
  if (!data) return fail(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return fail("create data dir: " + system_error_text(ec));
  return platform::replace_file_atomically(*data / kFileName, render_update_trust(trust));
}

// Looks only at whether `signing` is present, so the caller must have checked the signature
// before.
Status check_update_trust(const OtaManifest& manifest, const UpdateTrust& trust) {
  if (!manifest.signing) {
    if (trust.signed_manifests) return fail("manifest is not signed, but this server has sent signed manifests before");
  } else if (trust.newest_issued && manifest.signing->issued < *trust.newest_issued) {
    // Both are in the statement's fixed form, whose texts sort as their times do.
    return fail(fmt::format("signed manifest issued {} is older than one seen before ({})", manifest.signing->issued,
                            *trust.newest_issued));
  }
  // A signed 1.3.0 passes even with 1.4.2 remembered; its issue time, tested above, is what binds
  // it.
  if (manifest.signing) return {};
  // Equal numbers pass: with 1.4.2 remembered, an unsigned 1.4.2-beta goes through and 1.4.1 is
  // refused.
  if (trust.highest_version && compare_versions(manifest.version, *trust.highest_version) < 0) {
    return fail(
        fmt::format("unsigned manifest names v{}, older than v{} installed before; only a signed manifest "
                    "may go back to an older version",
                    escaped(manifest.version), escaped(*trust.highest_version)));
  }
  return {};
}

// `manifest.signing` must be present, as it is read without a test.
UpdateTrust after_signed_manifest(UpdateTrust trust, const OtaManifest& manifest) {
  trust.signed_manifests = true;
  if (!trust.newest_issued || manifest.signing->issued > *trust.newest_issued) {
    trust.newest_issued = manifest.signing->issued;
  }
  return trust;
}

// The stored version never falls: after 1.4.2, installing 1.3.0 or 1.4.2-beta leaves it, and
// 1.10.0 replaces it.
UpdateTrust after_install(UpdateTrust trust, std::string_view version) {
  if (!trust.highest_version || compare_versions(version, *trust.highest_version) > 0) {
    trust.highest_version = std::string(version);
  }
  return trust;
}

}  // namespace quillory::bundle_manager
