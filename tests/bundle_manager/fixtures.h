#pragma once
// Fixtures for the update path: archives made by other programs (Python's zipfile, Info-ZIP, the
// openssl command line), and signed releases made with quillory-bundle and a key made at test time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle_manager/manifest.h"
#include "bundle_manager/ota_event.h"
#include "bundle_manager/update_flow.h"
#include "bundle_tool/signing_key.h"
#include "support/dist_server.h"

namespace quillory::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const Bytes& bytes);

// Replaces every occurrence of `from` with `to` (same length); fails the test when there is none.
void patch_bytes(Bytes& bytes, std::string_view from, std::string_view to);

// Runs a shell command line; fails the test with its output when it exits non-zero.
void run_command(const std::string& command_line);
std::string shell_quote(std::string_view word);

// Paths of the independent tools, fixed when the tests are configured.
std::string python_program();
std::string infozip_program();
std::string openssl_program();

struct ZipEntrySpec {
  enum class Kind { file, directory, link };
  std::string name;
  std::string data;
  Kind kind = Kind::file;
  bool deflate = true;
  bool zip64 = false;
  std::string method;  // "bzip2" or "lzma" in place of stored or Deflate
};

// An archive written by Python's zipfile with the entries in order, names exactly as given.
Bytes python_zip(const std::filesystem::path& work_dir, const std::vector<ZipEntrySpec>& entries);

// Writes the files (relative name -> content) below `dir`.
void write_tree(const std::filesystem::path& dir, const std::map<std::string, std::string>& files);

struct Release {
  std::string version;
  Bytes archive;
  bundle_manager::OtaManifest manifest;
};

// A bundle maker with its own signing key.
class Publisher {
 public:
  explicit Publisher(std::filesystem::path work_dir);

  std::string public_key_hex() const { return key_.public_key_hex(); }
  const bundle_tool::SigningKey& key() const { return key_; }

  // A bundle folder (by default server.js naming the version) packed and described by quillory-bundle.
  Release make_release(const std::string& version, const std::string& url,
                       std::optional<std::map<std::string, std::string>> files = std::nullopt);
  // Any bytes, digested and signed, for archives that the tool would refuse to describe.
  Release sign_archive(const std::string& version, const std::string& url, Bytes archive) const;
  // Signs the manifest's statement again, with the times and platform given or those it has (issued now
  // and expiring in 30 days for linux-x64 when it had none).
  void sign_manifest(bundle_manager::OtaManifest& manifest, std::optional<std::string> issued = std::nullopt,
                     std::optional<std::string> expires = std::nullopt,
                     std::optional<std::string> platform = std::nullopt) const;

 private:
  std::filesystem::path work_dir_;
  bundle_tool::SigningKey key_;
  int count_ = 0;
};

// The manifest as an older publisher's tool wrote it: without a signature of its own.
bundle_manager::OtaManifest without_signing(bundle_manager::OtaManifest manifest);

// A UTC time `offset` from now, in the manifest's form.
std::string utc_from_now(std::chrono::seconds offset);

inline constexpr std::string_view kArchivePathPrefix = "/bundles/";

// The path at which publish() serves a release's archive.
std::string archive_path(const std::string& version);

// Serves the manifest at the manifest path and the archive at archive_path(version).
void publish(DistServer& server, const Release& release, Reply archive_reply = {});
std::string manifest_json(const bundle_manager::OtaManifest& manifest);

// How the update path reaches the server: its root trusted when it speaks https, plain http allowed
// (the server is on 127.0.0.1) when it does not.
bundle_manager::DistributionAccess access_to(const DistServer& server);

// The production limits, but manifest limits generous enough for a loaded test machine.
bundle_manager::UpdateLimits patient_update_limits();

// Records every event a reporter receives.
struct EventLog {
  std::vector<bundle_manager::OtaEvent> events;
  bundle_manager::OtaReporter reporter() {
    return [this](const bundle_manager::OtaEvent& event) { events.push_back(event); };
  }
  std::vector<bundle_manager::OtaDownloading> downloads() const;
  // The Installing events that count what is unpacked.
  std::vector<bundle_manager::OtaInstalling> unpacking() const;
  // "C D D I U": the order of kinds, for comparing paths through the update flow (I while the archive is
  // verified, U as it is unpacked).
  std::string kinds() const;
};

}  // namespace quillory::testing
