#pragma once
// The test's side of the stand-in WebView2 runtime's control channel (README.md here), for tests that run
// the window in their own process: one folder for the whole process, named to the stand-in before it is
// loaded, commands appended to it, and the stand-in's record read back while the thread's loop runs.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillory::standin {

class TestChannel {
 public:
  using Json = nlohmann::json;

  // The process's channel; made, and named in QUILLORY_WEBVIEW2_STANDIN, on first use, which must come
  // before the first window is made.
  static TestChannel& of_this_process() {
    static TestChannel channel = [] {
      wchar_t temp[MAX_PATH];
      ::GetTempPathW(MAX_PATH, temp);
      std::filesystem::path folder =
          std::filesystem::path(temp) / ("quillory-webview2-standin-" + std::to_string(::GetCurrentProcessId()));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      ::SetEnvironmentVariableW(L"QUILLORY_WEBVIEW2_STANDIN", folder.c_str());
      return TestChannel(folder);
    }();
    return channel;
  }

  explicit TestChannel(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // Appends one command, e.g. {"do":"message","text":"…"}; the stand-in reads it within 50 ms of the loop.
  void send(const Json& command) const {
    std::ofstream out(folder_ / "control.jsonl", std::ios::binary | std::ios::app);
    out << command.dump() << '\n';
  }

  // Every record so far, oldest first.
  std::vector<Json> records() const {
    std::vector<Json> all;
    std::ifstream in(folder_ / "record.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      auto parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) all.push_back(std::move(parsed));
    }
    return all;
  }

  // The records of one event from the mark on (a count of records, as mark() gave it).
  std::vector<Json> records(std::string_view event, std::size_t from = 0) const {
    std::vector<Json> matching;
    const auto all = records();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].value("event", "") == event) matching.push_back(all[i]);
    }
    return matching;
  }
  std::size_t mark() const { return records().size(); }

  // Runs the thread's messages until a record from the mark on is of the event and matches, or the time
  // is up; the record, if one came.
  std::optional<Json> wait_for(std::string_view event, std::size_t from,
                               const std::function<bool(const Json&)>& matches = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      for (auto& record : records(event, from)) {
        if (!matches || matches(record)) return record;
      }
      pump_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  // Runs the thread's messages for a while: the stand-in calls back from the loop, never inside a call.
  static void pump_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    MSG message;
    do {
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < until);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace quillory::standin
