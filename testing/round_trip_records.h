// The table of records that every writing format stores with WriteMsg and
// reads back with ReadMsg, and the comparison of what comes back.
#ifndef KIP_TESTING_ROUND_TRIP_RECORDS_H_
#define KIP_TESTING_ROUND_TRIP_RECORDS_H_

#include <span>
#include <string>
#include <vector>

#include "msgbase/msg_record.h"

namespace quib::testing {

struct RoundTripCase {
  const char* what;
  bool echomail;
  std::uint16_t origPoint;
  std::uint16_t destPoint;
  std::vector<int> flags;  // indexes into flagSet
  std::string body;
};

// The shared table: echomail and netmail, with and without points, flags
// with and without an attribute bit, an empty body, code page 866 text.
std::span<const RoundTripCase> RoundTripCases();

// Fills a fresh record r with case c.
void FillRecord(const RoundTripCase& c, MsgRecord& r);

// Checks (with gtest expectations) that got, read back after writing the
// record of c, holds what was written. areaKept is false for a format that
// stores no area tag (JAM, Squish): got.area must then be empty.
void ExpectRoundTrip(const RoundTripCase& c, const MsgRecord& got, bool areaKept);

}  // namespace quib::testing

#endif  // KIP_TESTING_ROUND_TRIP_RECORDS_H_
