/*
 * Keeps a small JSON record of which bundle last started well, which was installed but not yet
 * started, and which failed, so that a bad update can be undone. record_installed,
 * record_good_start and roll_back_failed_start each read the file afresh, change the record and
 * write it back. A record that cannot be read counts as empty, and in these three a failed write
 * is logged without stopping the caller.
 */
#include "bundle_manager/start_history.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_directories.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHistoryFileName = "start-history.json";

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<BundleBuild> build_at(const nlohmann::json& document, const char* key) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_object()) return std::nullopt;
  auto version = string_at(*found, "version");
  auto sha256 = string_at(*found, "sha256");
  if (!version || !sha256) return std::nullopt;
  // Lower-cased on reading as on recording, because failed_before lowers only the digest it is
  // given.
  return BundleBuild{std::move(*version), ascii_lower(*sha256)};
}

nlohmann::ordered_json build_json(const BundleBuild& build) {
  nlohmann::ordered_json object;
  // dump() throws on invalid UTF-8, so the text is repaired before it goes in.
  object["version"] = make_valid_utf8(build.version);
  object["sha256"] = make_valid_utf8(build.sha256);
  return object;
}

Result<fs::path> history_path() {
  auto data = paths::app_data_dir();
  if (!data) return data;
  return *data / kHistoryFileName;
}

void write_or_log(const StartHistory& history) {
  if (auto written = write_start_history(history); !written) {
    logs::bundle_manager().warn("write {}: {}", kHistoryFileName, written.error());
  }
}

}  // namespace

StartHistory parse_start_history(std::string_view text) {
  StartHistory history;
  auto document = parse_json_strict(text);
  if (!document || !document->is_object()) return history;
  // Each part is read on its own: a damaged lastGood entry leaves untried and failed usable.
  if (const auto good = document->find("lastGood"); good != document->end() && good->is_object()) {
    auto version = string_at(*good, "version");
    auto path = string_at(*good, "path");
    if (version && path) history.last_good = ActiveBundle{std::move(*version), path_from_utf8(*path)};
  }
  history.untried = build_at(*document, "untried");
  history.failed = build_at(*document, "failed");
  return history;
}

std::string render_start_history(const StartHistory& history) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  if (history.last_good) {
    document["lastGood"]["version"] = make_valid_utf8(history.last_good->version);
    document["lastGood"]["path"] = display_path(history.last_good->path);
  }
  if (history.untried) document["untried"] = build_json(*history.untried);
  if (history.failed) document["failed"] = build_json(*history.failed);
  return document.dump(2) + "\n";
}

StartHistory read_start_history() {
  auto file = history_path();
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse_start_history(text.str());
}

Status write_start_history(const StartHistory& history) {
  auto data = paths::app_data_dir();
  if (!data) return fail(data.error());
  // The replacement needs the folder to exist, which it may not on the first write.
  if (auto created = platform::create_private_directories(*data); !created) return created;
  return platform::replace_file_atomically(*data / kHistoryFileName, render_start_history(history),
                                           platform::kOwnerOnlyFile);
}

bool failed_before(const StartHistory& history, std::string_view version, std::string_view sha256) {
  // Both must match, so another archive under the same version is not held back.
  // roll_back_failed_start stores an empty digest when it does not know the build's; such an entry
  // matches nothing.
  return history.failed && history.failed->version == version && !history.failed->sha256.empty() &&
         history.failed->sha256 == ascii_lower(sha256);
}

void record_installed(const BundleBuild& build, const std::optional<ActiveBundle>& previous) {
  StartHistory history = read_start_history();
  // A previous bundle that is still untried has not proved itself and must not become the one to
  // go back to. If 1.0 is installed first and 1.1 replaces it before 1.0 ever started, last_good
  // stays empty.
  const bool previous_untried = previous && history.untried && history.untried->version == previous->version;
  if (!history.last_good && previous && !previous_untried) history.last_good = previous;
  history.untried = BundleBuild{build.version, ascii_lower(build.sha256)};
  write_or_log(history);
}

void record_good_start(const ActiveBundle& bundle) {
  const StartHistory before = read_start_history();
  StartHistory history = before;
  history.last_good = bundle;
  if (history.untried && history.untried->version == bundle.version) history.untried.reset();
  if (history.failed && history.failed->version == bundle.version) history.failed.reset();
  // A repeated start of the same good bundle usually changes nothing, and the file is then left
  // alone.
  if (history != before) write_or_log(history);
}

std::optional<ActiveBundle> roll_back_failed_start(const ActiveBundle& bundle) {
  StartHistory history = read_start_history();
  // There is nothing to go back to when no good start is known or the failing version is itself
  // the last good one.
  if (!history.last_good || history.last_good->version == bundle.version) return std::nullopt;
  const ActiveBundle previous = *history.last_good;
  if (!has_server_script(previous.path)) return std::nullopt;
  // Switches before recording: if this fails, the function returns with the history unchanged.
  if (auto switched = write_active(previous.version, previous.path); !switched) {
    logs::bundle_manager().warn("could not go back to v{}: {}", previous.version, switched.error());
    return std::nullopt;
  }
  const bool was_untried = history.untried && history.untried->version == bundle.version;
  // Only the untried entry knows the digest of the bundle that failed.
  history.failed = was_untried ? *history.untried : BundleBuild{bundle.version, ""};
  history.untried.reset();
  write_or_log(history);
  logs::bundle_manager().warn("engine v{} failed its first start; v{} is the active bundle again", bundle.version,
                              previous.version);
  return previous;
}

}  // namespace quillory::bundle_manager
