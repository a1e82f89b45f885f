/*
 * Turns a command line into one call of a bundle command: making a key pair, packing a folder,
 * writing a signed manifest, preparing TLS certificates or serving a folder. run_cli looks the
 * command up in a table, has parse_arguments check the words against that entry, and then calls
 * the entry's function. Those functions therefore read required options and positional arguments
 * without testing for them. Results go to out, notes and errors to err, so that output can be
 * piped, and the returned int is meant as the exit code.
 */
#include "bundle_tool/cli.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_tool/dev_server.h"
#include "bundle_tool/manifest_writer.h"
#include "bundle_tool/pack.h"
#include "bundle_tool/signing_key.h"
#include "bundle_tool/tls_certificates.h"
#include "platform/atomic_file.h"

namespace quillory::bundle_tool {
namespace {

constexpr int kOk = 0;
// Also returned when an option's value is malformed, since values are parsed inside the commands.
// kUsage is for words that do not fit the command line's shape.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "--name value" options and positional arguments, checked against what a command accepts.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // Returns a copy, or nullopt when the option was not given. Dereferencing the result unchecked
  // is right just for names in the command's required_options.
  std::optional<std::string> option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// The table fills these fields by position, so a change of their order must be made there too. The
// texts are views and must point to storage that outlives the table, as string literals do.
struct Command {
  std::string_view name;
  std::string_view usage;
  std::string_view summary;
  std::size_t positional_count;
  std::set<std::string> required_options;
  std::set<std::string> optional_options;
  int (*run)(const Arguments& args, std::ostream& out, std::ostream& err);
};

// Takes the words after the command's name. On success the positional count is exact, the required
// options are present and no option is unknown or repeated.
Result<Arguments> parse_arguments(const Command& command, std::span<const std::string> words) {
  Arguments parsed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      parsed.positional.push_back(word);
      continue;
    }
    // The whole rest of the word is the name, so "--port=80" is looked up as "port=80" and
    // refused; the value has to be the next word.
    const std::string name = word.substr(2);
    if (!command.required_options.contains(name) && !command.optional_options.contains(name)) {
      return fail(fmt::format("unknown option {}", word));
    }
    if (i + 1 >= words.size()) return fail(fmt::format("option {} needs a value", word));
    // Takes the next word as the value, even one that starts with dashes, and moves past it. For
    // {"site", "--port", "80"} the option at index 1 reads index 2, and the loop ends at 3.
    // emplace keeps the first value and reports false for a repeat; word still refers to the
    // option, so the message names it.
    if (!parsed.options.emplace(name, words[++i]).second) return fail(fmt::format("option {} given twice", word));
  }
  if (parsed.positional.size() != command.positional_count) {
    return fail(fmt::format("expected {} argument(s), got {}", command.positional_count, parsed.positional.size()));
  }
  // The set is sorted, so with several options missing the alphabetically first is reported.
  for (const std::string& name : command.required_options) {
    if (!parsed.options.contains(name)) return fail(fmt::format("missing option --{}", name));
  }
  return parsed;
}

// Returns the exit code so that a caller can report and leave in one statement.
int failed(std::ostream& err, std::string_view command, const std::string& text) {
  err << fmt::format("quillory-bundle {}: {}\n", command, text);
  return kFailed;
}

int run_keygen(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::filesystem::path file = *args.option("out");
  auto key = SigningKey::generate();
  if (!key) return failed(err, "keygen", key.error());
  // The private key is stored before the public one is printed; otherwise a failed write could
  // leave someone building with a public key whose other half is lost.
  if (auto written = write_private_key(file, *key); !written) return failed(err, "keygen", written.error());
  // The key stands alone on out, so a script can capture it, while the advice goes to err.
  out << key->public_key_hex() << "\n";
  err << fmt::format(
      "private key written to {} (keep it secret); the public key above goes into the build "
      "setting QUILLORY_PUBLIC_KEY\n",
      display_path(file));
  return kOk;
}

