/*
 * Packs a message into one length-prefixed frame and rebuilds it from pieces of any size. The
 * reader gathers the 8 header bytes first, then payload up to the announced length; once it has
 * left State::incomplete, further bytes change nothing.
 */
#include "platform/handover_frame.h"

#include <algorithm>

namespace quillory::platform {
namespace {

constexpr std::size_t kHeaderSize = 8;

void put_u32_le(std::string& out, std::uint32_t value) {
  // Shifting makes the byte order independent of the machine: 0x0102 goes out as 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32_le(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

std::string encode_handover_frame(const HandoverMessage& message) {
  std::string out;
  out.reserve(kHeaderSize + message.payload.size());
  put_u32_le(out, message.tag);
  put_u32_le(out, static_cast<std::uint32_t>(message.payload.size()));
  out += message.payload;
  return out;
}

HandoverFrameReader::State HandoverFrameReader::feed(std::string_view bytes) {
  if (state_ != State::incomplete) return state_;
  if (header_.size() < kHeaderSize) {
    const std::size_t take = std::min(kHeaderSize - header_.size(), bytes.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < kHeaderSize) return state_;
    message_.tag = get_u32_le(header_);
    length_ = get_u32_le(std::string_view(header_).substr(4));
    // Checked before any payload is stored, so an announced length cannot make the buffer grow
    // past the limit.
    if (length_ > kMaxHandoverPayload) return state_ = State::too_large;
  }
  const std::size_t take = std::min<std::size_t>(length_ - message_.payload.size(), bytes.size());
  message_.payload.append(bytes.substr(0, take));
  // With a length of 0 the header alone completes the frame.
  if (message_.payload.size() == length_) state_ = State::complete;
  return state_;
}

}  // namespace quillory::platform
