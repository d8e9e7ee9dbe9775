// Builders of Squish base bytes for tests and fuzz seeds: a data file and an
// index file assembled byte by byte from the layout (not through the
// library's record encoders), so that tests check the base against bytes it
// did not write itself, and small readers of those bytes for checking what
// the base wrote.
#ifndef KIP_TESTING_SQUISH_BUILDER_H_
#define KIP_TESTING_SQUISH_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_builder.h"

namespace quib::testing {

// One message of a fixture base.
struct SquishMessage {
  std::string from = "Sysop";
  std::string to = "All";
  std::string subject = "Test";
  std::string dateText = "05 Mar 99  14:02:33";
  // As stored: DOS date word in the low half, time word in the high half.
  std::uint32_t dateWritten = 0;
  std::uint32_t attributes = 0;
  std::uint16_t origZone = 2, origNet = 5020, origNode = 100, origPoint = 0;
  std::uint16_t destZone = 2, destNet = 5020, destNode = 200, destPoint = 0;
  std::uint32_t umsgid = 0;  // 0: its number in the base
  // The control information and the text without their closing NULs.
  std::string control = "\x01MSGID: 2:5020/100 12345678";
  std::string text = "Hello\r--- test\r * Origin: Fixture (2:5020/100)\r";
  // Whether each is closed by a NUL counted in its length; the hpt tosser
  // writes both without.
  bool closed = true;
  // Frame offset; 0 puts the frame right behind the previous one.
  std::uint32_t at = 0;
};

struct SquishFiles {
  std::string data;   // the .sqd bytes
  std::string index;  // the .sqi bytes
};

// A sound base of the messages in order: message frames linked into the
// message chain, the index listing them (hash 0), the base header as a
// writer leaves it (numMsg and highMsg the count, nextUid count + 1,
// highWater 0, endFrame the file size). Gaps before frames placed with at
// are zero bytes that belong to no frame.
SquishFiles BuildSquishBase(const std::vector<SquishMessage>& messages);

// The 256-byte base header of an empty base as Create writes it.
std::string EmptySquishHeader();

// Offsets of base header fields and of frame header fields (from the
// frame's start), for tests that read or damage them.
namespace squish {
inline constexpr std::size_t kNumMsg = 4;
inline constexpr std::size_t kHighMsg = 8;
inline constexpr std::size_t kHighWater = 16;
inline constexpr std::size_t kNextUid = 20;
inline constexpr std::size_t kBeginFrame = 104;
inline constexpr std::size_t kLastFrame = 108;
inline constexpr std::size_t kFreeFrame = 112;
inline constexpr std::size_t kLastFreeFrame = 116;
inline constexpr std::size_t kEndFrame = 120;
inline constexpr std::size_t kFrameHeaderSize = 130;
inline constexpr std::size_t kFrameId = 0;
inline constexpr std::size_t kNextFrame = 4;
inline constexpr std::size_t kPrevFrame = 8;
inline constexpr std::size_t kFrameLength = 12;
inline constexpr std::size_t kMsgLength = 16;
inline constexpr std::size_t kClen = 20;
inline constexpr std::size_t kFrameType = 24;
// The message header behind the 28-byte frame header.
inline constexpr std::size_t kMessageHeader = 28;
inline constexpr std::size_t kAttributes = kMessageHeader + 0;
inline constexpr std::size_t kFrom = kMessageHeader + 4;
inline constexpr std::size_t kUmsgid = kMessageHeader + 214;
inline constexpr std::size_t kControl = kMessageHeader + 238;
}  // namespace squish

}  // namespace quib::testing

#endif  // KIP_TESTING_SQUISH_BUILDER_H_