int run_pack(const Arguments& args, std::ostream&, std::ostream& err) {
  const std::filesystem::path output = *args.option("out");
  if (auto packed = pack_bundle(args.positional[0], output); !packed) return failed(err, "pack", packed.error());
  err << fmt::format("packed {} into {}\n", args.positional[0], display_path(output));
  return kOk;
}

// "30d", "12h", "90m", "3600s": a whole positive number and its unit.
Result<std::chrono::seconds> parse_span(const std::string& text) {
  std::int64_t count = 0;
  // Parsing stops at the first character that is not part of the number, and the rest is the unit:
  // "90m" gives 90 and "m", so 5400 seconds. A bare "d" leaves end at the start of the text, which
  // is tested below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  const std::string_view unit(end, text.data() + text.size());
  const std::map<std::string_view, std::int64_t> units = {{"d", 86'400}, {"h", 3'600}, {"m", 60}, {"s", 1}};
  const auto it = units.find(unit);
  // The unit is tested before it->second is read. Dividing the limit instead of multiplying the
  // count avoids overflow: in days the limit is 10 * 366, so "3660d" passes and "3661d" is
  // refused.
  if (error != std::errc() || end == text.data() || it == units.end() || count <= 0 ||
      count > std::int64_t{10} * 366 * 86'400 / it->second) {
    return fail(fmt::format("--expires-in {} is not a span such as 30d, 12h, 90m or 3600s (at most ten years)", text));
  }
  return std::chrono::seconds(count * it->second);
}

int run_manifest(const Arguments& args, std::ostream& out, std::ostream& err) {
  ManifestRequest request{args.positional[0], *args.option("version"), *args.option("url"),
                          args.option("min-app-version")};
  // Without the option the request keeps its own default; the same holds for expires_in below.
  if (auto platform = args.option("platform")) request.platform = *platform;
  if (auto span = args.option("expires-in")) {
    auto parsed = parse_span(*span);
    if (!parsed) return failed(err, "manifest", parsed.error());
    request.expires_in = *parsed;
  }
  auto key = SigningKey::load(*args.option("key"));
  if (!key) return failed(err, "manifest", key.error());
  auto manifest = make_manifest(request, *key);
  if (!manifest) return failed(err, "manifest", manifest.error());
  // The text is complete before the output file is touched, so a bad key or archive leaves an
  // earlier manifest as it was.
  const std::string text = render_manifest(*manifest);
  if (auto file = args.option("out")) {
    if (auto written = platform::replace_file_atomically(*file, text); !written) {
      return failed(err, "manifest", fmt::format("cannot write {}: {}", *file, written.error()));
    }
    err << fmt::format("wrote the manifest of {} (version {}, {}, expires {}) to {}\n",
                       display_path(args.positional[0]), manifest->version, manifest->signing->platform,
                       manifest->signing->expires, display_path(*file));
    return kOk;
  }
  // Without --out the manifest itself is the output, with no note around it.
  out << text;
  return kOk;
}

Result<std::uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing into a wider type lets 70000 be seen and refused instead of wrapping in the cast.
  // Comparing end with the end of the text refuses "80x", and an unsigned parse accepts no minus
  // sign.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return fail(fmt::format("--port {} is not a port number (0 to 65535)", text));
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::chrono::milliseconds> parse_pace(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also accepts "inf" and "nan". A NaN is neither below 0 nor above 3600, so without
  // isfinite it would slip through to the rounding.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 3600) {
    return fail(fmt::format("--pace-seconds {} is not a number of seconds from 0 to 3600", text));
  }
  // Rounds to the nearest millisecond: "0.25" gives 250, and "0.0004" gives 0.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

Result<int> parse_drop_percent(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 0 and 100 are refused because the cut has to fall inside the download.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 99) {
    return fail(fmt::format("--drop-at-percent {} is not a whole number from 1 to 99", text));
  }
  return value;
}

