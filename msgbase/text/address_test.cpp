/*
 * Tests for the address texts and parsers. Each starts from a default MsgRecord, whose address
 * words read 0xFFFF, and checks both the fields a call must set and those it must leave alone.
 * Together they fix the intl layout, destination part then origin part, whichever parser runs
 * first.
 */
#include "msgbase/text/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::IsMsgIdSerial;

TEST(AddressTest, AddressTexts) {
  struct Case {
    std::uint16_t zone, net, node, point;
    std::string_view text;
  };
  // The last cases show unset words going out as 65535 and a zero point being left out entirely.
  const Case kCases[] = {
      {2, 345, 6, 0, "2:345/6"},
      {2, 345, 6, 7, "2:345/6.7"},
      {2, 345, 0xFFFF, 0, "2:345/65535"},  // an unset word is written as a number
      {0, 0, 0, 0, "0:0/0"},
      {65535, 65535, 65535, 65535, "65535:65535/65535.65535"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AddressText(c.zone, c.net, c.node, c.point).view(), c.text);
    MsgRecord record;
    record.origZone = c.zone;
    record.origNet = c.net;
    record.origNode = c.node;
    record.origPoint = c.point;
    record.origDomain = "fidonet";  // never written
    EXPECT_EQ(OrigAddrText(record).view(), c.text);
    record.destZone = c.zone;
    record.destNet = c.net;
    record.destNode = c.node;
    record.destPoint = c.point;
    EXPECT_EQ(DestAddrText(record).view(), c.text);
  }
}

