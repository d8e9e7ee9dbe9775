/*
 * Tests the packet record codecs against bytes built by hand. The checks cover each header field
 * decoding from its documented offset, words being little-endian on disk, and encode after decode
 * reproducing every byte. They also check that the header block's extra word and the message
 * header's date text land where expected. Inputs come from a byte builder and are viewed as
 * std::byte pointers.
 */
#include "msgbase/formats/pkt/pkt_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_builder.h"

namespace quib {
namespace {

using testing::ByteBuilder;

// Views the string's bytes for Decode. The string must outlive the pointer and hold at least the
// decoded size.
const std::byte* AsBytes(std::string_view s) {
  return reinterpret_cast<const std::byte*>(s.data());
}

std::string Bytes(const std::vector<std::byte>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Every field sits at its own offset: a header whose 16-bit fields hold their
// offsets decodes to exactly those values.
TEST(PktHeaderTest, DecodesEachFieldFromItsOffset) {
  ByteBuilder b;
  // Writes offsets 0 through 22 as twelve words, each holding its own offset, so a field decoded
  // from the wrong place shows a wrong value.
  for (std::uint16_t off = 0; off < 24; off += 2) {
    b.U16(off);
  }
  // Fills bytes 24 and 25, then the 8-byte password. Its 6 characters are NUL-padded to reach
  // offset 34.
  b.U8(0xA1).U8(0xA2).Fixed("secret", 8);
  for (std::uint16_t off = 34; off < 42; off += 2) {
    b.U16(off);
  }
  b.U8(0xB1).U8(0xB2);
  for (std::uint16_t off = 44; off < 54; off += 2) {
    b.U16(off);
  }
  // Product data at offsets 54 to 57. Being little-endian, byte 54 is 0x11 and byte 57 is 0x44.
  b.U32(0x44332211);
  ASSERT_EQ(b.size(), PktHeader::kSize);

  const PktHeader h = PktHeader::Decode(AsBytes(b));
  struct Case {
    const char* name;
    std::uint16_t value;
    std::uint16_t offset;
  };
  const Case kCases[] = {
      {"origNode", h.origNode, 0},
      {"destNode", h.destNode, 2},
      {"year", h.year, 4},
      {"month", h.month, 6},
      {"day", h.day, 8},
      {"hour", h.hour, 10},
      {"minute", h.minute, 12},
      {"second", h.second, 14},
      {"baud", h.baud, 16},
      {"packetType", h.packetType, 18},
      {"origNet", h.origNet, 20},
      {"destNet", h.destNet, 22},
      {"origZoneCopy", h.origZoneCopy, 34},
      {"destZoneCopy", h.destZoneCopy, 36},
      {"auxNet", h.auxNet, 38},
      {"capabilitySwapped", h.capabilitySwapped, 40},
      {"capability", h.capability, 44},
      {"origZone", h.origZone, 46},
      {"destZone", h.destZone, 48},
      {"origPoint", h.origPoint, 50},
      {"destPoint", h.destPoint, 52},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.value, c.offset) << c.name;
  }
  EXPECT_EQ(h.productCodeLow, 0xA1);
  EXPECT_EQ(h.majorRevision, 0xA2);
  EXPECT_EQ(h.productCodeHigh, 0xB1);
  EXPECT_EQ(h.minorRevision, 0xB2);
  // Compares all eight bytes, so the two padding NULs are checked too.
  EXPECT_EQ(std::string(h.password.data(), 8), std::string("secret\0\0", 8));
  EXPECT_EQ(h.productData[0], std::byte{0x11});
  EXPECT_EQ(h.productData[3], std::byte{0x44});
}

TEST(PktHeaderTest, LittleEndianOnDisk) {
  PktHeader h;
  h.origNode = 0x1234;
  h.destPoint = 0xABCD;
  std::vector<std::byte> out(PktHeader::kSize);
  h.Encode(out.data());
  // 0x1234 at offset 0 is stored low byte first, 0x34 then 0x12. destPoint at offset 52 is stored
  // the same way.
  EXPECT_EQ(out[0], std::byte{0x34});
  EXPECT_EQ(out[1], std::byte{0x12});
  EXPECT_EQ(out[52], std::byte{0xCD});
  EXPECT_EQ(out[53], std::byte{0xAB});
}

// Decode then Encode gives back any bytes unchanged, so carried fields survive
// a rewrite of the header.
TEST(PktRecordsTest, EncodeOfDecodeKeepsEveryByte) {
  std::string bytes;
  // The bytes run 0x80, 0x87, 0x8E and onward, wrapping past 0xFF. Within these 64 bytes none is
  // zero, and neighbouring bytes always differ.
  for (int i = 0; i < 64; ++i) {
    bytes.push_back(static_cast<char>(0x80 + i * 7));
  }

  std::vector<std::byte> out(64);
  PktHeader::Decode(AsBytes(bytes)).Encode(out.data());
  EXPECT_EQ(Bytes(out).substr(0, PktHeader::kSize), bytes.substr(0, PktHeader::kSize));

  // The 64 bytes cover the 60-byte block, so the word at offset 58 is round-tripped too.
  PktHeaderBlock::Decode(AsBytes(bytes)).Encode(out.data());
  EXPECT_EQ(Bytes(out).substr(0, PktHeaderBlock::kSize), bytes.substr(0, PktHeaderBlock::kSize));

  PktMessageHeader::Decode(AsBytes(bytes)).Encode(out.data());
  EXPECT_EQ(Bytes(out).substr(0, PktMessageHeader::kSize),
            bytes.substr(0, PktMessageHeader::kSize));
}

TEST(PktHeaderBlockTest, WordBehindTheHeaderIsAtOffset58) {
  ByteBuilder b;
  // Writes 58 filler bytes, then the type word at offset 58. The type is also written at offset
  // 18, so the decoded header itself has type 2.
  b.Fill(PktHeader::kSize).U16(kPktType);
  b.PutU16At(kPktTypeOffset, kPktType);
  const PktHeaderBlock block = PktHeaderBlock::Decode(AsBytes(b));
  EXPECT_EQ(block.header.packetType, kPktType);
  EXPECT_EQ(block.nextWord, kPktType);
}

TEST(PktMessageHeaderTest, DecodesFieldsAndDateText) {
  ByteBuilder b;
  b.U16(1).U16(2).U16(3).U16(4).U16(0x0181).U16(6).Fixed("05 Mar 99  14:02:33", 20);
  ASSERT_EQ(b.size(), PktMessageHeader::kSize);
  const PktMessageHeader h = PktMessageHeader::Decode(AsBytes(b));
  EXPECT_EQ(h.origNode, 1);
  EXPECT_EQ(h.destNode, 2);
  EXPECT_EQ(h.origNet, 3);
  EXPECT_EQ(h.destNet, 4);
  EXPECT_EQ(h.attr, 0x0181);
  EXPECT_EQ(h.cost, 6);
  EXPECT_EQ(std::string(h.dateText.data()), "05 Mar 99  14:02:33");
}

}  // namespace
}  // namespace quib
