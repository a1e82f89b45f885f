// The Windows shell as far as Wine can show it. Wine has no WebView2 runtime, so no window can be made:
// what runs here is the shell without one (its loop, its tasks, its notice to the user) and the program's
// resources that the window would be made from.

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/win32.h"
#include "main_window_options.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "shell/page_access.h"
#include "shell/webview2_host.h"
#include "shell/window.h"

namespace quillory::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies a resource of the running program into a string, with the length taken from the
// resource's size because the data need not end in a null and may contain some. A resource that is
// not found gives an empty string, which then fails the caller's own checks.
std::string resource_text(LPCWSTR name, LPCWSTR type) {
  const HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(self, name, type);
  if (found == nullptr) return {};
  const void* bytes = ::LockResource(::LoadResource(self, found));
  return std::string(static_cast<const char*>(bytes), ::SizeofResource(self, found));
}

TEST(EmbeddedPages, OnlyTheShellsOwnHostIsALocalPage) {
  // WebView2 serves the embedded pages under a host name of the shell's, not a scheme of its own.
  const AccessPolicy policy{.local_pages = true, .remote_origins = {*parse_remote_origin("http://127.0.0.1:47147")}};
  EXPECT_EQ(page_address("index.html"), "https://quillory.localhost/index.html");
  EXPECT_EQ(origin_of(page_address("index.html")), "https://quillory.localhost");
  // Scheme, host and port must all match. The rows vary one part at a time: another port, plain
  // http, a name put before the host and one put after it. The last two would pass a comparison by
  // ending or by beginning.
  const std::pair<const char*, PageAccess> cases[] = {
      {"https://quillory.localhost/index.html", PageAccess::local},
      {"https://quillory.localhost:8443/index.html", PageAccess::none},
      {"http://quillory.localhost/index.html", PageAccess::none},
      {"https://evil.quillory.localhost/", PageAccess::none},
      {"https://quillory.localhost.evil.example/", PageAccess::none},
      {"quillory://localhost/index.html", PageAccess::none},
      {"http://127.0.0.1:47147/anything", PageAccess::remote},
  };
  for (const auto& [page, access] : cases) EXPECT_EQ(judge_page(policy, page), access) << page;
}

TEST(EmbeddedPages, TheLauncherPageAndItsImageComeFromTheProgramsResources) {
  const AssetTable assets(::GetModuleHandleW(nullptr));
  const auto page = assets.lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(std::string(*page), HasSubstr("<title>Quillory</title>"));
  const auto image = assets.lookup("/icon.png");
  ASSERT_TRUE(image.has_value());
  // The eight bytes that open a PNG file, so this shows that the image arrives as binary data,
  // unaltered.
  EXPECT_THAT(std::string(*image), StartsWith("\x89PNG\r\n\x1a\n"));

  EXPECT_FALSE(assets.contains("/"));
  EXPECT_FALSE(assets.contains("/missing.html"));
  // The resolver gets its knowledge of the assets through this callback. An exact lookup says no
  // to an unknown path, whereas the resolver answers it with the launcher page.
  const auto exists = [&](std::string_view path) { return assets.contains(path); };
  EXPECT_EQ(resolve_asset_path("/no/such/page", exists), "/index.html");
  EXPECT_EQ(resolve_asset_path("/index", exists), "/index.html");
}

TEST(ProgramResources, VersionInformationNamesTheProduct) {
  wchar_t path[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  // The size has to be asked for first, as the buffer is the caller's to provide. Both calls read
  // the program's file by path, not the loaded module.
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_NE(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, info.data()));
  // The text returned points into info, so it is copied out as UTF-8 while that buffer lives. The
  // length counts the closing null, hence the minus one; the test for zero keeps that subtraction
  // from wrapping round. A missing name gives an empty string. The block in the key must be the
  // one the program's version resource declares.
  const auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length) || length == 0)
      return std::string();
    return win32::to_utf8(std::wstring_view(text, length - 1));
  };
  EXPECT_EQ(value(L"CompanyName"), "quillory");
  EXPECT_EQ(value(L"FileDescription"), "Quillory");
  EXPECT_EQ(value(L"ProductName"), "Quillory");
  EXPECT_EQ(value(L"FileVersion"), "1.0.0");
  EXPECT_EQ(value(L"ProductVersion"), "1.0.0");
}

TEST(ProgramResources, TheIconGroupHoldsSixTrueColourSizes) {
  // GRPICONDIR: reserved, type, count, then one 14-byte entry per image.
  const std::string group = resource_text(MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof(count));
  ASSERT_EQ(count, 6);
  // With six images the group is 6 + 14 * 6 = 90 bytes. This has to hold before the loop, which
  // reads the entries by offset without further checks.
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const unsigned char*>(group.data() + 6 + 14 * i);
    // The width is stored in one byte, which cannot hold 256, so the format writes 0 for it.
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
    WORD bits = 0;
    std::memcpy(&bits, entry + 6, sizeof(bits));
    EXPECT_EQ(bits, 32) << "image " << i;
  }
  // Sorted because the order of the images in the group does not matter here.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_THAT(sizes, ElementsAre(16, 24, 32, 48, 64, 256));
}

