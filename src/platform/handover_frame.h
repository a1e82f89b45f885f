#pragma once
// The wire form of a hand-over from a second instance to the running one: the tag (u32, little endian),
// the payload length (u32, little endian), then the payload bytes. The receiver answers one byte, 1.
// A start of another version of Quillory may be on the other end: keep the frame as it is.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillory::platform {

struct HandoverMessage {
  std::uint32_t tag = 0;
  std::string payload;

  bool operator==(const HandoverMessage&) const = default;
};

inline constexpr char kHandoverAck = 1;

// A peer may send a whole command line, but never more than this; longer frames are dropped unread.
inline constexpr std::uint32_t kMaxHandoverPayload = 16u << 20;

std::string encode_handover_frame(const HandoverMessage& message);

// Collects one frame from the bytes as they arrive.
class HandoverFrameReader {
 public:
  enum class State { incomplete, complete, too_large };

  // Takes more bytes; bytes past the end of the frame are ignored.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // Valid once complete.
  const HandoverMessage& message() const { return message_; }

 private:
  std::string header_;
  std::uint32_t length_ = 0;
  HandoverMessage message_;
  State state_ = State::incomplete;
};

}  // namespace quillory::platform
