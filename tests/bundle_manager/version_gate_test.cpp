/*
 * Checks how version text is split into numbers, how a manifest's minimum app version is held
 * against the running app, and which bundle versions are accepted as directory names. The first
 * two are lenient, reading odd pieces as zero, while the name check refuses anything outside its
 * narrow set. Refusals are compared by their full message.
 */
#include "bundle_manager/version_gate.h"

#include <gtest/gtest.h>

namespace quillory::bundle_manager {
namespace {

using Parts = std::vector<std::uint64_t>;

TEST(VersionParts, DropsSuffixesAndReadsUnreadablePiecesAsZero) {
  // The suffix starts at the first - or +: "2+build-7" cut only at the dash would leave "2+build",
  // which is unreadable and would give 0. A piece one above the 64-bit maximum reads as 0; it
  // neither wraps nor stops at the maximum.
  const std::pair<std::string_view, Parts> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"", {0}},
      {"1.2.0-beta.1", {1, 2, 0}},
      {"1.2.0+42", {1, 2, 0}},
      {"2+build-7", {2}},
      {"1.x", {1, 0}},
      {"1..2", {1, 0, 2}},
      {" 1.2", {0, 2}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615ULL, 0}},
      {"007.1", {7, 1}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(version_parts(text), parts) << text;
}

// Passing nullopt builds a manifest that sets no minimum, which lets every app version through.
OtaManifest manifest_requiring(std::optional<std::string> min_app_version) {
  return OtaManifest{"3.1.0", std::move(min_app_version), "u", "s", "g", std::nullopt};
}

TEST(MinAppVersionGate, ComparesNumbersPositionByPosition) {
  struct Case {
    std::optional<std::string> minimum;
    std::string app;
    bool passes;
  };
  const Case cases[] = {
      {std::nullopt, "0.0.1", true}, {"1.2", "1.2.0", true},
      {"1.10.0", "1.9.9", false},    {"2.0.0-beta.1", "2.0.0", true},
      {"1.x", "1.0.0", true},        {"1.0.1", "1.0.0", false},
      {"1.0.0", "1.0.0", true},      {"1.0.0.1", "1.0.0", false},
      {"1.0", "1.0.0.0", true},      {"2", "10", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_min_app_version(manifest_requiring(c.minimum), c.app, "quillory.test").has_value(), c.passes)
        << c.minimum.value_or("(none)") << " vs " << c.app;
  }
}

TEST(MinAppVersionGate, NamesBothVersionsAsWrittenAndTheWebsite) {
  auto refused = check_min_app_version(manifest_requiring("1.10.0-rc.1"), "1.9.9", "quillory.test");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "engine v3.1.0 requires Quillory 1.10.0-rc.1 or newer (this is 1.9.9); download the latest app from "
            "quillory.test");
}

TEST(BundleVersionCheck, AllowsOnlyShortSafeDirectoryNames) {
  for (const std::string& ok : std::vector<std::string>{"1.2.3+build.7", "1", "A_b-C.9", std::string(64, '7')}) {
    EXPECT_TRUE(check_bundle_version(ok)) << ok;
  }
  // The limit is 64 characters, so 65 is the first length refused. The message quotes the version
  // with control and invisible characters escaped, yet é stays as it is. The explicit length 9
  // keeps the text beyond its embedded NUL.
  const std::pair<std::string, std::string> refused[] = {
      {"1.2.3 beta", R"(invalid bundle version "1.2.3 beta")"},
      {"", R"(invalid bundle version "")"},
      {std::string(65, '7'), "invalid bundle version \"" + std::string(65, '7') + "\""},
      {"../x", R"(invalid bundle version "../x")"},
      {"1/2", R"(invalid bundle version "1/2")"},
      {"1.0.", R"(invalid bundle version "1.0.")"},
      {"1.0 ", R"(invalid bundle version "1.0 ")"},
      {"caf\u00e9", "invalid bundle version \"caf\u00e9\""},
      {"a\\b\"c", R"(invalid bundle version "a\\b\"c")"},
      {std::string("t\tr\rn\n0\0e", 9), R"(invalid bundle version "t\tr\rn\n0\0e")"},
      {"bell\x07\x7f", R"(invalid bundle version "bell\u{7}\u{7f}")"},
      {"zero\u200bwidth", R"(invalid bundle version "zero\u{200b}width")"},
  };
  for (const auto& [version, error] : refused) {
    auto result = check_bundle_version(version);
    ASSERT_FALSE(result) << version;
    EXPECT_EQ(result.error(), error);
  }
}

}  // namespace
}  // namespace quillory::bundle_manager