// The checks match raw text, not parsed XML, so spacing and attribute order in the manifest count.
// The last one begins inside the namespace address, which ties the long path setting to its
// namespace as well as its value.
TEST(ProgramResources, TheManifestAsksForCommonControls6PerMonitorScalingAndLongPaths) {
  const std::string manifest = resource_text(MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_THAT(manifest, HasSubstr(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"));
  EXPECT_THAT(manifest, HasSubstr("PerMonitorV2"));
  EXPECT_THAT(manifest, HasSubstr(R"(WindowsSettings">true</longPathAware>)"));
}

struct Notice {
  std::string title;
  std::string text;
};

// Builds an application whose notices to the user are recorded instead of shown. The callback
// holds a pointer to the fixture, so the application must not outlive it; the tests keep it as a
// local variable. A test that cares when the notice comes sets told_, which is called after the
// notice is stored and may stay empty.
class ShellWithoutRuntime : public ::testing::Test {
 protected:
  Application build() {
    ShellConfig config{
        .info = {.name = "Quillory", .version = "1.0.0", .identifier = "dev.quillory.desktop"},
        .application_id = "",
        .assets = std::make_shared<const AssetTable>(::GetModuleHandleW(nullptr)),
        .access = {},
        .website_data = std::nullopt,
    };
    config.tell_user = [this](const std::string& title, const std::string& text) {
      notices_.push_back({title, text});
      if (told_) told_();
    };
    // Two layers must both hold a value, the build's result and what it contains, hence the double
    // dereference below.
    auto built = Builder().build(std::move(config));
    EXPECT_TRUE(built && *built);
    return std::move(**built);
  }

  std::vector<Notice> notices_;
  std::function<void()> told_;
};

TEST_F(ShellWithoutRuntime, AWindowFailsWithTheMissingRuntimeTheUserIsToldWhereToGetItAndTheApplicationEnds) {
  // What the program branches on is the kind; the text beside it is ours.
  const auto host = WebView2Host::open(std::nullopt);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().kind, WebViewFailureKind::runtime_missing);
  EXPECT_EQ(host.error().text, kWebView2RuntimeMissing);

  Application app = build();
  std::vector<std::string> order;
  told_ = [&order] { order.push_back("told"); };
  const int status = app.run([&](const AppHandle& handle, RunEvent event) {
    // Recorded before the filter on the next line, which would otherwise drop the event that the
    // order check needs.
    if (event == RunEvent::exit_requested) order.push_back("exit requested");
    if (event != RunEvent::ready) return;
    auto created = handle.create_window(testing::main_window_options());
    // The failure is returned at once, and a failed window leaves no entry under its label. A
    // failed assertion here leaves just this callback, not the test.
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), kWebView2RuntimeMissing);
    EXPECT_EQ(handle.window("main"), nullptr);
    EXPECT_FALSE(handle.has_window("main"));
    // Told once the step that asked for the window is over, not inside it.
    EXPECT_TRUE(notices_.empty());
  });
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].title, "Quillory");
  EXPECT_THAT(notices_[0].text, HasSubstr("Microsoft Edge WebView2 Runtime, which is not installed"));
  EXPECT_THAT(notices_[0].text, HasSubstr(std::string(kWebView2RuntimePage)));
  // With nothing to show, the application ends once the user has read why, with status 1; what it runs
  // is stopped first, while the notice is up.
  EXPECT_EQ(status, 1);
  EXPECT_THAT(order, ElementsAre("exit requested", "told"));
}

// The callback given to start goes on receiving events during run, which is itself given an empty
// one. The second thread keeps its own copy of the handle, since the reference passed to the
// callback need not last as long as the thread.
TEST_F(ShellWithoutRuntime, TheLoopRunsTasksFromOtherThreadsAndEndsWithTheRequestedStatus) {
  Application app = build();
  std::vector<RunEvent> events;
  std::thread other;
  std::vector<std::string> ran;
  app.start([&](const AppHandle& handle, RunEvent event) {
    events.push_back(event);
    if (event != RunEvent::ready) return;
    other = std::thread([handle] {
      ASSERT_TRUE(handle.run_on_ui([](const AppHandle&) {}));
      handle.request_exit(3);
    });
  });
  const int status = app.run({});
  // Joined before the checks, because destroying a thread that is still joinable ends the whole
  // process.
  other.join();
  EXPECT_EQ(status, 3);
  EXPECT_THAT(events, ElementsAre(RunEvent::ready, RunEvent::exit_requested, RunEvent::exit));
  // Once the loop has ended a task is turned away, and the false result tells the caller so.
  EXPECT_FALSE(app.handle().run_on_ui([](const AppHandle&) {}));
}

}  // namespace
}  // namespace quillory::shell
