// A hand-over from another process of the same user: the frame as it arrives on the socket, in pieces of
// any size, and the payload inside it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/instance_handover.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "platform/handover_frame.h"

using namespace quillory;
using quillory::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how the rest arrives: in pieces of that many bytes (0: all at once).
  const std::size_t piece = data[0];
  const auto bytes = fuzz::as_text(data + 1, size - 1);

  platform::HandoverFrameReader whole;
  whole.feed(bytes);
  platform::HandoverFrameReader pieces;
  for (std::size_t at = 0; at < bytes.size() && pieces.state() == platform::HandoverFrameReader::State::incomplete;
       at += piece == 0 ? bytes.size() : piece) {
    pieces.feed(bytes.substr(at, piece == 0 ? bytes.size() : piece));
  }
  require(whole.state() == pieces.state(), "the pieces a frame arrives in do not change what is read");
  if (whole.state() != platform::HandoverFrameReader::State::complete) return 0;
  require(whole.message() == pieces.message(), "the pieces a frame arrives in do not change the message");
  const std::string frame = platform::encode_handover_frame(whole.message());
  require(bytes.starts_with(frame), "a complete frame is exactly the bytes it was read from");

  const Handover handover = parse_handover_payload(whole.message().payload);
  const std::string payload = whole.message().payload;
  const std::string text = make_valid_utf8(std::string_view(payload).substr(0, payload.find('\0')));
  require(handover_payload(handover.cwd, handover.args) == text + '\0',
          "the pieces of a payload join back to its text");
  return 0;
}
