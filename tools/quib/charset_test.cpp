#include "tools/quib/charset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/quib/message_json.h"

namespace quib::cli {
namespace {

MsgRecord& WithKludges(MsgRecord& record, std::initializer_list<const char*> values) {
  for (const char* value : values) {
    record.kludges->Insert(std::make_unique<KludgePair>("\x01", value));
  }
  return record;
}

TEST(CharsetTest, TakesTheCodePageFromChrsThenCodepageThenTheFallback) {
  struct Case {
    std::initializer_list<const char*> kludges;
    std::string_view charset;
  };
  const Case kCases[] = {
      {{"CHRS: CP866 2"}, "CP866"},
      {{"chrs: +7_FIDO 2"}, "CP866"},
      {{"CHRS: IBMPC 2", "CODEPAGE: 866"}, "CP437"},
      {{"CODEPAGE: 850"}, "CP850"},
      {{"CHRS: LATIN-1 2"}, "LATIN-1"},
      {{"CHRS: UTF-8 4"}, "UTF-8"},
      {{"CHRS: KOI8-R 2"}, "KOI8-R"},
      {{"CHRS: MAC 2"}, "CP437"},  // a code page the table lacks: the fallback
      {{"TZUTC: 0300"}, "CP437"},
      {{}, "CP437"},
  };
  for (const Case& c : kCases) {
    MsgRecord record;
    EXPECT_EQ(CharsetOf(WithKludges(record, c.kludges), "CP437"), c.charset) << *c.kludges.begin();
  }
  MsgRecord plain;
  EXPECT_EQ(CharsetOf(plain, "CP866"), "CP866");
}

TEST(CharsetTest, DecodesEachCodePageToUtf8) {
  struct Case {
    std::string_view charset;
    std::string bytes;
    std::string utf8;
  };
  const Case kCases[] = {
      {"CP866", "\x8F\xE0\xA8\xA2\xA5\xE2, \xF1", "Привет, ё"},
      {"CP437", "\x84\x94\x81 \xB0\xDB", "äöü ░█"},
      {"CP850", "\x84\x94\x81 \xD0", "äöü ð"},
      {"LATIN-1", "\xE4\xF6\xFC", "äöü"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"UTF-8", "\xD0\x9F\xD1\x80\xD0\xB8", "При"},
      {"UTF-8",
       "a\xFF"
       "b\xD0",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                   // invalid bytes
      {"CP1251", "\x98", "\xEF\xBF\xBD"},  // no character
      {"CP866", "plain ASCII\r\x01", "plain ASCII\r\x01"},
  };
  Utf8Decoder decoder;
  for (const Case& c : kCases) {
    EXPECT_EQ(decoder.Decode(c.bytes, c.charset), c.utf8) << c.charset << " " << c.utf8;
  }
}

TEST(CharsetTest, KnowsTheNamesOfItsTable) {
  EXPECT_EQ(CanonicalCharset("cp866"), "CP866");
  EXPECT_EQ(CanonicalCharset("latin1"), "LATIN-1");
  EXPECT_EQ(CanonicalCharset("utf8"), "UTF-8");
  EXPECT_FALSE(CanonicalCharset("EBCDIC").has_value());
}

TEST(Base64Test, EncodesWithPadding) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\x00\x80", 3), "/wCA"},
  };
  for (const auto& [data, encoded] : kCases) {
    EXPECT_EQ(Base64(data), encoded) << encoded;
  }
}

}  // namespace
}  // namespace quib::cli
