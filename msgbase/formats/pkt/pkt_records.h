// On-disk records of a FidoNet type 2 packet (with the zone and point fields
// of the extended type 2 header).
//
// File layout: a 58-byte packet header, the packed messages one after the
// other, and a two-byte end mark 0x00 0x00. All numbers are unsigned 16-bit
// little-endian.
//
// Packet header (PktHeader, 58 bytes):
//   offset size  field
//    0      2    origin node
//    2      2    destination node
//    4      2    year (full year, such as 2000)
//    6      2    month, 0 to 11
//    8      2    day, 1 to 31
//   10      2    hour
//   12      2    minute
//   14      2    second
//   16      2    baud
//   18      2    packet type, 2
//   20      2    origin net
//   22      2    destination net
//   24      1    product code, low byte
//   25      1    major revision
//   26      8    password, NUL-padded
//   34      2    origin zone, first copy (written, never read)
//   36      2    destination zone, first copy (written, never read)
//   38      2    auxiliary net
//   40      2    capability word, byte-swapped copy
//   42      1    product code, high byte
//   43      1    minor revision
//   44      2    capability word
//   46      2    origin zone
//   48      2    destination zone
//   50      2    origin point
//   52      2    destination point
//   54      4    product-specific data
//
// The header is read and written together with the word at offset 58: the
// type word 2 of the first message, or the end mark 0 of an empty packet.
// Those 60 bytes are the header block (PktHeaderBlock).
//
// Packed message (follows the previous message directly):
//   offset size    field
//    0      2      message type, 2
//    2     32      PktMessageHeader:
//                    0  2  origin node
//                    2  2  destination node
//                    4  2  origin net
//                    6  2  destination net
//                    8  2  attribute word
//                   10  2  cost
//                   12 20  date and time text, NUL-terminated
//   34     varies  to-name, NUL-terminated
//          varies  from-name, NUL-terminated
//          varies  subject, NUL-terminated
//          varies  message text, NUL-terminated; its first line may be
//                  "AREA:" followed by the echo area tag
//
// After the last message's NUL come the two zero bytes of the end mark. So
// NUL 0x02 0x00 ends one message and starts the next, and NUL 0x00 0x00 ends
// the last one.
#ifndef KIP_MSGBASE_FORMATS_PKT_PKT_RECORDS_H_
#define KIP_MSGBASE_FORMATS_PKT_PKT_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quib {

// The type word of a packet header and of every packed message.
inline constexpr std::uint16_t kPktType = 2;
// Offset of the packet type word inside the packet header.
inline constexpr std::int32_t kPktTypeOffset = 18;
// Size of a message's fixed part: type word and PktMessageHeader.
inline constexpr std::int32_t kPktMessageFixedSize = 34;

struct PktHeader {
  static constexpr std::size_t kSize = 58;
  static constexpr std::size_t kPasswordSize = 8;

  std::uint16_t origNode = 0;
  std::uint16_t destNode = 0;
  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 0 = January
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packetType = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint8_t productCodeLow = 0;
  std::uint8_t majorRevision = 0;
  std::array<char, kPasswordSize> password = {};  // NUL-padded, no terminator when full
  std::uint16_t origZoneCopy = 0;                 // offset 34
  std::uint16_t destZoneCopy = 0;                 // offset 36
  std::uint16_t auxNet = 0;
  std::uint16_t capabilitySwapped = 0;
  std::uint8_t productCodeHigh = 0;
  std::uint8_t minorRevision = 0;
  std::uint16_t capability = 0;
  std::uint16_t origZone = 0;  // offset 46
  std::uint16_t destZone = 0;  // offset 48
  std::uint16_t origPoint = 0;
  std::uint16_t destPoint = 0;
  std::array<std::byte, 4> productData = {};

  // in: kSize bytes.
  static PktHeader Decode(const std::byte* in);
  // out: room for kSize bytes.
  void Encode(std::byte* out) const;

  friend bool operator==(const PktHeader&, const PktHeader&) = default;
};

// The packet header and the word behind it.
struct PktHeaderBlock {
  static constexpr std::size_t kSize = PktHeader::kSize + 2;

  PktHeader header;
  std::uint16_t nextWord = 0;  // kPktType when a message follows, 0 for the end mark

  static PktHeaderBlock Decode(const std::byte* in);
  void Encode(std::byte* out) const;

  friend bool operator==(const PktHeaderBlock&, const PktHeaderBlock&) = default;
};

// The fixed part of a packed message behind its type word.
struct PktMessageHeader {
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kDateSize = 20;

  std::uint16_t origNode = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint16_t attr = 0;
  std::uint16_t cost = 0;
  std::array<char, kDateSize> dateText = {};  // NUL-terminated when shorter than 20

  static PktMessageHeader Decode(const std::byte* in);
  void Encode(std::byte* out) const;

  friend bool operator==(const PktMessageHeader&, const PktMessageHeader&) = default;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_PKT_PKT_RECORDS_H_
