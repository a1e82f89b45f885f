#pragma once
// Asking for the rest of an archive whose download broke off, and judging the answer: only the exact
// rest of the same archive may be appended to the bytes already held.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace quillory::bundle_manager {

// What the answer that began a download said about the archive it sent.
struct ArchiveIdentity {
  // The archive's size: the answer's length, else the manifest's size.
  std::optional<std::uint64_t> total;
  std::optional<std::string> etag;
  // What If-Range names: a strong ETag, else Last-Modified when there is no ETag at all; none when the
  // answer gave neither (a weak ETag cannot validate a range).
  std::optional<std::string> validator;
};

ArchiveIdentity identify_archive(const http::ResponseHead& head, std::optional<std::uint64_t> manifest_size);

// "Range: bytes={offset}-", and "If-Range: {validator}" when there is one.
http::RequestFields rest_request_fields(std::uint64_t offset, const ArchiveIdentity& archive);

enum class ResumedAnswer {
  rest,      // 206 carrying exactly the bytes from the offset to the archive's end: append it
  whole,     // another 2xx: the server sent the whole archive, perhaps a new one; start over with it
  unusable,  // a 206 of another range or of another archive (its ETag changed): ask for all of it again
};

// For a 2xx answer to a request for the rest from `offset`. A 206 continues only with
// "Content-Range: bytes {offset}-{total - 1}/{total}" (the total the first answer gave, or when it gave
// none, the complete length named here), and with the ETag of the first answer when both carry one.
ResumedAnswer judge_resumed_answer(const http::ResponseHead& head, std::uint64_t offset,
                                   const ArchiveIdentity& archive);

// The complete length a valid "bytes {first}-{last}/{length}" names when its range starts at `offset` and
// ends at the last byte; nothing for any other range or form.
std::optional<std::uint64_t> rest_range_length(std::string_view content_range, std::uint64_t offset);

}  // namespace quillory::bundle_manager
