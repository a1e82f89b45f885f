/*
 * Builds, signs and renders the update manifest of one packed archive. make_manifest checks the
 * request's fields first, then reads the whole archive into memory and inspects, hashes and signs
 * those same bytes, so the digest, the signature and the size describe one reading of the file.
 * sign_statement comes after that, because it signs a statement made from the filled manifest.
 * render_manifest turns the finished value into JSON text.
 */
#include "bundle_tool/manifest_writer.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "base/system_error.h"
#include "base/url.h"
#include "base/utc_time.h"
#include "base/utf8.h"
#include "bundle_manager/manifest_statement.h"
#include "bundle_manager/verification.h"
#include "bundle_manager/version_gate.h"
#include "platform/paths.h"

namespace quillory::bundle_tool {
namespace {

// The launcher looks for server.js at the archive's root as a file entry.
Status check_archive(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must stay
  // alive until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds, so after a failure it is still
    // ours to free.
    if (source != nullptr) zip_source_free(source);
    std::string text =
        fmt::format("{} is not a readable ZIP archive: {}", display_path(file), zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  // With no flags the whole name must match, case included, so a script inside a sub-folder is not
  // found.
  const bool has_script = zip_name_locate(archive, std::string(paths::kServerScript).c_str(), 0) >= 0;
  zip_discard(archive);
  if (!has_script) return fail(fmt::format("{} has no {} at its root", display_path(file), paths::kServerScript));
  return {};
}

}  // namespace

Result<bundle_manager::OtaManifest> make_manifest(const ManifestRequest& request, const SigningKey& key) {
  if (auto valid = bundle_manager::check_bundle_version(request.version); !valid) return fail(valid.error());
  if (request.min_app_version &&
      (request.min_app_version->empty() || make_valid_utf8(*request.min_app_version) != *request.min_app_version)) {
    return fail("the minimum app version must be non-empty UTF-8 text");
  }
  // nlohmann::json throws when it dumps text that is not valid UTF-8, so such text has to be
  // refused before render_manifest sees it.
  if (make_valid_utf8(request.url) != request.url) return fail("the url is not valid UTF-8 text");
  auto url = parse_url(request.url);
  if (!url) return fail(fmt::format("invalid url {}: {}", request.url, url.error()));
  if (url->scheme != "https" && !(url->scheme == "http" && url->host == "127.0.0.1")) {
    return fail(
        fmt::format("invalid url {}: the launcher downloads only over https (plain http only from "
                    "127.0.0.1, for a test configuration)",
                    request.url));
  }
  if (std::find(std::begin(kPlatforms), std::end(kPlatforms), request.platform) == std::end(kPlatforms)) {
    return fail(fmt::format("unknown platform {} (linux-x64 or windows-x64)", request.platform));
  }
  if (request.expires_in.count() <= 0) return fail("the manifest must expire after it is issued");

  std::ifstream in(request.archive, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}: {}", display_path(request.archive), system_error_text(errno)));
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("cannot read {}: {}", display_path(request.archive), system_error_text(errno)));
  if (auto checked = check_archive(bytes, request.archive); !checked) return fail(checked.error());

  // The fields are given by position. The last one of ManifestSigning holds the statement's
  // signature, which sign_statement sets below.
  bundle_manager::OtaManifest manifest{
      request.version,
      request.min_app_version,
      request.url,
      bundle_manager::sha256_hex(bytes),
      key.sign_hex(bytes),
      static_cast<std::uint64_t>(bytes.size()),
      bundle_manager::ManifestSigning{request.platform, format_utc(request.issued),
                                      format_utc(request.issued + request.expires_in), ""}};
  if (auto signed_now = sign_statement(manifest, key); !signed_now) return fail(signed_now.error());
  return manifest;
}

// The caller must have set manifest.signing, as the signature is written into it. A later change
// to a field that the statement covers needs a new call.
Status sign_statement(bundle_manager::OtaManifest& manifest, const SigningKey& key) {
  auto statement = bundle_manager::manifest_statement(manifest);
  if (!statement) return fail(statement.error());
  manifest.signing->signature =
      key.sign_hex(std::span(reinterpret_cast<const std::uint8_t*>(statement->data()), statement->size()));
  return {};
}

std::string render_manifest(const bundle_manager::OtaManifest& manifest) {
  // ordered_json keeps the order of insertion, while plain json would sort the keys by name.
  nlohmann::ordered_json document;
  document["version"] = manifest.version;
  if (manifest.min_app_version) document["minAppVersion"] = *manifest.min_app_version;
  document["url"] = manifest.url;
  document["sha256"] = manifest.sha256;
  document["signature"] = manifest.signature;
  if (manifest.size) document["size"] = *manifest.size;
  if (manifest.signing) {
    document["platform"] = manifest.signing->platform;
    document["issued"] = manifest.signing->issued;
    document["expires"] = manifest.signing->expires;
    document["manifestSignature"] = manifest.signing->signature;
  }
  return document.dump(2) + "\n";
}

}  // namespace quillory::bundle_tool
