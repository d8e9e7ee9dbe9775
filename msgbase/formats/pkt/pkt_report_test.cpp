// PktBase::Describe and PktBase::Check over packets built byte by byte and
// then damaged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/packet_builder.h"

namespace quib {
namespace {

using testing::PackedMessage;
using testing::PacketBytes;
using testing::SampleMessageHeader;
using testing::SamplePktHeader;
using testing::TempDir;
using testing::WriteFile;

// Wraps the text in a packed message that carries the sample message header.
PackedMessage Message(std::string text) {
  PackedMessage m;
  m.header = SampleMessageHeader();
  m.text = std::move(text);
  return m;
}

// A clean packet of two messages and where its parts lie.
struct Layout {
  std::string bytes;
  std::int64_t second;  // offset of the second message's type word
  std::int64_t mark;    // offset of the end mark
};

// The second message starts right after the 58-byte header and the whole first message. The end
// mark is the file's last two bytes. A custom first text lets a test plant bytes after that text's
// NUL.
Layout TwoMessages(const std::string& firstText = "Hello\r") {
  const std::vector<PackedMessage> messages = {Message(firstText), Message("World\r")};
  Layout layout;
  layout.bytes = PacketBytes(SamplePktHeader(), messages);
  layout.second = static_cast<std::int64_t>(PktHeader::kSize + messages[0].Bytes().size());
  layout.mark = static_cast<std::int64_t>(layout.bytes.size()) - 2;
  return layout;
}

// Writes the bytes to a fresh file, opens it read-only as a packet through the "P" prefix, and
// returns what Check reports. A failed open records a test failure and yields no problems.
BaseProblems CheckBytes(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.File("x.pkt");
  EXPECT_TRUE(WriteFile(path, bytes));
  std::unique_ptr<MsgBase> base = OpenBase("P" + path, kDenyWrite, BaseAccess::kReadOnly);
  EXPECT_NE(base, nullptr);
  BaseProblems problems;
  if (base != nullptr) {
    EXPECT_TRUE(base->Check(problems));
  }
  return problems;
}

// Drops the last n bytes.
std::string Cut(const std::string& bytes, std::size_t n) {
  return bytes.substr(0, bytes.size() - n);
}

TEST(PktReportTest, ChecksEveryKindOfDamage) {
  const Layout clean = TwoMessages();
  const std::string second = MessageLocation(2, clean.second);
  const std::string header = testing::PktHeaderBytes(SamplePktHeader());
  struct Case {
    const char* what;
    std::string bytes;
    BaseProblems problems;
  };
  std::string wrongType = clean.bytes;
  // Byte 58 is the low byte of the first message's type word, so the type becomes 3.
  wrongType[PktHeader::kSize] = 3;
  // The embedded NUL ends the first text early. The text's own closing NUL follows "junk", so
  // those 5 bytes sit between that text and the second message.
  const Layout gap = TwoMessages(std::string("Hello\r\0junk", 11));
  // Each case pairs a whole file with the exact problems Check must report for it. Cutting 5 bytes
  // removes the end mark, the text's NUL, "\r" and "d", so no NUL ends the text. The cut at second
  // + 36 keeps the 34 fixed bytes and 2 name bytes. The cut at second + 20 ends inside the fixed
  // part.
  const Case cases[] = {
      {"clean packet", clean.bytes, {}},
      {"empty packet", PacketBytes(SamplePktHeader(), {}), {}},
      {"end mark cut short",
       Cut(clean.bytes, 1),
       {{OffsetLocation(clean.mark), "end mark cut short (1 of 2 bytes)"}}},
      {"end mark missing", Cut(clean.bytes, 2), {{OffsetLocation(clean.mark), "missing end mark"}}},
      {"end mark of an empty packet missing", header, {{"offset 58", "missing end mark"}}},
      {"text cut short",
       Cut(clean.bytes, 5),
       {{second, "truncated message: the file ends inside its text"}}},
      {"names cut short",
       clean.bytes.substr(0, clean.second + 36),
       {{second, "truncated message: the file ends inside its names"}}},
      {"fixed header cut short",
       clean.bytes.substr(0, clean.second + 20),
       {{second, "truncated message: the file ends inside its header"}}},
      {"bytes behind the end mark",
       clean.bytes + "junk",
       {{OffsetLocation(clean.mark + 2), "4 bytes behind the end mark"}}},
      {"packet header cut short",
       clean.bytes.substr(0, 40),
       {{"offset 0", "packet header cut short (40 of 58 bytes)"}}},
      {"wrong message type", wrongType, {{MessageLocation(1, 58), "message type 3, not 2"}}},
      {"bytes between a text and the next message",
       gap.bytes,
       {{MessageLocation(1, 58), "5 bytes between the end of its text and the next message"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckBytes(c.bytes), c.problems);
  }
}

TEST(PktReportTest, DescribesTheHeaderAndHidesThePassword) {
  PktHeader h = SamplePktHeader();
  h.productCodeLow = 0xFE;
  h.productCodeHigh = 0x01;
  h.majorRevision = 1;
  h.minorRevision = 23;
  h.origPoint = 7;
  const std::string secret = "SECRET";
  // Copies the characters into the start of the password field without adding a terminator.
  std::copy(secret.begin(), secret.end(), h.password.begin());
  TempDir dir;
  const std::string path = dir.File("x.pkt");
  ASSERT_TRUE(WriteFile(path, PacketBytes(h, {Message("Hi\r")})));
  std::unique_ptr<MsgBase> base = OpenBase("P" + path, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  const std::string size = std::to_string(PacketBytes(h, {Message("Hi\r")}).size());
  // The product code joins the high byte 0x01 and the low byte 0xFE into 0x01FE. The origin gains
  // ".7" from origPoint. The date shows the stored 0-based month plus one.
  const BaseFacts want = {
      {"format", "packet"},
      {"file", path + " (" + size + " bytes)"},
      {"messages", "1"},
      {"live", "1"},
      {"deleted", "0"},
      {"origin", "2:5020/100.7"},
      {"destination", "2:5020/200"},
      {"date", "1999-03-05 14:02:33"},
      {"product code", "0x01FE"},
      {"revision", "1.23"},
      {"capability", "0x0001"},
      {"password", "set", FactKind::kSecret},
  };
  EXPECT_EQ(facts, want);
  // No fact value may contain the password text itself, whatever its key.
  for (const BaseFact& fact : facts) {
    EXPECT_EQ(fact.value.find(secret), std::string::npos) << fact.key;
  }
}

}  // namespace
}  // namespace quib
