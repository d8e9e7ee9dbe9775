#include "tools/quib/message_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "msgbase/text/datetime.h"
#include "msgbase/text/header_completion.h"
#include "tools/quib/charset.h"
#include "tools/quib/commands.h"

namespace quib::cli {
namespace {

// The lines that show --json and list --json print, parsed back.
nlohmann::ordered_json ShowJson(std::int32_t n, const MsgRecord& record, const RecordText& text) {
  std::string line;
  AppendShowJson(line, n, record, text);
  return nlohmann::ordered_json::parse(line);
}

nlohmann::ordered_json ListJson(std::int32_t n, const MsgRecord& record, const RecordText& text) {
  std::string line;
  AppendListJson(line, n, record, text);
  return nlohmann::ordered_json::parse(line);
}

// The dates of a message in ISO 8601 beside the raw fields, with the offset
// of its TZUTC kludge where it has a well-formed one.
TEST(MessageJsonTest, DatesInIso8601WithTheOffsetOfTzUtc) {
  struct Case {
    const char* tzutc;  // nullptr: no TZUTC kludge
    const char* written;
  };
  const Case kCases[] = {
      {nullptr, "2012-04-20T00:02:42"},
      {"TZUTC: 0300", "2012-04-20T00:02:42+03:00"},
      {"TZUTC: -0500", "2012-04-20T00:02:42-05:00"},
      {"tzutc:  0930 ", "2012-04-20T00:02:42+09:30"},
      {"TZUTC: 3", "2012-04-20T00:02:42"},
      {"TZUTC: abcd", "2012-04-20T00:02:42"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tzutc == nullptr ? "none" : c.tzutc);
    MsgRecord r;
    r.dateWritten = PackDateTime(DateTime{2012, 4, 20, 0, 2, 42});
    if (c.tzutc != nullptr) r.kludges->Insert(std::make_unique<KludgePair>("\x01", c.tzutc));
    Utf8Decoder decoder;
    const RecordText text(decoder, r, kDefaultCharset);
    const nlohmann::ordered_json show = ShowJson(1, r, text);
    EXPECT_EQ(show["dateWritten"], r.dateWritten);
    EXPECT_EQ(show["written"], c.written);
    EXPECT_TRUE(show["arrived"].is_null());
    EXPECT_EQ(ListJson(1, r, text)["written"], c.written);
  }
}

// A script gets the origin without its blanks, and a domain only from a
// FidoNet-style MSGID.
TEST(MessageJsonTest, OriginIsTrimmedAndAnInternetMsgIdGivesNoDomain) {
  MsgRecord r;
  r.origin = "Just another node ((double) parens) (2:5030/740)";
  r.msgId = "<1187448190@ddt.demos.su> feffa5ef";
  CompleteHeader(r);
  Utf8Decoder decoder;
  const RecordText text(decoder, r, kDefaultCharset);
  const nlohmann::ordered_json show = ShowJson(1, r, text);
  EXPECT_EQ(show["origin"], "Just another node ((double) parens)");
  EXPECT_EQ(show["orig"]["domain"], "");
  EXPECT_EQ(show["dest"]["domain"], "");
}

}  // namespace
}  // namespace quib::cli
