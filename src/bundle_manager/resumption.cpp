/*
 * Builds the request that continues a broken download and judges what comes back. identify_archive
 * records size and tags from the first answer; rest_request_fields and judge_resumed_answer both
 * use that record, the one to ask for the same archive, the other to confirm it was sent.
 */
#include "bundle_manager/resumption.h"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quillory::bundle_manager {
namespace {

// Digits only, all of them, and no more than fit.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ArchiveIdentity identify_archive(const http::ResponseHead& head, std::optional<std::uint64_t> manifest_size) {
  ArchiveIdentity archive;
  archive.total = head.content_length ? head.content_length : manifest_size;
  archive.etag = head.field("etag");
  if (archive.etag) {
    // A weak tag is still kept in etag, where judge_resumed_answer compares it, but Last-Modified
    // does not take its place as validator.
    if (!archive.etag->starts_with("W/")) archive.validator = archive.etag;
  } else {
    archive.validator = head.field("last-modified");
  }
  return archive;
}

http::RequestFields rest_request_fields(std::uint64_t offset, const ArchiveIdentity& archive) {
  http::RequestFields fields{fmt::format("Range: bytes={}-", offset)};
  if (archive.validator) fields.push_back("If-Range: " + *archive.validator);
  return fields;
}

std::optional<std::uint64_t> rest_range_length(std::string_view content_range, std::uint64_t offset) {
  constexpr std::string_view unit = "bytes ";
  if (content_range.size() < unit.size() || ascii_lower(content_range.substr(0, unit.size())) != unit) {
    return std::nullopt;
  }
  const std::string_view range = content_range.substr(unit.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  // A slash before the dash would make the length of the middle part wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = whole_number(range.substr(0, dash));
  const auto last = whole_number(range.substr(dash + 1, slash - dash - 1));
  const auto length = whole_number(range.substr(slash + 1));
  // With offset 100, "bytes 100-199/200" gives 200, since 199 + 1 = 200; "bytes 100-149/200" stops
  // short and is refused, as is a "*" in place of the length.
  if (!first || !last || !length || *first != offset || *last < *first || *last + 1 != *length) return std::nullopt;
  return length;
}

ResumedAnswer judge_resumed_answer(const http::ResponseHead& head, std::uint64_t offset,
                                   const ArchiveIdentity& archive) {
  if (head.status != 206) return ResumedAnswer::whole;
  const auto content_range = head.field("content-range");
  const auto length = content_range ? rest_range_length(*content_range, offset) : std::nullopt;
  // Without a total from the first answer or the manifest, the range's own length is enough.
  if (!length || (archive.total && *length != *archive.total)) return ResumedAnswer::unusable;
  const auto etag = head.field("etag");
  // A tag missing on either side is no mismatch.
  if (etag && archive.etag && *etag != *archive.etag) return ResumedAnswer::unusable;
  return ResumedAnswer::rest;
}

}  // namespace quillory::bundle_manager
