#include "bundle_manager/extraction.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/outside_text.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/durable_files.h"
#include "platform/file_descriptor.h"
#include "platform/file_name_key.h"
#include "platform/folder_tree.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

namespace {

// A second worker pays for reading the central directory again; below this many entries it gains nothing.
constexpr zip_int64_t kEntriesPerWorker = 64;

struct ArchiveDeleter {
  // Read only: nothing to write back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryDeleter {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchiveReader = std::unique_ptr<zip_t, ArchiveDeleter>;

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls `visit` with each component of an entry's name, split at '/' and '\', leaving out empty and "."
// components; stops at the first for which it returns false, and then returns false too.
template <class Visit>
bool for_each_component(std::string_view name, Visit visit) {
  while (!name.empty()) {
    std::size_t end = 0;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(0, end);
    name.remove_prefix(std::min(end + 1, name.size()));
    if (component.empty() || component == ".") continue;
    if (!visit(component)) return false;
  }
  return true;
}

// A reader of its own over bytes that stay the caller's: libzip's archives are not to be shared between
// threads, but several may read one buffer.
Result<ArchiveReader> open_reader(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip open: " + text);
  }
  ArchiveReader archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("zip open: " + text);
  }
  zip_error_fini(&error);
  return archive;
}

Result<zip_stat_t> entry_stat(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail("zip entry: " + archive_error(archive));
  return stat;
}

// Bundle entries are stored or deflated, nothing else. This libzip build would also decompress bzip2, xz
// and zstd, so the method is checked here instead of depending on the decoders a platform's libzip has.
Status check_compression(const zip_stat_t& stat) {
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

std::uint64_t mebibytes(std::uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// The whole archive against the limits, from its central directory alone: nothing is inflated yet. The
// bytes its entries declare in all, when it passes.
Result<std::uint64_t> check_archive_size(zip_t* archive, zip_int64_t count, std::uint64_t archive_size,
                                         const ExtractionLimits& limits) {
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return fail(
        fmt::format("zip too many entries: the archive holds {}, a bundle may hold {}", count, limits.max_entries));
  }
  const std::uint64_t cap = unpacked_cap(archive_size, limits);
  std::uint64_t declared = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    auto stat = entry_stat(archive, static_cast<zip_uint64_t>(index));
    if (!stat) return fail(stat.error());
    const std::uint64_t size = (stat->valid & ZIP_STAT_SIZE) != 0 ? stat->size : 0;
    // Summed without overflow: each term is checked against what is left.
    if (size > cap - declared) {
      return fail(
          fmt::format("zip too large: the archive unpacks to more than {} MB ({} times its size, at "
                      "most {} MB)",
                      mebibytes(cap), limits.max_ratio, mebibytes(limits.max_unpacked_bytes)));
    }
    declared += size;
  }
  return declared;
}

// Counts the bytes the workers write and tells them to the caller's progress. A worker that finds another
// telling goes on writing: the next write tells the count since.
class UnpackCounter {
 public:
  UnpackCounter(std::uint64_t total, const UnpackProgress& progress) : total_(total), progress_(progress) {}

  void wrote(std::uint64_t bytes) {
    unpacked_.fetch_add(bytes, std::memory_order_relaxed);
    if (!progress_) return;
    std::unique_lock lock(telling_, std::try_to_lock);
    if (lock) tell();
  }

  // Once every worker has finished.
  void finished() {
    if (!progress_) return;
    std::lock_guard lock(telling_);
    tell();
  }

 private:
  // Under the lock, so that what the progress is told never goes back.
  void tell() { progress_(unpacked_.load(std::memory_order_relaxed), total_); }

  const std::uint64_t total_;
  const UnpackProgress& progress_;
  std::atomic<std::uint64_t> unpacked_{0};
  std::mutex telling_;
};