// Blocks the stop signals in this thread, and so in every thread started after it, then waits for one.
// The server's threads never see them; the one waiting here turns them into an orderly stop.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
    // Blocking is also what lets sigwait receive the signals: unblocked, their default action
    // would end the process. One that arrives before wait is called stays pending and is picked up
    // there. The old mask is kept for the destructor.
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  }
  ~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  // A copy would put the old mask back a second time, perhaps while the other object still relies
  // on the block.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int wait() const {
    int received = 0;
    // sigwait returns an error number instead of setting errno; after an error the wait starts
    // again, so received holds a real signal on return.
    while (sigwait(&set_, &received) != 0) {
    }
    return received;
  }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

// A development build embeds the root when it is configured, so the root must exist before the server
// first runs.
int run_tls(const Arguments& args, std::ostream& out, std::ostream& err) {
  auto certificates = ensure_tls_certificates(args.positional[0]);
  if (!certificates) return failed(err, "tls", certificates.error());
  err << fmt::format("{} the root certificate {}; a development build trusts it through QUILLORY_EXTRA_CA_FILE\n",
                     certificates->made ? "made" : "reusing", display_path(certificates->files.ca_file));
  // Just the path goes to out, ready for a script to pass on.
  out << display_path(certificates->files.ca_file) << "\n";
  return kOk;
}

int run_serve(const Arguments& args, std::ostream& out, std::ostream& err) {
  const std::filesystem::path folder = args.positional[0];
  // The options are parsed before the certificates are touched, so a mistyped value leaves no new
  // files behind. Port 0 stands when none is given.
  std::uint16_t port = 0;
  if (auto given = args.option("port")) {
    auto parsed = parse_port(*given);
    if (!parsed) return failed(err, "serve", parsed.error());
    port = *parsed;
  }
  std::chrono::milliseconds pace{0};
  if (auto given = args.option("pace-seconds")) {
    auto parsed = parse_pace(*given);
    if (!parsed) return failed(err, "serve", parsed.error());
    pace = *parsed;
  }
  std::optional<int> drop_at;
  if (auto given = args.option("drop-at-percent")) {
    auto parsed = parse_drop_percent(*given);
    if (!parsed) return failed(err, "serve", parsed.error());
    drop_at = *parsed;
  }
  std::error_code ec;
  // The error_code form does not throw; a path that is missing or cannot be examined gives false
  // and ends in the same message.
  if (!std::filesystem::is_directory(folder, ec)) {
    return failed(err, "serve", fmt::format("{} is not a folder", display_path(folder)));
  }
  auto certificates = ensure_tls_certificates(*args.option("tls-dir"));
  if (!certificates) return failed(err, "serve", certificates.error());
  err << fmt::format("{} the root certificate {}; a client must trust it to reach this server\n",
                     certificates->made ? "made" : "reusing", display_path(certificates->files.ca_file));
  // A note and not an error: the server starts anyway, and the manifest can be written later.
  if (!std::filesystem::exists(folder / "manifest-linux-x64.json", ec)) {
    err << fmt::format("note: {} holds no manifest-linux-x64.json yet\n", display_path(folder));
  }

  // Must precede the start of the server, whose threads inherit the signal mask. Being declared
  // first, it is also destroyed last, so the old mask returns after the server is gone.
  const StopSignals signals;
  // The request callback holds a reference to out, which must outlive the server. It ends its
  // lines with std::endl so that a reader on a pipe sees them at once.
  auto server = DevServer::start(DevServerOptions{
      .folder = folder,
      .tls = certificates->files,
      .port = port,
      .pace = pace,
      .drop_at_percent = drop_at,
      .on_request = [&out](const RequestRecord& record) { out << format_request_line(record) << std::endl; },
  });
  if (!server) return failed(err, "serve", server.error());
  // Scripts wait for this line before they send requests.
  out << fmt::format("serving {} at {}", display_path(std::filesystem::absolute(folder, ec)), (*server)->base_url())
      << std::endl;
  // Blocks until a stop signal arrives; the server works in the meantime.
  const int signal = signals.wait();
  (*server)->stop();
  // sigabbrev_np gives "INT" for SIGINT and null for a number it does not know, which must not
  // reach the formatter.
  err << fmt::format("stopped ({})\n", sigabbrev_np(signal) != nullptr ? sigabbrev_np(signal) : "signal");
  return kOk;
}

