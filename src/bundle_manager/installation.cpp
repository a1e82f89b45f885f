#include "bundle_manager/installation.h"

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "platform/durable_files.h"
#include "platform/file_descriptor.h"
#include "platform/paths.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

namespace {

struct ArchiveDeleter {
  // Read only: nothing to write back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// Bundle entries are stored or deflated, nothing else. This libzip build would also decompress bzip2, xz
// and zstd, so the method is checked here instead of depending on the decoders a platform's libzip has.
Status check_compression(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail("zip entry: " + archive_error(archive));
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_COMPNOTSUPP);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip entry: " + text);
  }
  return {};
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Streams one entry's bytes into a new file at `destination`. libzip checks the CRC-32 when the entry's
// last byte has been read, so a mismatch surfaces as a failed read.
Status extract_file(zip_file_t* entry, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail("mkdir parent: " + system_error_text(ec));

  auto out = platform::open_truncated(destination, fs::perms(0666));
  if (!out) return fail("create file: " + out.error());
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return fail("extract file: " + std::string(zip_error_strerror(zip_file_get_error(entry))));
    if (got == 0) break;
    if (auto written = platform::write_fully(out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return fail("extract file: " + written.error());
    }
  }
  if (auto closed = out->close(); !closed) return fail("extract file: " + closed.error());
  return {};
}

Status extract_all(std::span<const std::uint8_t> bytes, const fs::path& staging, const UpdateProbe& probe) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip open: " + text);
  }
  std::unique_ptr<zip_t, ArchiveDeleter> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip open: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto i = static_cast<zip_uint64_t>(index);
    if (auto readable = check_compression(archive.get(), i); !readable) return readable;
    std::unique_ptr<zip_file_t, EntryDeleter> entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) return fail("zip entry: " + archive_error(archive.get()));
    // UTF-8 where the entry says so (flag or Unicode path field), code page 437 otherwise.
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) return fail("zip entry: " + archive_error(archive.get()));
    const std::string_view name(raw_name);

    auto destination = entry_destination(staging, name);
    if (!destination) return fail(destination.error());
    if (names_directory(name)) {
      std::error_code ec;
      fs::create_directories(*destination, ec);
      if (ec) return fail("mkdir: " + system_error_text(ec));
      continue;
    }
    // Link entries are not special here: their bytes are the link's target text, written as a plain file.
    if (auto extracted = extract_file(entry.get(), *destination); !extracted) return extracted;
    reach(probe, UpdatePoint::entry_extracted);
  }
  return {};
}

}  // namespace

bool names_directory(std::string_view name) { return !name.empty() && is_separator(name.back()); }

Result<fs::path> entry_destination(const fs::path& staging, std::string_view name) {
  const auto rejected = [name] { return fail(fmt::format("zip slip rejected: {}", name)); };
  const bool drive_prefix = name.size() >= 2 && name[1] == ':' &&
                            ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if ((!name.empty() && is_separator(name.front())) || drive_prefix) return rejected();

  fs::path joined = staging;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (component == "..") return rejected();
    if (component.empty() || component == ".") continue;
    joined /= path_from_utf8(component);
  }
  // Belt and braces: the result must still lie below staging, component by component. Both sides are
  // normalised alike, since the data folder itself may be reached through "." or "..".
  const fs::path base = staging.lexically_normal();
  const fs::path normal = joined.lexically_normal();
  auto normal_it = normal.begin();
  for (const fs::path& component : base) {
    if (component.empty()) continue;  // the trailing separator of "…/staging/"
    if (normal_it == normal.end() || *normal_it != component) return rejected();
    ++normal_it;
  }
  return joined;
}

Status install_bundle(std::span<const std::uint8_t> archive, std::string_view version, const fs::path& target,
                      const UpdateProbe& probe) {
  auto store = bundles_dir();
  if (!store) return fail(store.error());
  const fs::path staging = *store / "staging";

  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return fail("clear dest: " + system_error_text(ec));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail("create dest: " + system_error_text(ec));

  if (auto extracted = extract_all(archive, staging, probe); !extracted) return extracted;

  if (!has_server_script(staging)) {
    fs::remove_all(staging, ec);
    return fail(fmt::format("bundle v{} has no {}", version, paths::kServerScript));
  }
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return fail("clear old install: " + system_error_text(ec));
  }
  // Flushing belongs to the move: the bundle must be whole on disk before its name appears.
  if (auto flushed = platform::sync_tree(staging); !flushed) return flushed;
  reach(probe, UpdatePoint::extracted);
  fs::rename(staging, target, ec);
  if (ec) return fail(system_error_text(ec));
  if (auto flushed = platform::sync_directory(target.parent_path()); !flushed) return flushed;
  reach(probe, UpdatePoint::moved_into_place);
  return write_active(version, target, probe);
}

}  // namespace quillory::bundle_manager