// Streams one entry's bytes into a new file at `destination`. libzip checks the CRC-32 when the entry's
// last byte has been read, so a mismatch surfaces as a failed read. The written file goes to the flusher,
// if there is one, which closes it.
Status extract_file(zip_file_t* entry, std::uint64_t declared_size, const fs::path& destination,
                    std::vector<char>& buffer, platform::FileFlusher* flusher, UnpackCounter& counter) {
  if (auto made = platform::create_folders(destination.parent_path()); !made)
    return fail("mkdir parent: " + made.error());

  auto out = platform::open_truncated(destination, fs::perms(0666));
  if (!out) return fail("create file: " + out.error());
  std::uint64_t written_so_far = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return fail("extract file: " + std::string(zip_error_strerror(zip_file_get_error(entry))));
    if (got == 0) break;
    // The archive's size check trusted the declared sizes; an entry must not outgrow its own.
    written_so_far += static_cast<std::uint64_t>(got);
    if (written_so_far > declared_size) {
      return fail(fmt::format("extract file: the entry unpacks to more than the {} bytes it declares", declared_size));
    }
    if (auto written =
            platform::write_fully(out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return fail("extract file: " + written.error());
    }
    counter.wrote(static_cast<std::uint64_t>(got));
  }
  if (flusher != nullptr) {
    flusher->hand_over(std::move(*out));
  } else if (auto closed = out->close(); !closed) {
    return fail("extract file: " + closed.error());
  }
  return {};
}

// One entry, its checks in this order: method, opening, name, destination; then the folder or the file.
// True when a file was written.
Result<bool> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& staging, NameRules rules,
                           std::vector<char>& buffer, platform::FileFlusher* flusher, UnpackCounter& counter) {
  auto stat = entry_stat(archive, index);
  if (!stat) return fail(stat.error());
  if (auto readable = check_compression(*stat); !readable) return fail(readable.error());
  std::unique_ptr<zip_file_t, EntryDeleter> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail("zip entry: " + archive_error(archive));
  // UTF-8 where the entry says so (flag or Unicode path field), code page 437 otherwise.
  const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  if (raw_name == nullptr) return fail("zip entry: " + archive_error(archive));
  const std::string_view name(raw_name);

  auto destination = entry_destination(staging, name);
  if (!destination) return fail(destination.error());
  if (rules == NameRules::windows && !for_each_component(name, windows_can_hold)) {
    return fail(fmt::format("zip entry name not allowed on Windows: {}", name));
  }
  if (names_directory(name)) {
    if (auto made = platform::create_folders(*destination); !made) return fail("mkdir: " + made.error());
    return false;
  }
  // Link entries are not special here: their bytes are the link's target text, written as a plain file.
  const std::uint64_t declared_size = (stat->valid & ZIP_STAT_SIZE) != 0 ? stat->size : 0;
  if (auto extracted = extract_file(entry.get(), declared_size, *destination, buffer, flusher, counter); !extracted) {
    return fail(extracted.error());
  }
  return true;
}

// Hands out entries in the archive's order and keeps the failure of the earliest entry that failed. An
// entry after a failed one is not handed out; those before it all are, so that the failure kept is the
// one an unpacking in order would have met first.
class EntryQueue {
 public:
  EntryQueue(zip_uint64_t count, const UpdateProbe& probe) : count_(count), probe_(probe) {}

  std::optional<zip_uint64_t> take() {
    const zip_uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= count_ || index > first_failure_.load(std::memory_order_acquire)) return std::nullopt;
    return index;
  }

  void failed(zip_uint64_t index, std::string error) {
    std::lock_guard lock(mutex_);
    if (index < first_failure_.load(std::memory_order_relaxed)) {
      first_failure_.store(index, std::memory_order_release);
      error_ = std::move(error);
    }
  }

  void file_extracted() {
    std::lock_guard lock(mutex_);
    reach(probe_, UpdatePoint::entry_extracted);
  }

  Status outcome() {
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    return {};
  }

 private:
  const zip_uint64_t count_;
  const UpdateProbe& probe_;
  std::atomic<zip_uint64_t> next_{0};
  std::atomic<zip_uint64_t> first_failure_{std::numeric_limits<zip_uint64_t>::max()};
  std::mutex mutex_;
  std::optional<std::string> error_;
};

