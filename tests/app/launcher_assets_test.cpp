/*
 * Checks the bundled launcher page and icon by looking them up under their paths and reading their
 * bytes.
 */
#include "app/launcher_assets.h"

#include <string>

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(Assets, TheLauncherBundleHoldsThePageAndA256PixelIconWithAlpha) {
  const auto assets = launcher_assets();
  EXPECT_TRUE(assets->contains("/index.html"));
  EXPECT_TRUE(assets->contains("/icon.png"));
  // Paths must match exactly; the root does not stand for the index page.
  EXPECT_FALSE(assets->contains("/"));
  EXPECT_FALSE(assets->contains("/missing"));

  GBytes* page = assets->lookup("/index.html");
  ASSERT_NE(page, nullptr);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(page, &size));
  const std::string text(data, size);
  // lookup() hands over a reference, released here once the text is copied.
  g_bytes_unref(page);
  EXPECT_NE(text.find("<title>Quillory</title>"), std::string::npos);

  GBytes* icon = assets->lookup("/icon.png");
  ASSERT_NE(icon, nullptr);
  const auto* png = static_cast<const unsigned char*>(g_bytes_get_data(icon, &size));
  ASSERT_GT(size, 26u);
  // Reads a big-endian number. In a PNG the IHDR name is at byte 12, the width at 16 and the
  // height at 20.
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
}  // namespace quillory
