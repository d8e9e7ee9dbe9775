/*
 * Checks every JAM record the same way: bytes are built with ByteBuilder, decoded, checked field
 * by field and encoded again, and the result must match the input exactly. This proves both the
 * offsets and the round trip. Further tests cover the Recognised truth table, the Fresh header and
 * the ASCII-only case folding of JamCrc.
 */
#include "msgbase/formats/jam/jam_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "testing/byte_builder.h"

namespace quib {
namespace {

using testing::ByteBuilder;

// Decode reads kSize bytes from here, so each string passed in must be at least that long.
const std::byte* Raw(const std::string& bytes) {
  return reinterpret_cast<const std::byte*>(bytes.data());
}

template <typename Record>
std::string EncodeToString(const Record& record) {
  // The array is zeroed and sized exactly kSize, so the returned string is the full on-disk image
  // of the record.
  std::array<std::byte, Record::kSize> raw{};
  record.Encode(raw.data());
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

TEST(JamRecordsTest, BaseHeaderFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  b.Bytes(std::string_view("JAM\0", 4)).U32(0x11223344).U32(5).U32(3).U32(0xFFFFFFFF).U32(1);
  // The 24 bytes before it plus 999 filler bytes and this byte make 1000 reserved bytes; the
  // ASSERT confirms the total of 1024.
  b.Fill(999).U8(0x7E);  // the last reserved byte
  ASSERT_EQ(b.size(), JamBaseHeader::kSize);
  const JamBaseHeader h = JamBaseHeader::Decode(Raw(b.str()));
  EXPECT_EQ(h.signature, kJamSignature);
  EXPECT_EQ(h.dateCreated, 0x11223344u);
  EXPECT_EQ(h.modCounter, 5u);
  EXPECT_EQ(h.activeMsgs, 3u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.baseMsgNum, 1u);
  EXPECT_EQ(h.reserved[999], 0x7E);
  EXPECT_EQ(EncodeToString(h), b.str());
}

TEST(JamRecordsTest, MessageHeaderFieldsSitAtTheirOffsets) {
  ByteBuilder b;
  b.Bytes("JAM").U8(0).U16(1).U16(0xBEEF);
  // subfieldLen through cost: seventeen distinct words, 8 to 72.
  for (std::uint32_t i = 0; i < 17; ++i) {
    // Word i is 0x01000000 × (i + 1) + (8 + 4i): its low byte is its own offset and its high byte
    // is unique. For example, subfieldLen is 0x01000008 and cost at offset 72 is 0x11000048, so a
    // field read from a wrong offset mismatches.
    b.U32(0x01000000U * (i + 1) + 8 + 4 * i);
  }
  ASSERT_EQ(b.size(), JamMessageHeader::kSize);
  const JamMessageHeader h = JamMessageHeader::Decode(Raw(b.str()));
  // Inverts the loop: offset 72 gives (72 − 8) / 4 + 1 = 17, which is 0x11000048.
  const auto word = [](std::uint32_t offset) {
    return 0x01000000U * ((offset - 8) / 4 + 1) + offset;
  };
  EXPECT_EQ(h.signature, kJamSignature);
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reservedWord, 0xBEEF);
  EXPECT_EQ(h.subfieldLen, word(8));
  EXPECT_EQ(h.timesRead, word(12));
  EXPECT_EQ(h.msgIdCrc, word(16));
  EXPECT_EQ(h.replyCrc, word(20));
  EXPECT_EQ(h.replyTo, word(24));
  EXPECT_EQ(h.reply1st, word(28));
  EXPECT_EQ(h.replyNext, word(32));
  EXPECT_EQ(h.dateWritten, word(36));
  EXPECT_EQ(h.dateReceived, word(40));
  EXPECT_EQ(h.dateProcessed, word(44));
  EXPECT_EQ(h.msgNum, word(48));
  EXPECT_EQ(h.attribute, word(52));
  EXPECT_EQ(h.attribute2, word(56));
  EXPECT_EQ(h.txtOffset, word(60));
  EXPECT_EQ(h.txtLen, word(64));
  EXPECT_EQ(h.passwordCrc, word(68));
  EXPECT_EQ(h.cost, word(72));
  EXPECT_EQ(EncodeToString(h), b.str());
}

TEST(JamRecordsTest, SubfieldHeadAndIndexRecord) {
  ByteBuilder sub;
  // The dataLen with its top bit set must come back unchanged; Decode and Encode do not interpret
  // it.
  sub.U16(2001).U16(7).U32(0x80000010);
  const JamSubfieldHead head = JamSubfieldHead::Decode(Raw(sub.str()));
  EXPECT_EQ(head.loId, 2001);
  EXPECT_EQ(head.hiId, 7);
  EXPECT_EQ(head.dataLen, 0x80000010u);
  EXPECT_EQ(EncodeToString(head), sub.str());

  ByteBuilder index;
  index.U32(0xCADBBE3D).U32(1024);
  const JamIndexRecord record = JamIndexRecord::Decode(Raw(index.str()));
  EXPECT_EQ(record.toCrc, 0xCADBBE3Du);
  EXPECT_EQ(record.hdrOffset, 1024u);
  EXPECT_EQ(EncodeToString(record), index.str());
}

TEST(JamRecordsTest, SignatureOrRevisionIsEnoughToRecogniseAHeader) {
  struct Case {
    std::array<char, 4> signature;
    std::uint16_t revision;
    bool recognised;
  };
  // A case is false only when the signature is wrong and the revision is not 1. A signature
  // differing only in its fourth byte already counts as wrong.
  const Case kCases[] = {
      {kJamSignature, 1, true},         {kJamSignature, 2, true},
      {{'X', 'A', 'M', '\0'}, 1, true}, {{'X', 'A', 'M', '\0'}, 2, false},
      {{'J', 'A', 'M', ' '}, 0, false},
  };
  for (const Case& c : kCases) {
    JamMessageHeader h;
    h.signature = c.signature;
    h.revision = c.revision;
    EXPECT_EQ(h.Recognised(), c.recognised) << std::string(c.signature.data(), 4) << c.revision;
  }
}

TEST(JamRecordsTest, FreshHeaderHasSignatureRevisionAndNoPassword) {
  const JamMessageHeader h = JamMessageHeader::Fresh();
  JamMessageHeader expected;
  expected.signature = kJamSignature;
  expected.revision = 1;
  expected.passwordCrc = 0xFFFFFFFF;
  // Comparing encoded bytes covers every field at once.
  EXPECT_EQ(EncodeToString(h), EncodeToString(expected));
}

TEST(JamRecordsTest, JamCrcFoldsAsciiCapitalsOnly) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  const Case kCases[] = {
      {"", 0xFFFFFFFF},
      {"abc", 0xCADBBE3D},
      {"ABC", 0xCADBBE3D},
      {"Sysop", 0x754FADB6},
      {"sysop", 0x754FADB6},
      // Code page 866 capital and small A: bytes above 0x7F are not folded.
      {"\x80", 0xC0459352},
      {"\xA0", 0xFB2BB39A},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(JamCrc(c.text), c.crc) << c.text;
  }
}

}  // namespace
}  // namespace quib