void unpack_entries(zip_t* archive, const fs::path& staging, NameRules rules, EntryQueue& queue,
                    platform::FileFlusher* flusher, UnpackCounter& counter) {
  std::vector<char> buffer(64 * 1024);
  while (const auto index = queue.take()) {
    auto extracted = extract_entry(archive, *index, staging, rules, buffer, flusher, counter);
    if (!extracted) {
      queue.failed(*index, std::move(extracted.error()));
    } else if (*extracted) {
      queue.file_extracted();
    }
  }
}

// The name as the file system would see it, for telling whether two entries write the same file: its
// components without empty and "." ones, each in the form the system compares names in.
std::string destination_key(std::string_view name) {
  std::string key;
  for_each_component(name, [&key](std::string_view component) {
    if (!key.empty()) key += '/';
    key += platform::file_name_key(component);
    return true;
  });
  return key;
}

// Compared by their hashes, which take a fraction of the memory of the names themselves; two names that
// merely share a hash count as the same file, which costs only speed.
bool names_a_file_twice(zip_t* archive, zip_int64_t count) {
  std::vector<std::size_t> hashes;
  hashes.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_STRICT);
    if (name == nullptr || names_directory(name)) continue;
    hashes.push_back(std::hash<std::string>{}(destination_key(name)));
  }
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

}  // namespace

bool names_directory(std::string_view name) { return !name.empty() && is_separator(name.back()); }

Result<fs::path> entry_destination(const fs::path& staging, std::string_view name) {
  const auto rejected = [name] { return fail(fmt::format("zip slip rejected: {}", escaped(name))); };
  const bool drive_prefix =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if ((!name.empty() && is_separator(name.front())) || drive_prefix) return rejected();

  fs::path joined = staging;
  const bool inside = for_each_component(name, [&joined](std::string_view component) {
    if (component == "..") return false;
    joined /= path_from_utf8(component);
    return true;
  });
  if (!inside) return rejected();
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

unsigned extraction_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

std::uint64_t unpacked_cap(std::uint64_t archive_size, const ExtractionLimits& limits) {
  if (limits.max_ratio != 0 && archive_size > limits.max_unpacked_bytes / limits.max_ratio) {
    return limits.max_unpacked_bytes;
  }
  return std::min(limits.max_unpacked_bytes, archive_size * limits.max_ratio);
}

Status extract_archive(std::span<const std::uint8_t> bytes, const fs::path& staging, const UpdateProbe& probe,
                       unsigned workers, NameRules rules, const ExtractionLimits& limits,
                       platform::FileFlusher* flusher, const UnpackProgress& progress) {
  auto first = open_reader(bytes);
  if (!first) return fail(first.error());
  const zip_int64_t count = std::max<zip_int64_t>(zip_get_num_entries(first->get(), 0), 0);
  const auto declared = check_archive_size(first->get(), count, bytes.size(), limits);
  if (!declared) return fail(declared.error());
  workers = static_cast<unsigned>(std::clamp<zip_int64_t>(count / kEntriesPerWorker, 1, std::max(workers, 1u)));
  if (workers > 1 && names_a_file_twice(first->get(), count)) workers = 1;

  EntryQueue queue(static_cast<zip_uint64_t>(count), probe);
  UnpackCounter counter(*declared, progress);
  {
    std::vector<std::jthread> helpers;
    for (unsigned worker = 1; worker < workers; ++worker) {
      try {
        helpers.emplace_back([&] {
          // A helper without a reader leaves its share to the others.
          if (auto reader = open_reader(bytes)) unpack_entries(reader->get(), staging, rules, queue, flusher, counter);
        });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer workers do it all
      }
    }
    unpack_entries(first->get(), staging, rules, queue, flusher, counter);
  }  // the helpers have finished here
  auto outcome = queue.outcome();
  if (outcome) counter.finished();
  return outcome;
}

}  // namespace quillory::bundle_manager
