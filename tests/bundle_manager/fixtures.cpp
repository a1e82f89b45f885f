/*
 * Builds the archives, signed manifests and event summaries that update tests work with. Archives
 * come from an external Python script driven by a JSON spec on disk, from bundle_tool's packer, or
 * from bytes the caller supplies; Publisher adds a manifest signed with the key its constructor
 * generates. publish() then puts manifest and archive on a DistServer, and access_to() derives the
 * client's access from that same server. A failed ASSERT in a void helper returns from that helper
 * alone, so the calling test runs on.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/utc_time.h"
#include "bundle_manager/verification.h"
#include "bundle_tool/manifest_writer.h"
#include "bundle_tool/pack.h"
#include "support/temp_home.h"

namespace quillory::testing {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A function that returns a value cannot use ASSERT, so an unreadable file marks the test failed
// and yields empty bytes.
Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << file;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void patch_bytes(Bytes& bytes, std::string_view from, std::string_view to) {
  // Equal lengths leave the archive's offsets and size fields valid.
  ASSERT_EQ(from.size(), to.size());
  int found = 0;
  // The search resumes at the match just overwritten, so it moves on only because that place no
  // longer matches: `to` must differ from `from`.
  for (auto it = bytes.begin();;) {
    it = std::search(it, bytes.end(), from.begin(), from.end());
    if (it == bytes.end()) break;
    std::copy(to.begin(), to.end(), it);
    ++found;
  }
  ASSERT_GT(found, 0) << "no " << from << " in the archive";
}

// Within single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word
// becomes '', still one argument.
std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void run_command(const std::string& command_line) {
  std::string output;
  // The redirection binds to the last command of the line: in "cd dir && zip" it captures zip's
  // error output, not cd's.
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  // The pipe has been read to its end by now, so the child cannot block on a full pipe while
  // pclose waits. The status is 0 only after a normal exit with code 0.
  const int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << command_line << "\n" << output;
}

std::string python_program() { return QUILLORY_TEST_PYTHON; }
std::string infozip_program() { return QUILLORY_TEST_INFOZIP; }
std::string openssl_program() { return QUILLORY_TEST_OPENSSL; }

Bytes python_zip(const fs::path& work_dir, const std::vector<ZipEntrySpec>& entries) {
  // Shared by all tests in the process, so calls with the same work_dir do not overwrite each
  // other's files.
  static int count = 0;
  fs::create_directories(work_dir);
  const std::string stem = "python-" + std::to_string(++count);
  nlohmann::json spec = nlohmann::json::array();
  for (const ZipEntrySpec& entry : entries) {
    const char* kind = entry.kind == ZipEntrySpec::Kind::link        ? "link"
                       : entry.kind == ZipEntrySpec::Kind::directory ? "directory"
                                                                     : "file";
    spec.push_back({{"name", entry.name},
                    {"data", entry.data},
                    {"kind", kind},
                    {"deflate", entry.deflate},
                    {"zip64", entry.zip64},
                    {"method", entry.method}});
  }
  const fs::path spec_file = work_dir / (stem + ".json");
  const fs::path output = work_dir / (stem + ".zip");
  // The temporary stream closes at the end of this statement, so the spec is complete on disk
  // before the script starts. dump() throws on invalid UTF-8, so names and data must be valid
  // UTF-8.
  std::ofstream(spec_file) << spec.dump();
  run_command(shell_quote(python_program()) + " " + shell_quote(QUILLORY_TEST_MAKE_ZIP) + " " +
              shell_quote(output.string()) + " " + shell_quote(spec_file.string()));
  return read_bytes(output);
}

void write_tree(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << content;
  }
}

Publisher::Publisher(fs::path work_dir) : work_dir_(std::move(work_dir)), key_(*bundle_tool::SigningKey::generate()) {
  fs::create_directories(work_dir_);
}

Release Publisher::make_release(const std::string& version, const std::string& url,
                                std::optional<std::map<std::string, std::string>> files) {
  // A fresh number per release keeps files of an earlier one out of the folder, even for a
  // repeated version. The zip's name below reuses the number, so bundle-1 pairs with bundle-1.zip.
  const fs::path folder = work_dir_ / ("bundle-" + std::to_string(++count_));
  write_tree(folder, files ? *files
                           : std::map<std::string, std::string>{{"server.js", "// engine " + version + "\n"},
                                                                {"lib/app.js", "module.exports = 1;\n"}});
  const fs::path zip = work_dir_ / ("bundle-" + std::to_string(count_) + ".zip");
  auto packed = bundle_tool::pack_bundle(folder, zip);
  EXPECT_TRUE(packed) << packed.error();
  auto manifest = bundle_tool::make_manifest(bundle_tool::ManifestRequest{zip, version, url, std::nullopt}, key_);
  EXPECT_TRUE(manifest) << manifest.error();
  return Release{version, read_bytes(zip), *manifest};
}

Release Publisher::sign_archive(const std::string& version, const std::string& url, Bytes archive) const {
  // Digest, signature and size are taken from the bytes before they move into the Release; the
  // statement is signed last, once these fields are set.
  bundle_manager::OtaManifest manifest{version,
                                       std::nullopt,
                                       url,
                                       bundle_manager::sha256_hex(archive),
                                       key_.sign_hex(archive),
                                       static_cast<std::uint64_t>(archive.size())};
  sign_manifest(manifest);
  return Release{version, std::move(archive), std::move(manifest)};
}

void Publisher::sign_manifest(bundle_manager::OtaManifest& manifest, std::optional<std::string> issued,
                              std::optional<std::string> expires, std::optional<std::string> platform) const {
  // Starting from the existing block lets a caller change one value, such as expires, and keep the
  // others.
  bundle_manager::ManifestSigning signing =
      manifest.signing ? *manifest.signing
                       : bundle_manager::ManifestSigning{"linux-x64", utc_from_now(std::chrono::seconds(0)),
                                                         utc_from_now(std::chrono::days(30)), ""};
  if (issued) signing.issued = *issued;
  if (expires) signing.expires = *expires;
  if (platform) signing.platform = *platform;
  manifest.signing = signing;
  auto signed_now = bundle_tool::sign_statement(manifest, key_);
  ASSERT_TRUE(signed_now) << signed_now.error();
}

// Works on its own copy, so the caller's manifest keeps its signature.
bundle_manager::OtaManifest without_signing(bundle_manager::OtaManifest manifest) {
  manifest.signing.reset();
  return manifest;
}

std::string utc_from_now(std::chrono::seconds offset) { return format_utc(std::chrono::system_clock::now() + offset); }

std::string archive_path(const std::string& version) {
  return std::string(kArchivePathPrefix) + "v" + version + ".zip";
}

std::string manifest_json(const bundle_manager::OtaManifest& manifest) {
  return bundle_tool::render_manifest(manifest);
}

// The caller can preset everything in archive_reply but the body, which is replaced here. The
// manifest's url is not consulted: for a download to arrive, the release must have been made with
// one that leads to archive_path(version).
void publish(DistServer& server, const Release& release, Reply archive_reply) {
  server.serve(std::string(kManifestPath), Reply{.body = manifest_json(release.manifest)});
  archive_reply.body.assign(release.archive.begin(), release.archive.end());
  server.serve(archive_path(release.version), std::move(archive_reply));
}

bundle_manager::DistributionAccess access_to(const DistServer& server) {
  if (!server.certificates()) return bundle_manager::DistributionAccess{"", true};
  // Passes the text of the CA file, not its path.
  return bundle_manager::DistributionAccess{read_file(server.certificates()->ca_file), false};
}

bundle_manager::UpdateLimits patient_update_limits() {
  bundle_manager::UpdateLimits limits;
  limits.manifest_head_timeout = std::chrono::seconds(30);
  limits.manifest_body_timeout = std::chrono::seconds(30);
  return limits;
}

std::vector<bundle_manager::OtaDownloading> EventLog::downloads() const {
  std::vector<bundle_manager::OtaDownloading> found;
  for (const auto& event : events) {
    if (const auto* download = std::get_if<bundle_manager::OtaDownloading>(&event)) found.push_back(*download);
  }
  return found;
}

std::string EventLog::kinds() const {
  std::string text;
  for (const auto& event : events) {
    if (!text.empty()) text += ' ';
    // Null for checking and downloading events. The chain below rules those out before it reads
    // installing->unpacked, so OtaEvent must hold no kind beyond these three.
    const auto* installing = std::get_if<bundle_manager::OtaInstalling>(&event);
    text += std::holds_alternative<bundle_manager::OtaChecking>(event)      ? "C"
            : std::holds_alternative<bundle_manager::OtaDownloading>(event) ? "D"
            : installing->unpacked                                          ? "U"
                                                                            : "I";
  }
  return text;
}

std::vector<bundle_manager::OtaInstalling> EventLog::unpacking() const {
  std::vector<bundle_manager::OtaInstalling> found;
  for (const auto& event : events) {
    const auto* installing = std::get_if<bundle_manager::OtaInstalling>(&event);
    // The same events that kinds() marks with U.
    if (installing != nullptr && installing->unpacked) found.push_back(*installing);
  }
  return found;
}

}  // namespace quillory::testing
