/*
 * Checks which asset answers a requested path and which content type its name gives. The resolver
 * asks a predicate whether a path exists, so a set of three names is enough here.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillory::shell {
namespace {

TEST(Assets, UnknownPathsFallBackToTheHtmlFileThenTheIndex) {
  // The transparent std::less<> lets contains take the predicate's string_view without building a
  // std::string.
  const std::set<std::string, std::less<>> files{"/index.html", "/icon.png", "/about.html"};
  const auto exists = [&](std::string_view path) { return files.contains(path); };
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/icon.png", "/icon.png"},
      {"/about", "/about.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/missing.js", "/index.html"},
      {"/deep/route", "/index.html"},
      {"/../icon.png", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset_path(c.request, exists), c.served) << c.request;
  // When even the index is absent there is nothing to fall back to, so the result is nullopt.
  EXPECT_EQ(resolve_asset_path("/x", [](std::string_view) { return false; }), std::nullopt);
}

TEST(Assets, ContentTypesFollowTheName) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/icon.png"), "image/png");
  EXPECT_EQ(mime_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace quillory::shell
