/*
 * Checks how a manifest's JSON text becomes an `OtaManifest` or an error text. The tests hand
 * `parse_manifest` raw JSON and compare the fields or the error with fixed expectations, so they
 * need no server, files or setup. The wording of the errors is part of what is checked, so
 * rewording one in the parser means changing the tables here as well.
 */
#include "bundle_manager/manifest.h"

#include <gtest/gtest.h>

namespace quillory::bundle_manager {
namespace {

constexpr std::string_view kFull = R"({
  "version": "1.4.2",
  "minAppVersion": "1.0.0",
  "url": "https://dist.example/bundles/v1.4.2.zip",
  "sha256": "ab",
  "signature": "cd",
  "size": 1234,
  "notes": {"anything": [1, 2, 3]}
})";

TEST(ManifestParsing, ReadsEveryFieldAndIgnoresExtraKeys) {
  auto manifest = parse_manifest(kFull);
  ASSERT_TRUE(manifest) << manifest.error();
  // Comparing the whole struct shows that the nested `notes` object is dropped without an error.
  // The braces leave `signing` at its default, as the text has no `manifestSignature`.
  EXPECT_EQ(*manifest, (OtaManifest{"1.4.2", "1.0.0", "https://dist.example/bundles/v1.4.2.zip", "ab", "cd", 1234}));
}

TEST(ManifestParsing, OptionalKeysMayBeAbsentOrNull) {
  auto absent = parse_manifest(R"({"version":"1","url":"u","sha256":"s","signature":"g"})");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->min_app_version);
  EXPECT_FALSE(absent->size);

  // An explicit null must read the same as a missing key, not as a value of the wrong type.
  auto null =
      parse_manifest(R"({"version":"1","url":"u","sha256":"s","signature":"g","minAppVersion":null,"size":null})");
  ASSERT_TRUE(null) << null.error();
  EXPECT_FALSE(null->min_app_version);
  EXPECT_FALSE(null->size);
}

TEST(ManifestParsing, SizeCoversTheWholeUnsignedRange) {
  // The second value is 2^64 - 1, which a detour through a double or a signed 64-bit integer would
  // spoil. One more, 18446744073709551616, is refused in the table of invalid manifests below.
  for (const auto& [text, value] : {std::pair{"0", 0ULL}, std::pair{"18446744073709551615", 18446744073709551615ULL}}) {
    auto manifest =
        parse_manifest(std::string(R"({"version":"1","url":"u","sha256":"s","signature":"g","size":)") + text + "}");
    ASSERT_TRUE(manifest) << text << ": " << manifest.error();
    EXPECT_EQ(manifest->size, value);
  }
}

TEST(ManifestParsing, AManifestSignatureMakesItSignedAndItsFieldsRequired) {
  // Without the outer braces, so that each case can append its own members before closing the
  // object.
  const std::string base = R"("version":"1","url":"u","sha256":"s","signature":"g")";
  // `platform` and `issued` alone do not make a manifest signed: without `manifestSignature` they
  // are passed over and `signing` stays empty.
  auto old = parse_manifest("{" + base + R"(,"platform":"linux-x64","issued":"x"})");
  ASSERT_TRUE(old) << old.error();
  EXPECT_FALSE(old->signing);

  const std::string signed_fields = R"("platform":"linux-x64","issued":"i","expires":"e","manifestSignature":"m")";
  auto signed_manifest = parse_manifest("{" + base + R"(,"size":5,)" + signed_fields + "}");
  ASSERT_TRUE(signed_manifest) << signed_manifest.error();
  EXPECT_EQ(signed_manifest->signing, (ManifestSigning{"linux-x64", "i", "e", "m"}));

  // Every row carries `manifestSignature` and then lacks or spoils one required thing. The first
  // lacks only `size`, which an unsigned manifest may leave out.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + "," + signed_fields + "}", "missing field `size` (a signed manifest states it)"},
      {"{" + base + R"(,"size":5,"issued":"i","expires":"e","manifestSignature":"m"})", "missing field `platform`"},
      {"{" + base + R"(,"size":5,"platform":"p","issued":1,"expires":"e","manifestSignature":"m"})",
       "invalid type: integer `1`, expected a string (field `issued`)"},
      {"{" + base + R"(,"size":5,"platform":"p","issued":"i","manifestSignature":"m"})", "missing field `expires`"},
  };
  for (const auto& [text, error] : cases) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), error) << text;
  }
}

TEST(ManifestParsing, RefusesWhatIsNotAValidManifest) {
  const std::string base = R"("url":"u","sha256":"s","signature":"g")";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"1","url":"u","sha256":"s"})", "missing field `signature`"},
      {R"({"url":"u","sha256":"s","signature":"g"})", "missing field `version`"},
      {R"({"version":"1","version":"2",)" + base + "}", "duplicate field `version`"},
      {R"({"version":1,)" + base + "}", "invalid type: integer `1`, expected a string (field `version`)"},
      {R"({"version":"1","minAppVersion":2,)" + base + "}",
       "invalid type: integer `2`, expected a string (field `minAppVersion`)"},
      {R"({"version":"1","size":-1,)" + base + "}", "invalid value: integer `-1`, expected u64 (field `size`)"},
      {R"({"version":"1","size":1.5,)" + base + "}", "invalid type: floating point `1.5`, expected u64 (field `size`)"},
      {R"({"version":"1","size":18446744073709551616,)" + base + "}", "expected u64 (field `size`)"},
      {R"({"version":"1","size":"12",)" + base + "}", "invalid type: string \"12\", expected u64 (field `size`)"},
      {R"(["version"])", "invalid type: sequence, expected a manifest object"},
      {"", "syntax error"},
  };
  for (const auto& [text, error] : cases) {
    auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    // A substring search, because rows such as "syntax error" give only a part of the message.
    EXPECT_NE(manifest.error().find(error), std::string::npos) << text << " gave: " << manifest.error();
  }
}

}  // namespace
}  // namespace quillory::bundle_manager