TEST(AddressTest, ParseOrigAddr) {
  struct Case {
    std::string_view text;
    std::string_view intlBefore;
    std::uint16_t zone, net, node, point;
    std::string_view domain;
    std::string_view intl;
  };
  // The cases without a point show the words shifting: the domain lands in word 4 and becomes a
  // point of 0, yet survives in the intl origin part, which is cut only at '.'.
  const Case kCases[] = {
      {"2:345/6.7@fidonet", "", 2, 345, 6, 7, "fidonet", " 2:345/6"},
      // No point: word 4 is the domain, so the point is 0 and the domain
      // empty; the INTL origin part keeps the domain text (no ".").
      {"2:345/6@fidonet", "", 2, 345, 6, 0, "", " 2:345/6@fidonet"},
      {"2:345/6", "1:2/3", 2, 345, 6, 0, "", "1:2/3 2:345/6"},
      {"2:345/6", "1:2/3 9:9/9", 2, 345, 6, 0, "", "1:2/3 2:345/6"},
      // Consecutive delimiters count as one; text that is no number gives 0.
      {"3::12//4", "", 3, 12, 4, 0, "", " 3::12//4"},
      {"z:n/x", "", 0, 0, 0, 0, "", " z:n/x"},
      {"", "", 0, 0, 0, 0, "", " "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    MsgRecord record;
    record.intl = c.intlBefore;
    ParseOrigAddr(c.text, record);
    EXPECT_EQ(record.origZone, c.zone);
    EXPECT_EQ(record.origNet, c.net);
    EXPECT_EQ(record.origNode, c.node);
    EXPECT_EQ(record.origPoint, c.point);
    EXPECT_EQ(record.origDomain.view(), c.domain);
    EXPECT_EQ(record.intl.view(), c.intl);
    // msgId is the text, a blank and a fresh serial.
    const std::string_view id = record.msgId.view();
    // Nine extra bytes: one blank and the eight bytes of the serial that IsMsgIdSerial checks.
    ASSERT_EQ(id.size(), c.text.size() + 9);
    EXPECT_EQ(id.substr(0, c.text.size()), c.text);
    EXPECT_EQ(id[c.text.size()], ' ');
    EXPECT_TRUE(IsMsgIdSerial(id.substr(c.text.size() + 1))) << id;
    // The destination is not touched.
    EXPECT_EQ(record.destZone, 0xFFFF);
    EXPECT_EQ(record.destNode, 0xFFFF);
  }
}

TEST(AddressTest, ParseOrigAddrCutsLongValuesToForty) {
  MsgRecord record;
  // From the 47-byte text, record.msgId keeps only the first 40 bytes, so the blank and serial are
  // lost, while origDomain holds all 37 bytes of the domain.
  const std::string_view text = "2:345/6.7@a-very-long-domain-name-for-this-test";
  ParseOrigAddr(text, record);
  EXPECT_EQ(record.msgId.view(), text.substr(0, 40));
  EXPECT_EQ(record.origDomain.view(), "a-very-long-domain-name-for-this-test");
}

TEST(AddressTest, ParseDestAddr) {
  struct Case {
    std::string_view text;
    std::string_view intlBefore;
    std::uint16_t zone, net, node, point;
    std::string_view domain;
    std::string_view intl;
  };
  // The first case starts with an empty intl, so the origin part stays empty and intl ends in a
  // blank.
  const Case kCases[] = {
      {"1:23/45.6@fidonet", "", 1, 23, 45, 6, "fidonet", "1:23/45 "},
      {"1:23/45", "9:9/9 2:345/6", 1, 23, 45, 0, "", "1:23/45 2:345/6"},
      // A one-word INTL is taken as the origin part.
      {"1:23/45", "2:345/6", 1, 23, 45, 0, "", "1:23/45 2:345/6"},
      {"1:23/45", " 2:345/6", 1, 23, 45, 0, "", "1:23/45 2:345/6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    MsgRecord record;
    record.intl = c.intlBefore;
    ParseDestAddr(c.text, record);
    EXPECT_EQ(record.destZone, c.zone);
    EXPECT_EQ(record.destNet, c.net);
    EXPECT_EQ(record.destNode, c.node);
    EXPECT_EQ(record.destPoint, c.point);
    EXPECT_EQ(record.destDomain.view(), c.domain);
    EXPECT_EQ(record.intl.view(), c.intl);
    // ParseDestAddr never writes msgId and leaves the origin words at their unset value.
    EXPECT_TRUE(record.msgId.empty());
    EXPECT_EQ(record.origZone, 0xFFFF);
  }
}

TEST(AddressTest, OrigAndDestInEitherOrderGiveTheSameIntl) {
  // The first parser leaves intl half-filled, with a leading or trailing blank; the second fills
  // the other half, giving the same text in either order.
  MsgRecord a;
  ParseOrigAddr("2:345/6.7", a);
  EXPECT_EQ(a.intl.view(), " 2:345/6");
  ParseDestAddr("1:23/45.1", a);
  EXPECT_EQ(a.intl.view(), "1:23/45 2:345/6");

  MsgRecord b;
  ParseDestAddr("1:23/45.1", b);
  EXPECT_EQ(b.intl.view(), "1:23/45 ");
  ParseOrigAddr("2:345/6.7", b);
  EXPECT_EQ(b.intl.view(), "1:23/45 2:345/6");
}

TEST(AddressTest, ViaLinesAndToName) {
  MsgRecord record;
  record.toName = "Sysop";
  EXPECT_EQ(GetToName(record).view(), "Sysop");
  // The value is stored as given, and an empty value still adds a line.
  AddViaLine("2:345/6 @20260101.120000 kip", record);
  AddViaLine("", record);
  // The count and the At order show lines kept in the order they were added.
  ASSERT_EQ(record.traceLines->count(), 2);
  EXPECT_EQ(record.traceLines->At(0)->name(), "\x01Via ");
  EXPECT_EQ(record.traceLines->At(0)->value(), "2:345/6 @20260101.120000 kip");
  EXPECT_EQ(record.traceLines->At(1)->name(), "\x01Via ");
  EXPECT_EQ(record.traceLines->At(1)->value(), "");
}

}  // namespace
}  // namespace quib
