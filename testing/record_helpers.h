// Helpers for tests of message records: the lists of a record as plain
// vectors (for EXPECT_EQ with readable failures), the check of a created
// MSGID serial, and a date and time built from its six fields.
#ifndef KIP_TESTING_RECORD_HELPERS_H_
#define KIP_TESTING_RECORD_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/platform/ptr_list.h"
#include "msgbase/text/datetime.h"

namespace quib::testing {

// The entries of list, in order.
std::vector<std::string> Entries(const StringList& list);
// The address entries of a SEEN-BY or PATH list, in order.
std::vector<std::string> Entries(const NetNodeList& list);
// Each pair of list as the kludge line it stands for, in order.
std::vector<std::string> Lines(const PtrList<KludgePair>& list);

// Adds a gtest failure for each of these fields in which got differs from
// want: REPLY, PID, TID, tear and origin lines, both addresses, the text,
// the kludge and trace lines, SEEN-BY and PATH. The header fields that
// formats keep differently are for the caller to compare.
void ExpectSameTextAndAddresses(const MsgRecord& got, const MsgRecord& want);

// True when s is a created MSGID serial: eight lower-case hex digits.
bool IsMsgIdSerial(std::string_view s);

// A date and time with the given fields.
DateTime MakeDateTime(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                      std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

}  // namespace quib::testing

#endif  // KIP_TESTING_RECORD_HELPERS_H_
