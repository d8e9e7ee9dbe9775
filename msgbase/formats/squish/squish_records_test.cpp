/*
 * Checks that each Squish record type decodes from a hand-built byte image with every field at its
 * offset, and encodes back to the same bytes. It also checks the text-field helpers,
 * SwapDateHalves and SquishHash. ByteBuilder lays the fields out in order, Raw turns its string
 * into a record-sized buffer for Decode, and Encoded turns a record back into a string to compare
 * with the builder's.
 */
#include "msgbase/formats/squish/squish_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/byte_builder.h"

namespace quib {
namespace {

using testing::ByteBuilder;

// Copies at most kSize bytes into a zeroed buffer of kSize, so a builder that is too short or too
// long fails the size check without reading or writing out of bounds.
template <typename R>
std::vector<std::byte> Raw(const std::string& bytes) {
  EXPECT_EQ(bytes.size(), R::kSize);
  std::vector<std::byte> raw(R::kSize);
  std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), R::kSize));
  return raw;
}

// Encodes into a fresh kSize buffer and returns it as a string, so the test can compare the whole
// record byte for byte with what the builder wrote.
template <typename R>
std::string Encoded(const R& record) {
  std::vector<std::byte> raw(R::kSize);
  record.Encode(raw.data());
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

TEST(SquishRecordsTest, BaseHeaderFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  // The field sizes add up to 256: 2+2, five 4-byte counters, the 80-byte name, six 4-byte frame
  // offsets, two 2-byte fields and the 124 filler bytes. That total matches the length field.
  b.U16(256).U16(0xBEEF).U32(1834).U32(1835).U32(7).U32(9).U32(1835).Fixed("chainik", 80);
  b.U32(0x100).U32(0x345B6B).U32(0x500).U32(0x600).U32(0x345C00).U32(5000).U16(30).U16(28);
  // Filling all 124 reserved bytes with a non-zero value lets the check on reserved2[123] show
  // that the last byte survives both the decode and the encode.
  b.Fill(124, 0xA5);
  SquishBaseHeader h;
  h.Decode(Raw<SquishBaseHeader>(b.str()).data());
  EXPECT_EQ(h.length, 256);
  EXPECT_EQ(h.reserved1, 0xBEEF);
  EXPECT_EQ(h.numMsg, 1834u);
  EXPECT_EQ(h.highMsg, 1835u);
  EXPECT_EQ(h.skipMsg, 7u);
  EXPECT_EQ(h.highWater, 9u);
  EXPECT_EQ(h.nextUid, 1835u);
  EXPECT_EQ(std::string(h.baseName.data(), 7), "chainik");
  EXPECT_EQ(h.beginFrame, 0x100u);
  EXPECT_EQ(h.lastFrame, 0x345B6Bu);
  EXPECT_EQ(h.freeFrame, 0x500u);
  EXPECT_EQ(h.lastFreeFrame, 0x600u);
  EXPECT_EQ(h.endFrame, 0x345C00u);
  EXPECT_EQ(h.maxMsg, 5000u);
  EXPECT_EQ(h.keepDays, 30);
  EXPECT_EQ(h.frameHeaderSize, 28);
  EXPECT_EQ(static_cast<unsigned char>(h.reserved2[123]), 0xA5);
  EXPECT_EQ(Encoded(h), b.str());
}

TEST(SquishRecordsTest, FrameHeaderFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  // Six 4-byte fields and two 2-byte fields give 28 bytes, the frameHeaderSize the base header
  // above declares.
  b.U32(0xAFAE4453).U32(1617).U32(256).U32(1400).U32(1333).U32(117).U16(1).U16(0x1234);
  // Pins the byte order of U32: the lowest byte of the frame id comes first in the file.
  EXPECT_EQ(b.str().substr(0, 4), "SD\xAE\xAF");
  SquishFrameHeader f;
  f.Decode(Raw<SquishFrameHeader>(b.str()).data());
  EXPECT_EQ(f.id, kSquishFrameId);
  EXPECT_EQ(f.nextFrame, 1617u);
  EXPECT_EQ(f.prevFrame, 256u);
  EXPECT_EQ(f.frameLength, 1400u);
  EXPECT_EQ(f.msgLength, 1333u);
  EXPECT_EQ(f.clen, 117u);
  EXPECT_EQ(f.frameType, kSquishFreeFrame);
  EXPECT_EQ(f.reserved, 0x1234);
  EXPECT_EQ(Encoded(f), b.str());
}

TEST(SquishRecordsTest, MessageHeaderFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  // A receiver name of 36 'T's fills its field with no NUL, so FieldText must stop at the field's
  // end.
  b.U32(0x00080101).Fixed("Denis Chernayev", 36).Fixed(std::string(36, 'T'), 36);
  b.Fixed("Subject", 72).U16(2).U16(5030).U16(830).U16(57).U16(2).U16(5020).U16(9696).U16(0);
  // The U16 0xFF88 is 65416, and read as signed it is 65416 - 65536 = -120, the utcOffset checked
  // below.
  b.U32(0x9E614093).U32(0xB0454093).U16(0xFF88).U32(11);
  for (std::uint32_t i = 1; i <= 9; ++i)
    b.U32(100 + i);
  // The umsgid lands at byte 214 of the header: 148 bytes of text fields, 16 of addresses, 8 of
  // dates, 2 of offset, 4 of replyTo and 36 of replies. The 20-byte date text then ends the
  // 238-byte header.
  b.U32(1).Fixed("19 Apr 12  19:51:02", 20);
  SquishMessageHeader h;
  h.Decode(Raw<SquishMessageHeader>(b.str()).data());
  EXPECT_EQ(h.attributes, 0x00080101u);
  EXPECT_EQ(SquishMessageHeader::FieldText(h.from), "Denis Chernayev");
  EXPECT_EQ(SquishMessageHeader::FieldText(h.to), std::string(36, 'T'));
  EXPECT_EQ(SquishMessageHeader::FieldText(h.subject), "Subject");
  EXPECT_EQ(h.origin.zone, 2);
  EXPECT_EQ(h.origin.net, 5030);
  EXPECT_EQ(h.origin.node, 830);
  EXPECT_EQ(h.origin.point, 57);
  EXPECT_EQ(h.dest.net, 5020);
  EXPECT_EQ(h.dest.node, 9696);
  EXPECT_EQ(h.dateWritten, 0x9E614093u);
  EXPECT_EQ(h.dateArrived, 0xB0454093u);
  EXPECT_EQ(h.utcOffset, -120);
  EXPECT_EQ(h.replyTo, 11u);
  EXPECT_EQ(h.replies[0], 101u);
  EXPECT_EQ(h.replies[8], 109u);
  EXPECT_EQ(h.umsgid, 1u);
  EXPECT_EQ(SquishMessageHeader::FieldText(h.dateText), "19 Apr 12  19:51:02");
  EXPECT_EQ(Encoded(h), b.str());
}

TEST(SquishRecordsTest, IndexRecordFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  // Three 4-byte fields make the 12-byte index record.
  b.U32(256).U32(1).U32(0x70C08876);
  SquishIndexRecord r;
  r.Decode(Raw<SquishIndexRecord>(b.str()).data());
  EXPECT_EQ(r.frameOffset, 256u);
  EXPECT_EQ(r.umsgid, 1u);
  EXPECT_EQ(r.hash, 0x70C08876u);
  EXPECT_EQ(Encoded(r), b.str());
}

TEST(SquishRecordsTest, TextFieldsArePaddedWithNulsOrFilledWithout) {
  std::array<char, 6> field{};
  field.fill('x');
  // Shorter text is padded with NULs over the old 'x's, as the full six-byte comparison shows.
  SquishMessageHeader::SetFieldText(field, "abc");
  EXPECT_EQ(std::string(field.data(), field.size()), std::string("abc\0\0\0", 6));
  EXPECT_EQ(SquishMessageHeader::FieldText(field), "abc");
  // Longer text is cut to the field's six bytes with no terminator, and FieldText still returns
  // those six bytes.
  SquishMessageHeader::SetFieldText(field, "abcdefgh");
  EXPECT_EQ(std::string(field.data(), field.size()), "abcdef");
  EXPECT_EQ(SquishMessageHeader::FieldText(field), "abcdef");
}

TEST(SquishRecordsTest, DateHalvesAreExchanged) {
  // Stored: date word 0x4093 (19 Apr 2012) first, time word 0x9E61 second.
  EXPECT_EQ(SwapDateHalves(0x9E614093), 0x40939E61u);
  // Exchanging the halves twice gives the value back.
  EXPECT_EQ(SwapDateHalves(SwapDateHalves(0x12345678)), 0x12345678u);
}

// The expected values of the long names are the hashes in the index of the
// real area in the shared samples (records 1, 15 and 113), written there by
// the hpt tosser.
TEST(SquishHashTest, HashesNamesAsSquishSoftwareDoes) {
  struct Case {
    const char* name;
    std::uint32_t hash;
  };
  // "abc" and "ABC" hash alike, so ASCII letters are folded, while single bytes of 0x80 and above
  // hash to themselves. The empty name hashes to 0.
  const Case kCases[] = {
      {"", 0},
      {"abc", 0x6783},
      {"ABC", 0x6783},
      {"All", 0x682C},
      {"Kostya Pakhomov", 0x70C08876},
      // Code page 866 capitals are not lowered: only ASCII letters are.
      {"\x80", 0x80},
      {"\xA0", 0xA0},
      {"H\xA8\xAA\xAE\xAB\xA0\xA9 \x91\xA8\xAC\xAE\xAD\xAE\xA2", 0x40C910C2},
      {"\x8D\xA8\xAA\xAE\xAB\xA0\xA9 \x91\xA8\xAC\xAE\xAD\xAE\xA2", 0x40C8D0C2},
  };
  for (const Case& c : kCases) {
    // Streams the name so that a failing case says which input it was.
    EXPECT_EQ(SquishHash(c.name), c.hash) << c.name;
  }
}

}  // namespace
}  // namespace quib
