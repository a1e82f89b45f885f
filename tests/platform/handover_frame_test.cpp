/*
 * Encodes one message, feeds the frame to a reader in pieces of several sizes and expects the same
 * message back.
 */
#include "platform/handover_frame.h"

#include <string>

#include <gtest/gtest.h>

namespace quillory::platform {
namespace {

TEST(HandoverFrame, RoundTripsInAnyChunking) {
  // The explicit 19 keeps the final NUL, which conversion from a plain literal would drop.
  const HandoverMessage message{.tag = 1542, .payload = std::string("/home/u|quillory|a\0", 19)};
  const std::string frame = encode_handover_frame(message);
  ASSERT_EQ(frame.size(), 8u + 19u);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x06\x06\x00\x00\x13\x00\x00\x00", 8));  // 1542 and 19, little endian

  // Chunks of 1 and 3 cut through the header's two numbers; 8 ends exactly behind it.
  for (std::size_t chunk : {1u, 3u, 8u, 100u}) {
    HandoverFrameReader reader;
    for (std::size_t at = 0; at < frame.size(); at += chunk) reader.feed(frame.substr(at, chunk));
    ASSERT_EQ(reader.state(), HandoverFrameReader::State::complete) << chunk;
    EXPECT_EQ(reader.message(), message);
  }

  HandoverFrameReader huge;
  // The announced length is refused from the header alone.
  EXPECT_EQ(huge.feed(std::string("\x06\x06\x00\x00\xff\xff\xff\xff", 8)), HandoverFrameReader::State::too_large);
}

}  // namespace
}  // namespace quillory::platform
