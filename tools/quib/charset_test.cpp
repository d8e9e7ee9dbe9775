/*
 * Tests that CharsetOf picks the code page from CHRS, then CODEPAGE, then the fallback, and that
 * CanonicalCharset maps the table's names. They check Utf8Decoder against fixed UTF-8 texts, and
 * against iconv run directly over the same bytes. Each decoder test reuses one Utf8Decoder across
 * code pages, so byte tables built on first use serve the later cases. The file ends with a test
 * of Base64 from message_json.h.
 */
#include "tools/quib/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tools/quib/message_json.h"

namespace quib::cli {
namespace {

// Adds each value as a kludge pair under the key "\x01" and returns the same record, so the call
// can sit inside CharsetOf's argument.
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
  // The IBMPC case holds both kludges and expects CP437, showing that CHRS wins over CODEPAGE 866.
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
    // A fresh record per case keeps kludges of earlier cases out.
    MsgRecord record;
    EXPECT_EQ(CharsetOf(WithKludges(record, c.kludges), "CP437"), c.charset) << *c.kludges.begin();
  }
  // With no kludge the caller's fallback comes back, here CP866 rather than CP437.
  MsgRecord plain;
  EXPECT_EQ(CharsetOf(plain, "CP866"), "CP866");
}

TEST(CharsetTest, DecodesEachCodePageToUtf8) {
  struct Case {
    std::string_view charset;
    std::string bytes;
    std::string utf8;
  };
  // The last case holds only bytes below 0x80, control characters included, so it must come back
  // unchanged.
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

// bytes in charset through iconv over the whole text, each byte it cannot
// convert giving one U+FFFD: what the decoder must give.
std::string IconvDecoded(std::string_view bytes, const char* charset) {
  // Expected output: on each iconv failure one byte is skipped and replaced by U+FFFD, then
  // conversion goes on from the next byte.
  iconv_t converter = iconv_open("UTF-8", charset);
  if (reinterpret_cast<std::intptr_t>(converter) == -1) return "(no converter)";
  // Leaves room for 4 output bytes per input byte plus slack.
  std::string out(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  // A trailing incomplete sequence also fails here. For "b\xD0" the "b" converts, then \xD0 fails
  // and becomes U+FFFD, leaving inLeft at 0.
  while (inLeft > 0 &&
         iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    const std::string_view replacement = "\xEF\xBF\xBD";
    outPtr = std::copy(replacement.begin(), replacement.end(), outPtr);
    outLeft -= replacement.size();
    ++in;
    --inLeft;
  }
  iconv_close(converter);
  // Trims the unused tail of the buffer.
  out.resize(out.size() - outLeft);
  return out;
}

TEST(CharsetTest, EveryByteOfEveryCodePageDecodesAsIconvDecodesIt) {
  struct Case {
    const char* charset;  // the table's name
    const char* iconvName;
  };
  // Only LATIN-1 differs from iconv's name, ISO-8859-1.
  const Case kCases[] = {{"CP866", "CP866"},        {"CP437", "CP437"},   {"CP850", "CP850"},
                         {"LATIN-1", "ISO-8859-1"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-U"},
                         {"CP1251", "CP1251"},      {"CP1252", "CP1252"}, {"UTF-8", "UTF-8"}};
  std::string every;
  for (int b = 0; b < 256; ++b)
    every += static_cast<char>(b);
  Utf8Decoder decoder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(decoder.Decode(every, c.charset), IconvDecoded(every, c.iconvName));
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(decoder.Decode(one, c.charset), IconvDecoded(one, c.iconvName)) << b;
    }
    // Mixes a valid UTF-8 sequence, a truncated one, 0xFF and a NUL.
    const std::string mixed = "plain \x80\xC3\xA9 \xE2\x82 \xFF\x00 end";
    EXPECT_EQ(decoder.Decode(mixed, c.charset), IconvDecoded(mixed, c.iconvName));
  }
}

TEST(Base64Test, EncodesWithPadding) {
  // One input byte gives two characters plus "==", two give three plus "=".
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
