#pragma once
// One running instance per user: the first start holds a lock and listens on a socket in the runtime
// directory; a later start hands its working directory and arguments over and ends with status 0, and the
// running instance brings its window to the front.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/process_self.h"
#include "shell/application.h"

namespace quillory {

// The tags, names and payload below are spoken with other versions of Quillory, which may run beside
// this one: keep them.
// The hand-over's tag; messages with any other tag are answered and otherwise ignored.
inline constexpr std::uint32_t kHandoverTag = 1542;
// A frame of its own that goes just before the hand-over: the second start's activation token and a NUL.
// Being a further frame, it leaves the hand-over as it was; a running instance that does not know it
// answers it and ignores it.
inline constexpr std::uint32_t kActivationTokenTag = 1544;
inline constexpr std::chrono::milliseconds kHandoverSendLimit{10'000};
// How long a start waits for the lock's holder to take hand-overs. A holder starts listening within
// moments of taking the lock, and stops as it exits, shortly before it lets the lock go.
inline constexpr std::chrono::milliseconds kHolderListenWait{5'000};

struct InstanceGuardPaths {
  std::filesystem::path lock_file;  // "{identifier}-sim.lock"
  std::filesystem::path socket;     // "{identifier}-siw.sock"
};

InstanceGuardPaths instance_guard_paths(const std::filesystem::path& runtime_dir, std::string_view identifier);

// "{cwd}|{args joined by |}" and a NUL, as UTF-8 (invalid bytes replaced). Nothing is escaped: a "|" inside
// a piece splits it on the other side.
std::string handover_payload(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  std::string activation_token;  // from the frame before the hand-over; empty when there was none

  bool operator==(const Handover&) const = default;
};

// The bytes up to the first NUL, split at every "|": the working directory, then the arguments.
Handover parse_handover_payload(std::string_view bytes);

// The token a desktop hands a program it starts so that the program may take the focus:
// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11); empty when there is neither.
std::string activation_token(const EnvLookup& env);

using HandoverCallback = std::function<void(const shell::AppHandle& app, const Handover& handover)>;

struct InstanceHandoverOptions {
  std::string identifier;
  HandoverCallback on_handover;  // runs on the user-interface thread
  std::chrono::milliseconds send_limit = kHandoverSendLimit;
  std::chrono::milliseconds listen_wait = kHolderListenWait;
  // Where a second start finds its activation token: the environment it was started with, since GTK
  // removes the token from the live one as soon as it is loaded.
  EnvLookup environment = platform::startup_environment();
};

// The guard as a plug-in: set up while the application is built, before any window exists.
//
// A start that finds the lock held hands over and ends. While the holder does not listen (it has only just
// taken the lock, or it is exiting), the start tries again, the lock as well, for up to `listen_wait`:
// a holder that has gone leaves the lock to this start. A holder that never listens in that time is
// logged, and this start runs as an instance of its own; but one whose lock we may not even open (Windows:
// it runs with other rights) fails the set-up instead, since beside it this start could only fail later.
// A hand-over that fails (no answer within `send_limit`) is logged, and the start ends all the same.
//
// The first instance stops listening as soon as its exit is requested and lets the lock go at exit, so a
// start in between waits for the lock rather than handing over to an instance on its way out. When the
// guard cannot be set up (no usable runtime directory, lock or socket), it logs one warning and the
// program runs without it.
shell::Plugin instance_handover_plugin(InstanceHandoverOptions options);

// The program's answer to a hand-over: one log record, then the main window to the front, presented with
// the second start's activation token. The forwarded directory and arguments are not used.
void on_second_instance(const shell::AppHandle& app, const Handover& handover);

}  // namespace quillory
