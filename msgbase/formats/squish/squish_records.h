// Squish base layout.
//
// A Squish base P is two files: the data file P.sqd and the index file
// P.sqi (a last-read file P.sql belongs to the format too; this library never
// opens it). Every number is little-endian; offsets are byte offsets in the
// data file, and the offset 0 stands for "no frame".
//
// Data file: a base header, then frames back to back. Each frame is a frame
// header and a body of frameLength bytes. A message frame's body is a message
// header, the control information (clen bytes) and the message text; a
// deleted message's frame stays where it is, marked free, in the free chain.
//
//   base header (256 bytes)
//   offset  width  field            notes
//   ------  -----  ---------------  ------------------------------------------
//        0      2  length           256
//        2      2  reserved
//        4      4  numMsg           number of messages (the counted index records)
//        8      4  highMsg          kept equal to numMsg
//       12      4  skipMsg
//       16      4  highWater        high-water mark
//       20      4  nextUid          umsgid of the next message appended
//       24     80  baseName
//      104      4  beginFrame       first frame of the message chain
//      108      4  lastFrame        last frame of the message chain
//      112      4  freeFrame        first frame of the free chain, or 0
//      116      4  lastFreeFrame    last frame of the free chain, or 0
//      120      4  endFrame         where the next frame goes: the file size
//      124      4  maxMsg
//      128      2  keepDays
//      130      2  frameHeaderSize  28
//      132    124  reserved
//
//   frame header (28 bytes)
//        0      4  id               0xAFAE4453 ("SD" 0xAE 0xAF)
//        4      4  nextFrame        next frame of its chain, or 0
//        8      4  prevFrame        previous frame of its chain, or 0
//       12      4  frameLength      bytes of the body
//       16      4  msgLength        bytes used: 238 + clen + text, <= frameLength
//       20      4  clen             bytes of control information, closing NUL included
//       24      2  frameType        0 message, 1 free
//       26      2  reserved
//
//   message header (238 bytes); text fields end with a NUL unless full
//        0      4  attributes       attribute bits; 0x00080000 means read
//        4     36  from
//       40     36  to
//       76     72  subject
//      148      8  origin address   zone, net, node, point (4 x u16)
//      156      8  dest address     zone, net, node, point (4 x u16)
//      164      4  dateWritten      DOS date word, then DOS time word
//      168      4  dateArrived      DOS date word, then DOS time word
//      172      2  utcOffset        signed
//      174      4  replyTo
//      178     36  replies          9 x u32
//      214      4  umsgid
//      218     20  date text        FTS-0001 "DD Mon YY  HH:MM:SS"
//
//   control information: kludge lines, each starting with 0x01, with no line
//   ends between them, closed by one NUL.
//   message text: lines ended by CR, closed by one NUL.
//
// Index file: one 12-byte record per message, in message order; message n
// is the record at (n - 1) * 12. Behind the numMsg counted records the file
// may hold spare records (frame offset 0, umsgid and hash 0xFFFFFFFF) that
// other Squish software leaves when it deletes a message; the next message
// appended takes the first of them.
//        0      4  frameOffset      the message's frame
//        4      4  umsgid           the message's unique number
//        8      4  hash             SquishHash of the receiver name
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_RECORDS_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_RECORDS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quib {

// The frame id that starts every frame header.
inline constexpr std::uint32_t kSquishFrameId = 0xAFAE4453;
// Values of SquishFrameHeader::frameType.
inline constexpr std::uint16_t kSquishMessageFrame = 0;
inline constexpr std::uint16_t kSquishFreeFrame = 1;
// The attribute bit of a message that was read.
inline constexpr std::uint32_t kSquishAttrRead = 0x00080000;

struct SquishBaseHeader {
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kBaseNameSize = 80;
  static constexpr std::size_t kReservedSize = 124;

  std::uint16_t length = 0;
  std::uint16_t reserved1 = 0;
  std::uint32_t numMsg = 0;
  std::uint32_t highMsg = 0;
  std::uint32_t skipMsg = 0;
  std::uint32_t highWater = 0;
  std::uint32_t nextUid = 0;
  std::array<char, kBaseNameSize> baseName{};
  std::uint32_t beginFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t freeFrame = 0;
  std::uint32_t lastFreeFrame = 0;
  std::uint32_t endFrame = 0;
  std::uint32_t maxMsg = 0;
  std::uint16_t keepDays = 0;
  std::uint16_t frameHeaderSize = 0;
  std::array<char, kReservedSize> reserved2{};

  // Reads all fields from kSize bytes at src.
  void Decode(const std::byte* src);
  // Writes all fields as kSize bytes to dst.
  void Encode(std::byte* dst) const;
};

struct SquishFrameHeader {
  static constexpr std::size_t kSize = 28;

  std::uint32_t id = 0;
  std::uint32_t nextFrame = 0;
  std::uint32_t prevFrame = 0;
  std::uint32_t frameLength = 0;
  std::uint32_t msgLength = 0;
  std::uint32_t clen = 0;
  std::uint16_t frameType = 0;
  std::uint16_t reserved = 0;

  void Decode(const std::byte* src);
  void Encode(std::byte* dst) const;
};

struct SquishMessageHeader {
  static constexpr std::size_t kSize = 238;
  static constexpr std::size_t kFromSize = 36;
  static constexpr std::size_t kToSize = 36;
  static constexpr std::size_t kSubjectSize = 72;
  static constexpr std::size_t kDateTextSize = 20;
  static constexpr std::size_t kReplyCount = 9;

  // zone, net, node, point.
  struct Address {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
  };

  std::uint32_t attributes = 0;
  std::array<char, kFromSize> from{};
  std::array<char, kToSize> to{};
  std::array<char, kSubjectSize> subject{};
  Address origin;
  Address dest;
  // As stored: the DOS date word in the low half, the time word in the high
  // half (the record keeps them the other way round, SwapDateHalves).
  std::uint32_t dateWritten = 0;
  std::uint32_t dateArrived = 0;
  std::int16_t utcOffset = 0;
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kReplyCount> replies{};
  std::uint32_t umsgid = 0;
  std::array<char, kDateTextSize> dateText{};

  void Decode(const std::byte* src);
  void Encode(std::byte* dst) const;

  // The text of a text field: its bytes up to the first NUL, or all of them.
  template <std::size_t N>
  static std::string_view FieldText(const std::array<char, N>& field) {
    const std::string_view all(field.data(), N);
    return all.substr(0, all.find('\0'));
  }
  // Fills a text field with text (cut to N bytes) and NULs behind it: a text
  // that fills the field has no NUL.
  template <std::size_t N>
  static void SetFieldText(std::array<char, N>& field, std::string_view text) {
    const std::size_t n = std::min(text.size(), N);
    std::copy_n(text.data(), n, field.data());
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), '\0');
  }
};

