/*
 * Rebuilds the text a manifest signature covers and checks a signed manifest against it.
 * manifest_statement lays the values out in a fixed order, and check_signed_manifest verifies
 * those bytes before it looks at platform or times, so the later checks work on signed values. The
 * first failure ends the check.
 */
#include "bundle_manager/manifest_statement.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "base/outside_text.h"
#include "base/utc_time.h"
#include "bundle_manager/verification.h"

namespace quillory::bundle_manager {
namespace {

// A line feed inside a value would let one statement read as another.
bool holds_control(std::string_view value) {
  // char may be signed, and then the bytes of UTF-8 text from 0x80 up would be negative and count
  // as control characters; hence the cast.
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

Result<std::string> manifest_statement(const OtaManifest& manifest) {
  if (!manifest.signing) return fail("the manifest is not signed");
  if (!manifest.size) return fail("a signed manifest states its size");
  const ManifestSigning& signing = *manifest.signing;
  const std::string size = std::to_string(*manifest.size);
  // The order and names here are part of what is signed: a change makes existing signatures fail.
  // The views borrow from manifest and size, which both outlive the array.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"platform", signing.platform},
      {"version", manifest.version},
      {"url", manifest.url},
      {"size", size},
      {"sha256", manifest.sha256},
      {"minAppVersion", manifest.min_app_version ? std::string_view(*manifest.min_app_version) : ""},
      {"issued", signing.issued},
      {"expires", signing.expires},
  };
  std::string statement = std::string(kStatementHeader) + "\n";
  for (const auto& [name, value] : fields) {
    if (holds_control(value)) return fail(fmt::format("the manifest's {} holds a control character", name));
    statement += fmt::format("{}={}\n", name, value);
  }
  return statement;
}

Status check_signed_manifest(const OtaManifest& manifest, std::string_view platform, std::string_view public_key_hex,
                             std::chrono::system_clock::time_point now) {
  auto statement = manifest_statement(manifest);
  if (!statement) return fail("manifest signature: " + statement.error());
  // The statement was built, so manifest.signing holds a value and can be dereferenced from here
  // on.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(statement->data());
  if (auto verified =
          verify_signature(std::span(bytes, statement->size()), manifest.signing->signature, public_key_hex);
      !verified) {
    return fail("manifest signature: " + verified.error());
  }
  // Signed, so the values below are the publisher's own; they are still shown escaped.
  const ManifestSigning& signing = *manifest.signing;
  if (signing.platform != platform) {
    return fail(fmt::format("signed manifest is for {}, not {}", escaped(signing.platform), platform));
  }
  const auto issued = parse_utc(signing.issued);
  if (!issued) {
    return fail(fmt::format("signed manifest has an invalid issued time {}", quillory::quoted(signing.issued)));
  }
  const auto expires = parse_utc(signing.expires);
  if (!expires) {
    return fail(fmt::format("signed manifest has an invalid expires time {}", quillory::quoted(signing.expires)));
  }
  // The expiry moment itself is already too late: a manifest that expires at 14:07:33 is refused
  // from 14:07:33 on.
  if (now >= *expires) {
    return fail(
        fmt::format("signed manifest expired at {} (it is now {}); the distribution server must "
                    "publish a fresh one",
                    signing.expires, format_utc(now)));
  }
  return {};
}

}  // namespace quillory::bundle_manager
