/*
 * Turns a record's lists into vectors of strings, so gtest can compare them and print readable
 * differences. It also compares the text and address fields of two records one by one. The
 * non-fatal EXPECT_EQ checks let one run report every field that differs. IsMsgIdSerial and
 * MakeDateTime are a small check and a small constructor for test expectations.
 */
#include "testing/record_helpers.h"

#include <gtest/gtest.h>

namespace quib::testing {

std::vector<std::string> Entries(const StringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.count()));
  for (std::int32_t i = 0; i < list.count(); ++i) {
    out.emplace_back(list.Text(i));
  }
  return out;
}

std::vector<std::string> Entries(const NetNodeList& list) {
  // The list is compared through its items, so two lists match when their entries match in the
  // same order.
  return Entries(*list.items);
}

std::vector<std::string> Lines(const PtrList<KludgePair>& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.count()));
  for (std::int32_t i = 0; i < list.count(); ++i) {
    // Each pair is compared as the line it rebuilds, so two pairs that give the same line count as
    // equal.
    out.push_back(list.At(i)->Line().str());
  }
  return out;
}

void ExpectSameTextAndAddresses(const MsgRecord& got, const MsgRecord& want) {
  EXPECT_EQ(got.replyId.view(), want.replyId.view());
  EXPECT_EQ(got.pid.view(), want.pid.view());
  EXPECT_EQ(got.tid.view(), want.tid.view());
  EXPECT_EQ(got.tearLine.view(), want.tearLine.view());
  EXPECT_EQ(got.origin.view(), want.origin.view());
  EXPECT_EQ(got.origZone, want.origZone);
  EXPECT_EQ(got.origNet, want.origNet);
  EXPECT_EQ(got.origNode, want.origNode);
  EXPECT_EQ(got.origPoint, want.origPoint);
  EXPECT_EQ(got.destZone, want.destZone);
  EXPECT_EQ(got.destNet, want.destNet);
  EXPECT_EQ(got.destNode, want.destNode);
  EXPECT_EQ(got.destPoint, want.destPoint);
  // The text and the list members are dereferenced, so both records must have them allocated.
  EXPECT_EQ(got.text->view(), want.text->view());
  EXPECT_EQ(Lines(*got.kludges), Lines(*want.kludges));
  EXPECT_EQ(Lines(*got.traceLines), Lines(*want.traceLines));
  EXPECT_EQ(Entries(*got.seenBy->items), Entries(*want.seenBy->items));
  EXPECT_EQ(Entries(*got.path->items), Entries(*want.path->items));
}

bool IsMsgIdSerial(std::string_view s) {
  if (s.size() != 8) {
    return false;
  }
  for (char c : s) {
    // Upper-case hex fails: "1A2B3C4D" gives false, while "1a2b3c4d" gives true.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

DateTime MakeDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                      std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  DateTime v;
  v.year = year;
  v.month = month;
  v.day = day;
  v.hour = hour;
  v.minute = minute;
  v.second = second;
  return v;
}

}  // namespace quib::testing
