// Writes the fuzzers' seed corpora with the project's own writers: the publishing tool packs, signs and
// describes bundles, the bundle store writes active.json, the single-instance guard frames hand-overs.
// Usage: make_seeds <seeds folder>. The seeds are kept in the repository; run this again when a format
// changes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/instance_handover.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_tool/manifest_writer.h"
#include "bundle_tool/pack.h"
#include "bundle_tool/signing_key.h"
#include "platform/handover_frame.h"

namespace fs = std::filesystem;
using namespace quillory;

namespace {

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "make_seeds: %s\n", why.c_str());
  std::exit(1);
}

// Packs a bundle folder with these files and returns the archive's bytes.
std::string pack(const fs::path& work, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path folder = work / name;
  for (const auto& [path, text] : files) write(folder / path, text);
  const fs::path zip = work / (name + ".zip");
  if (auto packed = bundle_tool::pack_bundle(folder, zip); !packed) die(packed.error());
  return read(zip);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: make_seeds <seeds folder>");
  const fs::path seeds = argv[1];
  const fs::path work = fs::temp_directory_path() / "quillory-make-seeds";
  fs::remove_all(work);
  fs::create_directories(work);

  auto key = bundle_tool::SigningKey::generate();
  if (!key) die(key.error());

  const std::string plain = pack(work, "plain", {{"server.js", "require('http');\n"}});
  const std::string nested = pack(work, "nested",
                                  {{"server.js", "// engine\n"},
                                   {"lib/app.js", "module.exports = 1;\n"},
                                   {"public/css/site.css", "body{}\n"},
                                   {"README", std::string(300, 'r')}});
  write(seeds / "install" / "plain.zip", plain);
  write(seeds / "install" / "nested.zip", nested);

  const fs::path plain_zip = work / "plain.zip";
  auto manifest =
      bundle_tool::make_manifest({plain_zip, "1.4.2", "https://dist.example/engine-1.4.2.zip", std::nullopt}, *key);
  if (!manifest) die(manifest.error());
  write(seeds / "manifest" / "plain.json", bundle_tool::render_manifest(*manifest));
  auto gated = bundle_tool::make_manifest({plain_zip, "2.0.0-beta.1+7", "http://127.0.0.1:8443/b.zip", "1.10.0"}, *key);
  if (!gated) die(gated.error());
  write(seeds / "manifest" / "gated.json", bundle_tool::render_manifest(*gated));
  // As a publisher's tool wrote it before manifests were signed.
  gated->signing.reset();
  write(seeds / "manifest" / "unsigned.json", bundle_tool::render_manifest(*gated));

  const std::vector<std::uint8_t> archive(plain.begin(), plain.end());
  write(seeds / "hex_signature" / "signed.bin", key->public_key_hex() + "\n" + key->sign_hex(archive) + "\n" + plain);
  write(seeds / "hex_signature" / "signature.txt", " " + key->sign_hex(archive) + "\n");

  write(seeds / "active_pointer" / "pointer.json",
        bundle_manager::render_active_pointer("1.4.2", "/home/user/.local/share/dev.quillory.desktop/bundles/v1.4.2"));

  // The answer the demo engine (examples/engine) gives.
  write(seeds / "health_answer" / "answer.json", R"({"data":{"app":"quillory","bundleVersion":"1.0.0"}})");

  const std::string frame = platform::encode_handover_frame(
      {.tag = kHandoverTag, .payload = handover_payload("/home/user", {"/usr/bin/quillory", "--new-window"})});
  write(seeds / "handover" / "whole.bin", std::string(1, '\0') + frame);
  write(seeds / "handover" / "in-pieces.bin", std::string(1, '\3') + frame);

  fs::remove_all(work);
  return 0;
}