struct SquishIndexRecord {
  static constexpr std::size_t kSize = 12;

  std::uint32_t frameOffset = 0;
  std::uint32_t umsgid = 0;
  std::uint32_t hash = 0;

  void Decode(const std::byte* src);
  void Encode(std::byte* dst) const;

  // The spare record that other Squish software leaves behind the counted
  // ones when it deletes a message: frame offset 0, umsgid and hash all
  // ones. Records beyond num msg are spares; they are no messages.
  static SquishIndexRecord Spare() { return {0, 0xFFFFFFFFU, 0xFFFFFFFFU}; }
  [[nodiscard]] bool IsSpare() const {
    return frameOffset == 0 && umsgid == 0xFFFFFFFFU && hash == 0xFFFFFFFFU;
  }
};

// A packed date-time with its two 16-bit halves exchanged: the stored
// (date word first) and the record's (time word first) form of each other.
constexpr std::uint32_t SwapDateHalves(std::uint32_t value) {
  return (value << 16U) | (value >> 16U);
}

// The index hash of a receiver name: each byte, its ASCII letters lowered,
// folded in as hash = (hash << 4) + byte; whenever the top nibble g is set,
// hash |= g >> 24. The result has its top bit cleared. "" gives 0, "abc" and
// "ABC" 0x6783, "All" 0x682C. Code page 866 capitals are taken as they are,
// as the Squish tossers and libraries that write the bases in use do: the
// hash of a name is what they compute for it.
std::uint32_t SquishHash(std::string_view name);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_RECORDS_H_
