#include "shell/assets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/launcher_assets.h"

namespace quillory::shell {
namespace {

TEST(Assets, UnknownPathsFallBackToTheHtmlFileThenTheIndex) {
  const std::set<std::string, std::less<>> files{"/index.html", "/icon.png", "/about.html"};
  const auto exists = [&](std::string_view path) { return files.contains(path); };
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"}, {"/icon.png", "/icon.png"},   {"/about", "/about.html"},
      {"/", "/index.html"},           {"", "/index.html"},          {"/missing.js", "/index.html"},
      {"/deep/route", "/index.html"}, {"/../icon.png", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset_path(c.request, exists), c.served) << c.request;
  EXPECT_EQ(resolve_asset_path("/x", [](std::string_view) { return false; }), std::nullopt);
}

TEST(Assets, ContentTypesFollowTheName) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/icon.png"), "image/png");
  EXPECT_EQ(mime_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

TEST(Assets, TheLauncherBundleHoldsThePageAndA256PixelIconWithAlpha) {
  const auto assets = launcher_assets();
  EXPECT_TRUE(assets->contains("/index.html"));
  EXPECT_TRUE(assets->contains("/icon.png"));
  EXPECT_FALSE(assets->contains("/"));
  EXPECT_FALSE(assets->contains("/missing"));

  GBytes* page = assets->lookup("/index.html");
  ASSERT_NE(page, nullptr);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(page, &size));
  const std::string text(data, size);
  g_bytes_unref(page);
  EXPECT_NE(text.find("<title>Quillory</title>"), std::string::npos);

  GBytes* icon = assets->lookup("/icon.png");
  ASSERT_NE(icon, nullptr);
  const auto* png = static_cast<const unsigned char*>(g_bytes_get_data(icon, &size));
  ASSERT_GT(size, 26u);
  const auto be32 = [&](std::size_t at) {
    return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 12, 4), "IHDR");
  EXPECT_EQ(be32(16), 256);
  EXPECT_EQ(be32(20), 256);
  EXPECT_EQ(png[25], 6) << "colour type 6 is RGB with alpha";
  g_bytes_unref(icon);
}

}  // namespace
}  // namespace quillory::shell
