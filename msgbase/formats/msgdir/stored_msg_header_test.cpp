/*
 * Tests StoredMsgHeader's byte layout and its string-field helpers. A header image with a distinct
 * value in every field must decode to those values and encode back to the same bytes. Each string
 * field filled to its full width must read whole. SetFieldText's NUL and cut rules are checked on
 * an 8-byte field, and FieldText must ignore bytes behind a NUL.
 */
#include "msgbase/formats/msgdir/stored_msg_header.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testing/byte_builder.h"

namespace quib {
namespace {

using testing::ByteBuilder;

// The pointer is valid only while s's bytes live, so callers keep the string alive until Decode
// returns.
const std::byte* BytesOf(std::string_view s) {
  return reinterpret_cast<const std::byte*>(s.data());
}

// A header image with a distinct value in every field, so that a field read
// from or written to the wrong offset shows.
std::string SampleImage() {
  ByteBuilder b;
  b.Fixed("Sender", 36).Fixed("Receiver", 36).Fixed("Subject line", 72);
  b.Fixed("14 Nov 23  22:13:20", 20);
  // Each word has distinct high and low bytes, so a swapped byte order shows as a wrong value.
  b.U16(0x0102).U16(0x0304).U16(0x0506).U16(0x0708).U16(0x090A).U16(0x0B0C);
  b.Bytes("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7");
  // 0x8113 and 0xFFFE have the top bit set, so a word read as signed would show.
  b.U16(0x1112).U16(0x8113).U16(0xFFFE);
  return b.str();
}

TEST(StoredMsgHeaderTest, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
  const std::string image = SampleImage();
  ASSERT_EQ(image.size(), StoredMsgHeader::kSize);
  StoredMsgHeader h;
  h.Decode(BytesOf(image));

  EXPECT_EQ(StoredMsgHeader::FieldText(h.fromUserName), "Sender");
  EXPECT_EQ(StoredMsgHeader::FieldText(h.toUserName), "Receiver");
  EXPECT_EQ(StoredMsgHeader::FieldText(h.subject), "Subject line");
  EXPECT_EQ(StoredMsgHeader::FieldText(h.dateTime), "14 Nov 23  22:13:20");
  EXPECT_EQ(h.timesRead, 0x0102);
  EXPECT_EQ(h.destNode, 0x0304);
  EXPECT_EQ(h.origNode, 0x0506);
  EXPECT_EQ(h.cost, 0x0708);
  EXPECT_EQ(h.origNet, 0x090A);
  EXPECT_EQ(h.destNet, 0x0B0C);
  EXPECT_EQ(h.fill[0], 0xA0);
  EXPECT_EQ(h.fill[7], 0xA7);
  EXPECT_EQ(h.replyTo, 0x1112);
  EXPECT_EQ(h.attribute, 0x8113);
  EXPECT_EQ(h.nextReply, 0xFFFE);

  std::array<std::byte, StoredMsgHeader::kSize> out{};
  // Every byte starts as 0x55, so a byte that Encode fails to write differs from the image.
  out.fill(std::byte{0x55});
  h.Encode(out.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), image);
}

TEST(StoredMsgHeaderTest, StringFieldsWithoutNulReadWhole) {
  using H = StoredMsgHeader;
  struct Case {
    std::size_t offset;
    std::size_t width;
    std::string_view (*text)(const H&);
  };
  const Case kCases[] = {
      {0, 36, [](const H& h) { return H::FieldText(h.fromUserName); }},
      {36, 36, [](const H& h) { return H::FieldText(h.toUserName); }},
      {72, 72, [](const H& h) { return H::FieldText(h.subject); }},
      {144, 20, [](const H& h) { return H::FieldText(h.dateTime); }},
  };
  for (const Case& c : kCases) {
    std::string full;
    for (std::size_t i = 0; i < c.width; ++i) {
      // The letters cycle A to Z, so no byte is NUL and the field holds no terminator.
      full += static_cast<char>('A' + i % 26);
    }
    ByteBuilder b;
    b.Fill(H::kSize);
    b.PutBytesAt(c.offset, full);
    // A byte right behind the field must not leak into it.
    b.PutBytesAt(c.offset + c.width, "Z");
    H h;
    h.Decode(BytesOf(b.view()));
    EXPECT_EQ(c.text(h), full) << "field at offset " << c.offset;
  }
}

TEST(StoredMsgHeaderTest, SetFieldTextEndsShortTextWithOneNulAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string expected;  // the whole 8-byte field afterwards
  };
  const Case kCases[] = {
      {"", std::string("\0xxxxxxx", 8)},
      {"abc", std::string("abc\0xxxx", 8)},
      {"abcdefg", std::string("abcdefg\0", 8)},
      {"abcdefgh", "abcdefgh"},    // fills the field: no NUL
      {"abcdefghij", "abcdefgh"},  // cut at the field's width
  };
  for (const Case& c : kCases) {
    std::array<char, 8> field{};
    field.fill('x');
    StoredMsgHeader::SetFieldText(field, c.text);
    EXPECT_EQ(std::string(field.data(), field.size()), c.expected) << c.text;
    // For a field without NUL, find gives npos and substr keeps the whole expected text.
    EXPECT_EQ(StoredMsgHeader::FieldText(field), c.expected.substr(0, c.expected.find('\0')));
  }
}

TEST(StoredMsgHeaderTest, FieldTextStopsAtTheFirstNulAndIgnoresGarbageBehindIt) {
  // Written by software that leaves stack bytes behind the NUL.
  std::array<char, 36> field{};
  // The explicit length 14 keeps the embedded NUL and the bytes behind it; a view built from the
  // bare literal would stop at the NUL.
  const std::string_view written("Test User\0\xA1\x04\xFD\x7F", 14);
  std::copy(written.begin(), written.end(), field.begin());
  EXPECT_EQ(StoredMsgHeader::FieldText(field), "Test User");
}

}  // namespace
}  // namespace quib
