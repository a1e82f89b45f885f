// Proves that the cross-built libraries work together in one Windows executable: libcurl fetches an
// archive and a small JSON description of it, libzip opens the archive from memory, libcrypto hashes it
// and checks its Ed25519 signature, nlohmann/json reads the description, spdlog with fmt reports.
//
// windows_smoke <base-url>: reads <base-url>/bundle.zip and <base-url>/bundle.json, whose fields are
// "sha256" (hex), "public_key" and "signature" (hex, raw Ed25519), "entry" (a file in the archive) and
// "content" (that file's text). Prints one line per check and exits 0 when all hold.

#include <curl/curl.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>
#include <zip.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

template <class T>
using Result = std::expected<T, std::string>;

// libcurl may call this many times for one response, with data that has no terminating zero, so
// the length comes from size * count. Returning another number than it was given would make
// libcurl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

Result<std::string> fetch(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // Without this an HTTP error such as 404 counts as success, and the error page would be taken
  // for the archive.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  // The limit covers the whole transfer. The option is read as a long through variadic arguments,
  // hence the L suffix.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  if (const CURLcode code = curl_easy_perform(curl.get()); code != CURLE_OK) {
    return std::unexpected(fmt::format("GET {}: {}", url, curl_easy_strerror(code)));
  }
  return body;
}

// Two digits make one byte: "0aff" gives 0x0a and 0xff. The odd length is refused first, so that
// substr yields a full pair at each step.
Result<std::vector<unsigned char>> from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::unexpected("odd number of hex digits");
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Result<std::string> sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::unexpected("EVP_Digest failed");
  }
  std::string hex;
  // The width of two keeps leading zeros: byte 0x0a becomes "0a", not "a". For SHA-256 length is
  // 32, so the result has 64 digits.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<void> verify_ed25519(const std::string& data, const std::vector<unsigned char>& key,
                            const std::vector<unsigned char>& signature) {
  // A raw Ed25519 public key is 32 bytes; with another length this yields null, which the test
  // below reports.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return std::unexpected("cannot make an Ed25519 key");
  // Ed25519 does its own hashing, so no digest is named, and it needs the one-shot
  // EVP_DigestVerify instead of update and final calls. A mismatch gives 0 and other errors may be
  // negative, so success is compared with exactly 1.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return std::unexpected("the signature does not match");
  }
  return {};
}

Result<std::string> read_entry(const std::string& archive, const std::string& name) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from archive, which must
  // outlive the source and the opened zip.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) return std::unexpected(std::string("zip_source_buffer_create: ") + zip_error_strerror(&error));
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    // A successful open hands the source to the zip, but a failed one leaves it here, so this is
    // the one path that frees it.
    zip_source_free(source);
    return std::unexpected(std::string("zip_open_from_source: ") + zip_error_strerror(&error));
  }
  // Declared before file, so the entry is closed first and the archive after it. zip_discard
  // closes without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> owned(zip, zip_discard);
  zip_stat_t stat;
  if (zip_stat(zip, name.c_str(), 0, &stat) != 0) return std::unexpected("no entry " + name);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(zip, name.c_str(), 0), zip_fclose);
  if (!file) return std::unexpected("cannot open entry " + name);
  std::string content(stat.size, '\0');
  // Both a short count and the -1 of a read error differ from the expected size, so one comparison
  // catches the two.
  if (zip_fread(file.get(), content.data(), content.size()) != static_cast<zip_int64_t>(content.size())) {
    return std::unexpected("short read of " + name);
  }
  return content;
}

Result<void> run(const std::string& base) {
  const auto archive = fetch(base + "/bundle.zip");
  if (!archive) return std::unexpected(archive.error());
  spdlog::info("fetched {} bytes with {}", archive->size(), curl_version_info(CURLVERSION_NOW)->ssl_version);

  const auto description_text = fetch(base + "/bundle.json");
  if (!description_text) return std::unexpected(description_text.error());
  // The false turns exceptions off; bad JSON comes back as a discarded value instead.
  const auto description = nlohmann::json::parse(*description_text, nullptr, false);
  if (description.is_discarded()) return std::unexpected("bundle.json is not JSON");

  const auto digest = sha256_hex(*archive);
  if (!digest) return std::unexpected(digest.error());
  // The comparison is exact, so the description must give the digest in lowercase, as sha256_hex
  // does.
  if (*digest != description.value("sha256", "")) return std::unexpected("SHA-256 differs: " + *digest);
  spdlog::info("sha256 {}", *digest);

  const auto key = from_hex(description.value("public_key", ""));
  const auto signature = from_hex(description.value("signature", ""));
  if (!key || !signature) return std::unexpected("bad hex in bundle.json");
  if (auto verified = verify_ed25519(*archive, *key, *signature); !verified) return verified;
  // Flipping the lowest bit of the last byte gives an archive of the same size that must be
  // refused. A verification that accepted everything would pass the check above but fail here.
  auto tampered = *archive;
  tampered.back() ^= 1;
  if (verify_ed25519(tampered, *key, *signature)) return std::unexpected("a changed archive passed the signature check");
  spdlog::info("ed25519 signature verified; a changed archive is refused");

  const std::string entry = description.value("entry", "");
  const auto content = read_entry(*archive, entry);
  if (!content) return std::unexpected(content.error());
  if (*content != description.value("content", "")) return std::unexpected("content of " + entry + " differs");
  spdlog::info("{} read from memory: {} bytes", entry, content->size());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: windows_smoke <base-url>\n");
    return 2;
  }
  spdlog::set_pattern("%v");
  // Global setup comes before the first handle is made, and the cleanup runs after run has
  // returned and released its handles.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto result = run(argv[1]);
  curl_global_cleanup();
  if (!result) {
    spdlog::error("FAILED: {}", result.error());
    return 1;
  }
  spdlog::info("all checks passed");
  return 0;
}
