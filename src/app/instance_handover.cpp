#include "app/instance_handover.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/main_window.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "platform/instance_guard.h"
#include "platform/process_self.h"
#ifndef _WIN32
#include "platform/runtime_dir.h"
#endif

namespace quillory {

InstanceGuardPaths instance_guard_paths(const std::filesystem::path& runtime_dir, std::string_view identifier) {
  return InstanceGuardPaths{
      .lock_file = runtime_dir / fmt::format("{}-sim.lock", identifier),
      .socket = runtime_dir / fmt::format("{}-siw.sock", identifier),
  };
}

std::string handover_payload(std::string_view cwd, const std::vector<std::string>& args) {
  std::string text = make_valid_utf8(cwd);
  for (const auto& arg : args) {
    text += '|';
    text += make_valid_utf8(arg);
  }
  text += '\0';
  return text;
}

Handover parse_handover_payload(std::string_view bytes) {
  const std::string text = make_valid_utf8(bytes.substr(0, bytes.find('\0')));
  Handover handover;
  std::string::size_type start = 0;
  bool first = true;
  while (true) {
    const auto bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      handover.cwd = std::move(piece);
      first = false;
    } else {
      handover.args.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return handover;
}

std::string activation_token(const EnvLookup& env) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (auto token = env(name); token && !token->empty()) return make_valid_utf8(*token);
  }
  return {};
}

namespace {

// How often a start that waits for the lock's holder looks again.
constexpr std::chrono::milliseconds kHolderPoll{20};

// Our activation token first, so that the running instance can take the focus with it, then the hand-over.
// Both frames share the one time limit.
Result<platform::HandoverDelivery> hand_over(const platform::HandoverAddress& address,
                                             const InstanceHandoverOptions& options) {
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + options.send_limit;
  const auto time_left = [deadline] {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(0));
  };
  if (const std::string token = activation_token(options.environment); !token.empty()) {
    // Whatever happens to it shows again in the hand-over itself.
    [[maybe_unused]] auto delivered =
        platform::send_handover(address, {.tag = kActivationTokenTag, .payload = token + '\0'}, time_left());
  }
  const std::string payload = handover_payload(platform::working_directory().value_or(""), platform::command_line());
  return platform::send_handover(address, {.tag = kHandoverTag, .payload = payload}, time_left());
}

}  // namespace

shell::Plugin instance_handover_plugin(InstanceHandoverOptions options) {
  // What the first instance holds from set-up until exit.
  struct Held {
    std::optional<platform::InstanceLock> lock;
    std::unique_ptr<platform::HandoverListener> listener;
    std::string pending_token;  // from a token frame, for the hand-over that follows it
  };
  auto held = std::make_shared<Held>();

  auto setup = [options, held](const shell::AppHandle& app) -> Result<shell::PluginStart> {
    // A guard that cannot be set up must not keep the program from starting: at worst a second start
    // then runs beside the first.
    const auto unguarded = [](const std::string& reason) {
      logs::shell().warn("running without the single-instance guard: {}", reason);
      return shell::PluginStart::proceed;
    };
#ifdef _WIN32
    // A named mutex and a hidden window, both named after the identifier.
    const platform::InstanceNames names = platform::instance_names(options.identifier);
    const platform::InstanceLockName& lock_name = names;
    const platform::HandoverAddress& address = names;
#else
    auto dir = platform::runtime_dir(options.identifier);
    if (!dir) return unguarded(dir.error());
    const auto paths = instance_guard_paths(*dir, options.identifier);
    const platform::InstanceLockName& lock_name = paths.lock_file;
    const platform::HandoverAddress& address = paths.socket;
#endif

    const auto wait_ends = std::chrono::steady_clock::now() + options.listen_wait;
    while (true) {
      auto attempt = platform::InstanceLock::try_acquire(lock_name);
      if (!attempt) return unguarded(attempt.error());
      if (attempt->lock) {
        // The listener lives inside `held`, so it may point back at it.
        auto listener = platform::HandoverListener::start(
            address,
            [app, on_handover = options.on_handover, state = held.get()](const platform::HandoverMessage& message) {
              if (message.tag == kActivationTokenTag) {
                const std::string_view payload = message.payload;
                state->pending_token = make_valid_utf8(payload.substr(0, payload.find('\0')));
                return;
              }
              if (message.tag != kHandoverTag) return;
              Handover handover = parse_handover_payload(message.payload);
              handover.activation_token = std::exchange(state->pending_token, {});
              on_handover(app, handover);
            });
        // The lock goes with the listener: a later start then finds no holder and runs unguarded as well,
        // instead of waiting for a socket that nobody serves.
        if (!listener) return unguarded(listener.error());
        held->lock = std::move(attempt->lock);
        held->listener = std::move(*listener);
        return shell::PluginStart::proceed;
      }

      auto sent = hand_over(address, options);
      if (!sent) {
        logs::shell().warn("could not hand over to the running instance within {} ms: {}", options.send_limit.count(),
                           sent.error());
        return shell::PluginStart::end_process;
      }
      if (*sent == platform::HandoverDelivery::delivered) return shell::PluginStart::end_process;
      if (std::chrono::steady_clock::now() >= wait_ends) {
        if (attempt->holder_out_of_reach) {
          return fail(fmt::format(
              "another instance is running but out of reach: its lock may not be opened by this start (it runs "
              "with other rights, as when started as administrator) and it took no hand-over within {} ms",
              options.listen_wait.count()));
        }
        logs::shell().warn(
            "another instance holds the single-instance lock but took no hand-over within {} ms; running as an "
            "instance of its own",
            options.listen_wait.count());
        return shell::PluginStart::proceed;
      }
      std::this_thread::sleep_for(kHolderPoll);
    }
  };

  // Hand-overs to an instance on its way out would be lost with it; without a listener, later starts wait
  // for the lock instead.
  auto on_exit_requested = [held](const shell::AppHandle&) { held->listener.reset(); };

  auto on_exit = [held](const shell::AppHandle&) {
    // The socket goes first, while the lock still says that it is ours to remove.
    held->listener.reset();
    held->lock.reset();
  };

  return shell::Plugin{.name = "single-instance",
                       .setup = std::move(setup),
                       .on_exit_requested = std::move(on_exit_requested),
                       .on_exit = std::move(on_exit)};
}

void on_second_instance(const shell::AppHandle& app, const Handover& handover) {
  logs::shell().info("second Quillory instance requested; focusing existing window");
  focus_main_window(app, handover.activation_token);
}

}  // namespace quillory
