/*
 * Fetches the manifest over HTTP and turns its JSON into an OtaManifest. fetch_manifest collects
 * the body in memory under a size cap, then hands it to parse_manifest, which reads the keys one
 * by one and stops at the first that is wrong. The digest and signatures are only read here;
 * check_signed_manifest verifies a signed manifest. Reasons from parsing carry no label until
 * fetch_manifest adds one.
 */
#include "bundle_manager/manifest.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "bundle_manager/distribution_request.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {
namespace {

using Json = nlohmann::json;

// The JSON type in words, as the reason for a type error shows it.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<std::string> required_string(const Json& document, const char* key) {
  const auto it = document.find(key);
  if (it == document.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_string())
    return fail(fmt::format("invalid type: {}, expected a string (field `{}`)", describe(*it), key));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& document, const char* key) {
  const auto it = document.find(key);
  // An absent key and null both succeed with an empty optional; an error is kept for a value of
  // another type, so callers must test the Result before the optional inside it.
  if (it == document.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(fmt::format("invalid type: {}, expected a string (field `{}`)", describe(*it), key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_size(const Json& document, const char* key) {
  const auto it = document.find(key);
  if (it == document.end() || it->is_null()) return std::optional<std::uint64_t>();
  // Numbers beyond 2^64 - 1 arrive as floating point and are refused with the fractional ones.
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  // Unsigned numbers have returned above, so this one is signed: -5 is reported as an invalid
  // value, while 1.5 or "5" falls through to the invalid type below.
  if (it->is_number_integer()) {
    return fail(fmt::format("invalid value: {}, expected u64 (field `{}`)", describe(*it), key));
  }
  return fail(fmt::format("invalid type: {}, expected u64 (field `{}`)", describe(*it), key));
}

}  // namespace

Result<OtaManifest> parse_manifest(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return fail(document.error());
  if (!document->is_object())
    return fail(fmt::format("invalid type: {}, expected a manifest object", describe(*document)));

  // The order of these reads decides which error is reported when several keys are wrong.
  auto version = required_string(*document, "version");
  if (!version) return fail(version.error());
  auto min_app_version = optional_string(*document, "minAppVersion");
  if (!min_app_version) return fail(min_app_version.error());
  auto url = required_string(*document, "url");
  if (!url) return fail(url.error());
  auto sha256 = required_string(*document, "sha256");
  if (!sha256) return fail(sha256.error());
  auto signature = required_string(*document, "signature");
  if (!signature) return fail(signature.error());
  auto size = optional_size(*document, "size");
  if (!size) return fail(size.error());
  auto manifest_signature = optional_string(*document, "manifestSignature");
  if (!manifest_signature) return fail(manifest_signature.error());

  // The values follow the member order of OtaManifest. url, sha256 and signature have the same
  // type, so exchanging them would still compile.
  OtaManifest manifest{std::move(*version), std::move(*min_app_version), std::move(*url),
                       std::move(*sha256),  std::move(*signature),       *size};
  // Null or no key means unsigned, and platform, issued and expires are then not even looked at.
  // An empty string counts as present and so as signed.
  if (!*manifest_signature) return manifest;
  // A signed manifest states its size, so that the download can hold the server to it.
  if (!manifest.size) return fail("missing field `size` (a signed manifest states it)");
  ManifestSigning signing;
  // Fills a local through pointers to its members; the manifest receives it only once all three
  // keys were read.
  for (auto [key, field] : {std::pair{"platform", &signing.platform}, std::pair{"issued", &signing.issued},
                            std::pair{"expires", &signing.expires}}) {
    auto value = required_string(*document, key);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  signing.signature = std::move(**manifest_signature);
  manifest.signing = std::move(signing);
  return manifest;
}

Result<OtaManifest> fetch_manifest(const ManifestFetch& fetch) {
  http::ClientOptions options = distribution_options(fetch.access);
  options.head_timeout = fetch.head_timeout;
  options.body_timeout = fetch.body_timeout;
  options.minimum_speed = fetch.minimum_speed;

  auto response = open_successful(fetch.url, options, "manifest fetch failed", "manifest HTTP");
  if (!response) return fail(response.error());

  const auto too_large = [&fetch] {
    return fail("manifest parse failed: " +
                http::make_error(http::ErrorKind::decode, fetch.url,
                                 fmt::format("the manifest is larger than {} bytes", kManifestSizeCap))
                    .text);
  };
  // An answer without a length holds an empty optional, which compares less than the cap, so it
  // passes here and the loop below does the limiting.
  if (response->head().content_length > kManifestSizeCap) return too_large();
  std::string body;
  std::vector<std::uint8_t> chunk(16 * 1024);
  for (;;) {
    auto got = response->read(chunk);
    if (!got) return fail("manifest parse failed: " + got.error().text);
    // A read of zero bytes marks the end of the body.
    if (*got == 0) break;
    // Tested before appending, so body never exceeds 65536 bytes; a manifest of exactly that size
    // is still accepted, and one byte more is refused whatever length the head declared.
    if (body.size() + *got > kManifestSizeCap) return too_large();
    body.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
  auto manifest = parse_manifest(body);
  if (!manifest) {
    return fail("manifest parse failed: " +
                http::make_error(http::ErrorKind::decode, fetch.url, manifest.error()).text);
  }
  return manifest;
}

}  // namespace quillory::bundle_manager