// Built on the first call and kept for the life of the program, so references to its entries stay
// valid.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"keygen",
       "keygen --out <private-key.pem>",
       "make a new Ed25519 key pair: the private key goes to a new file (mode 0600), the public key is printed "
       "as 64 hex digits",
       0,
       {"out"},
       {},
       run_keygen},
      {"pack",
       "pack <bundle-folder> --out <bundle.zip>",
       "pack a bundle folder (server.js at its root) into a ZIP archive",
       1,
       {"out"},
       {},
       run_pack},
      {"manifest",
       "manifest <bundle.zip> --version <version> --url <archive-url> --key <private-key.pem> "
       "[--min-app-version <version>] [--platform linux-x64|windows-x64] [--expires-in <span>] "
       "[--out <manifest.json>]",
       "write the signed update manifest for an archive: version, url, sha256, signature and size, and the "
       "platform (linux-x64 by default), issued, expires (--expires-in, 30d by default; also h, m, s) and "
       "manifestSignature, the signature of the manifest's statement by the same key",
       1,
       {"version", "url", "key"},
       {"min-app-version", "platform", "expires-in", "out"},
       run_manifest},
      {"tls",
       "tls <tls-folder>",
       "make the development server's certificates in the folder (reused while they serve for another week, as "
       "serve does) and print the root's path, the file QUILLORY_EXTRA_CA_FILE names",
       1,
       {},
       {},
       run_tls},
      {"serve",
       "serve <folder> --tls-dir <folder> [--port <port>] [--pace-seconds <seconds>] [--drop-at-percent <1-99>]",
       "serve a folder over HTTPS on 127.0.0.1 only, for development builds: the manifest at "
       "/manifest-linux-x64.json and archives by name, and ranges of them on request. The certificates are made "
       "in the TLS folder on first use (trust its ca.pem) and reused; --pace-seconds spreads each archive "
       "download over that long; --drop-at-percent closes the connection of every archive download from its "
       "first byte at that share of it, to watch the launcher resume it. One line per request goes to standard "
       "output; stop it with Ctrl-C",
       1,
       {"tls-dir"},
       {"port", "pace-seconds", "drop-at-percent"},
       run_serve},
  };
  return table;
}

void print_command_usage(std::ostream& to, const Command& command) {
  to << fmt::format("  {}\n      {}\n", command.usage, command.summary);
}

void print_usage(std::ostream& to) {
  to << "usage: quillory-bundle <command> [arguments]\n\ncommands:\n";
  for (const Command& command : commands()) print_command_usage(to, command);
}

bool is_help_flag(std::string_view word) { return word == "--help" || word == "-h"; }

}  // namespace

int run_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    // Missing words are an error, so the usage goes to err; when help is asked for, the same text
    // goes to out with kOk.
    print_usage(err);
    return kUsage;
  }
  if (args[0] == "help" || is_help_flag(args[0])) {
    print_usage(out);
    return kOk;
  }
  for (const Command& command : commands()) {
    if (command.name != args[0]) continue;
    // Looked for before parsing, so "pack --help" works without the folder and --out it would
    // otherwise need. The flag wins anywhere after the command, even in the place of an option's
    // value.
    if (std::ranges::any_of(args.subspan(1), is_help_flag)) {
      out << "usage: quillory-bundle\n";
      print_command_usage(out, command);
      return kOk;
    }
    auto parsed = parse_arguments(command, args.subspan(1));
    if (!parsed) {
      err << fmt::format("quillory-bundle {}: {}\nusage: quillory-bundle {}\n", command.name, parsed.error(),
                         command.usage);
      return kUsage;
    }
    return command.run(*parsed, out, err);
  }
  // Reached when no entry has exactly this name; abbreviations and other letter case do not match.
  err << fmt::format("quillory-bundle: unknown command {}\n", args[0]);
  print_usage(err);
  return kUsage;
}

}  // namespace quillory::bundle_tool
