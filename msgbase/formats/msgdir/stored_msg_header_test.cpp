#include "msgbase/formats/msgdir/stored_msg_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace quib {
namespace {

using Bytes = std::array<std::byte, StoredMsgHeader::kSize>;

void Put(Bytes& b, std::size_t offset, std::string_view text) {
  std::memcpy(b.data() + offset, text.data(), text.size());
}

void PutWord(Bytes& b, std::size_t offset, std::uint16_t value) {
  b[offset] = static_cast<std::byte>(value & 0xFF);
  b[offset + 1] = static_cast<std::byte>(value >> 8);
}

// A header image with a distinct value in every field, so that a field read
// from or written to the wrong offset shows.
Bytes SampleImage() {
  Bytes b{};
  Put(b, 0, "Sender");
  Put(b, 36, "Receiver");
  Put(b, 72, "Subject line");
  Put(b, 144, "14 Nov 23  22:13:20");
  const std::uint16_t words[] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C};
  for (std::size_t i = 0; i < 6; ++i) {
    PutWord(b, 164 + 2 * i, words[i]);
  }
  for (std::size_t i = 0; i < 8; ++i) {
    b[176 + i] = static_cast<std::byte>(0xA0 + i);
  }
  PutWord(b, 184, 0x1112);
  PutWord(b, 186, 0x8113);
  PutWord(b, 188, 0xFFFE);
  return b;
}

TEST(StoredMsgHeaderTest, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
  const Bytes image = SampleImage();
  StoredMsgHeader h;
  h.Decode(image.data());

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

  Bytes out{};
  out.fill(std::byte{0x55});
  h.Encode(out.data());
  EXPECT_EQ(out, image);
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
    Bytes image{};
    std::string full;
    for (std::size_t i = 0; i < c.width; ++i) {
      full += static_cast<char>('A' + i % 26);
    }
    Put(image, c.offset, full);
    // A byte right behind the field must not leak into it.
    image[c.offset + c.width] = std::byte{'Z'};
    H h;
    h.Decode(image.data());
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
    EXPECT_EQ(StoredMsgHeader::FieldText(field), c.expected.substr(0, c.expected.find('\0')));
  }
}

TEST(StoredMsgHeaderTest, FieldTextStopsAtTheFirstNulAndIgnoresGarbageBehindIt) {
  // Written by software that leaves stack bytes behind the NUL.
  std::array<char, 36> field{};
  std::memcpy(field.data(), "Test User\0\xA1\x04\xFD\x7F", 14);
  EXPECT_EQ(StoredMsgHeader::FieldText(field), "Test User");
}

}  // namespace
}  // namespace quib
