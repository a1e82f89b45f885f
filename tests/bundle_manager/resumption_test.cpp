// What a resumed download asks for, and which answers may be appended to the bytes already held.

#include <gtest/gtest.h>

#include "bundle_manager/resumption.h"

namespace quillory::bundle_manager {
namespace {

// Builds an answer without a connection. The length comes last here, though second in the struct,
// so that cases without a Content-Length can leave it out.
http::ResponseHead head(long status, std::vector<std::pair<std::string, std::string>> fields,
                        std::optional<std::uint64_t> length = std::nullopt) {
  return http::ResponseHead{status, length, std::move(fields)};
}

TEST(Resumption, AsksForTheRestOfTheArchiveTheFirstAnswerNamed) {
  struct Case {
    std::string name;
    http::ResponseHead first;
    std::optional<std::uint64_t> manifest_size;
    std::optional<std::uint64_t> total;
    http::RequestFields fields;
  };
  // In the first row the response's length, 1000, overrides the manifest's 900; the second has no
  // length, so 900 stands. `If-Range` makes the server send the whole archive if it has changed,
  // and it is left out where there is no usable validator.
  const std::vector<Case> cases = {
      {"strong ETag before Last-Modified",
       head(200, {{"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"}, {"etag", "\"a1\""}}, 1000),
       900,
       1000,
       {"Range: bytes=400-", "If-Range: \"a1\""}},
      {"Last-Modified without an ETag",
       head(200, {{"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}),
       900,
       900,
       {"Range: bytes=400-", "If-Range: Tue, 15 Dec 2026 10:00:00 GMT"}},
      // A weak ETag cannot validate a range, and with it there the date may not stand in for it.
      {"weak ETag",
       head(200, {{"etag", "W/\"a1\""}, {"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, 1000),
       std::nullopt,
       1000,
       {"Range: bytes=400-"}},
      {"no validator", head(200, {}), std::nullopt, std::nullopt, {"Range: bytes=400-"}},
  };
  for (const Case& c : cases) {
    const ArchiveIdentity archive = identify_archive(c.first, c.manifest_size);
    EXPECT_EQ(archive.total, c.total) << c.name;
    // Offsets count from zero: with 400 bytes held, 0 to 399, the next one wanted is byte 400.
    EXPECT_EQ(rest_request_fields(400, archive), c.fields) << c.name;
  }
}

TEST(Resumption, AppendsOnlyTheExactRestOfTheSameArchive) {
  // An archive of 1000 bytes whose strong ETag is known, against one with nothing known to compare
  // an answer with.
  const ArchiveIdentity archive{1000, "\"a1\"", "\"a1\""};
  const ArchiveIdentity unknown_size{std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::string name;
    http::ResponseHead answer;
    ArchiveIdentity asked;
    ResumedAnswer verdict;
  };
  // A 206 fits only if it starts at byte 400 and ends at the last byte of the stated size, so
  // 400-999/1000 is right and 400-998/1000 is short. When the size was unknown, 400-1499/1500
  // passes because it agrees with itself. A 206 with another ETag would join halves of two
  // archives, whereas a 200 is a complete archive, so a changed one still counts as whole. The end
  // 18446744073709551616 is 2^64 and must be rejected, not wrapped to 0.
  const std::vector<Case> cases = {
      {"the rest", head(206, {{"content-range", "bytes 400-999/1000"}, {"etag", "\"a1\""}}), archive,
       ResumedAnswer::rest},
      {"the rest, unit in capitals, no ETag", head(206, {{"content-range", "BYTES 400-999/1000"}}), archive,
       ResumedAnswer::rest},
      {"the rest of an archive of unknown size", head(206, {{"content-range", "bytes 400-1499/1500"}}), unknown_size,
       ResumedAnswer::rest},
      {"the whole archive", head(200, {{"etag", "\"a1\""}}), archive, ResumedAnswer::whole},
      {"the whole archive, changed", head(200, {{"etag", "\"b2\""}}), archive, ResumedAnswer::whole},
      {"a 206 of a changed archive", head(206, {{"content-range", "bytes 400-999/1000"}, {"etag", "\"b2\""}}), archive,
       ResumedAnswer::unusable},
      {"starts one byte early", head(206, {{"content-range", "bytes 399-999/1000"}}), archive, ResumedAnswer::unusable},
      {"stops one byte short", head(206, {{"content-range", "bytes 400-998/1000"}}), archive, ResumedAnswer::unusable},
      {"another size", head(206, {{"content-range", "bytes 400-1099/1100"}}), archive, ResumedAnswer::unusable},
      {"size unknown to the server", head(206, {{"content-range", "bytes 400-999/*"}}), archive,
       ResumedAnswer::unusable},
      {"no Content-Range", head(206, {}), archive, ResumedAnswer::unusable},
      {"another unit", head(206, {{"content-range", "items 400-999/1000"}}), archive, ResumedAnswer::unusable},
      {"signs and spaces", head(206, {{"content-range", "bytes +400-999/ 1000"}}), archive, ResumedAnswer::unusable},
      {"overflowing numbers", head(206, {{"content-range", "bytes 400-18446744073709551616/1000"}}), archive,
       ResumedAnswer::unusable},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_resumed_answer(c.answer, 400, c.asked), c.verdict) << c.name;
}

}  // namespace
}  // namespace quillory::bundle_manager
