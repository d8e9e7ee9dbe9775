// JamBase::Describe and JamBase::Check over bases built byte by byte and then
// damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/base_report.h"
#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/jam_builder.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::BuildJamBase;
using testing::JamFiles;
using testing::JamFixtureBase;
using testing::JamFixtureMessage;
using testing::PutU32;
using testing::SampleJamMessage;
using testing::TempDir;
using testing::U32At;

// Offsets of fields in the base header and in a message header.
constexpr std::size_t kActiveMsgs = 12;
// Offset of the subfield length in a message header. Because headers lie one behind the other, the
// deleted header starts right after message 2's: 76 bytes of header plus that length.
constexpr std::size_t kSubfieldLen = 8;
constexpr std::size_t kMsgNum = 48;
constexpr std::size_t kAttribute = 52;
constexpr std::size_t kTxtLen = 64;

// Three live messages and one deleted position (3) in front of the last.
JamFiles Base() {
  // The position is marked deleted in two ways, by the fixture's flag and by kJamDeleted in its
  // attribute. CountLive and Check go by the attribute alone.
  JamFixtureMessage deleted = SampleJamMessage(3);
  deleted.deleted = true;
  deleted.attribute |= kJamDeleted;
  JamFixtureBase base;
  // This matches the three headers without kJamDeleted, so the clean base has no active-messages
  // problem.
  base.activeMsgs = 3;
  return BuildJamBase({SampleJamMessage(1), SampleJamMessage(2), deleted, SampleJamMessage(4)},
                      base);
}

// Each index record is 8 bytes, and the header offset is its second four bytes. For entry 4 that
// is bytes 28 to 31, the same place the damage lambdas write through PutU32(f.jdx, 28, …).
std::uint32_t Header(const JamFiles& f, int n) {
  return U32At(f.jdx, static_cast<std::size_t>(n - 1) * 8 + 4);
}

// The files are written under the stem "base" in dir, which must outlive the returned base.
std::unique_ptr<MsgBase> Open(const TempDir& dir, const JamFiles& files) {
  const std::string stem = dir.File("base");
  EXPECT_TRUE(files.WriteTo(stem));
  return OpenBase("J" + stem, kDenyWrite, BaseAccess::kReadOnly);
}

// A caller can pass a list with a limit, such as BaseProblems(1). Check returns true even when it
// finds damage, so a false here means the base did not open or Check failed outright.
BaseProblems Check(const JamFiles& files, BaseProblems problems = {}) {
  TempDir dir;
  std::unique_ptr<MsgBase> base = Open(dir, files);
  EXPECT_NE(base, nullptr);
  if (base != nullptr) {
    EXPECT_TRUE(base->Check(problems));
  }
  return problems;
}

// Each case damages a fresh base. Its problems are listed in the order Check reports them: base
// header first, then the walk over the header file, then the index entries, then a cut-short tail
// of the index.
TEST(JamReportTest, ChecksEveryKindOfDamageInFileOrder) {
  const JamFiles clean = Base();
  const std::uint32_t h1 = Header(clean, 1);
  const std::uint32_t h2 = Header(clean, 2);
  const std::uint32_t h4 = Header(clean, 4);
  const std::uint32_t h3 = h2 + 76 + U32At(clean.jhr, h2 + kSubfieldLen);  // the deleted one
  const auto jhrSize = std::to_string(clean.jhr.size());
  const std::string m2 = MessageLocation(2, h2);
  const std::string m4 = MessageLocation(4, h4);
  struct Case {
    const char* what;
    std::function<void(JamFiles&)> damage;
    BaseProblems problems;
  };
  const Case kCases[] = {
      {"clean base", [](JamFiles&) {}, {}},
      {"active messages not the live count",
       [](JamFiles& f) { PutU32(f.jhr, kActiveMsgs, 7); },
       {{"base header", "active messages 7, but 3 messages are live"}}},
      {"base header signature",
       [](JamFiles& f) { f.jhr[2] = 'X'; },
       {{"base header", "bad signature (bytes 4A 41 58 00)"}}},
      {"message header signature, its subfield length sound",
       [h2](JamFiles& f) { f.jhr[h2 + 1] = 'X'; },
       {{m2, "bad signature (bytes 4A 58 4D 00)"}}},
      {"message header signature and subfield length",
       [h2](JamFiles& f) {
         // With the signature broken and a subfield length of 5, the bytes at the claimed area end
         // hold no signature. The walk therefore jumps to the nearer of the next named offset and
         // the next signature, which is the deleted header's. Its rest is skipped, and the only
         // report is the bad signature.
         f.jhr[h2] = 'X';
         PutU32(f.jhr, h2 + kSubfieldLen, 5);
       },
       {{m2, "bad signature (bytes 58 41 4D 00)"}}},
      {"header file ending inside a header",
       [h4](JamFiles& f) { f.jhr.resize(h4 + 40); },
       {{"base header", "active messages 3, but 2 messages are live"},
        {m4, "the header file ends inside it (40 of 76 bytes)"},
        {"index entry 4", "points past the end of the header file (offset " + std::to_string(h4) +
                              " of " + std::to_string(h4 + 40) + " bytes)"}}},
      {"subfields past the header file",
       [h4](JamFiles& f) { PutU32(f.jhr, h4 + kSubfieldLen, 1000); },
       {{m4, "its subfields (1000 bytes) run past the end of the header file (" + jhrSize +
                 " bytes)"}}},
      {"subfield past its area",
       [h1](JamFiles& f) { PutU32(f.jhr, h1 + 76 + 4, 200); },
       {{MessageLocation(1, h1), "subfield at offset " + std::to_string(h1 + 76) +
                                     " runs past the end of the subfield area"}}},
      {"text past the text file",
       [h2](JamFiles& f) { PutU32(f.jhr, h2 + kTxtLen, 100); },
       {{m2, "its text (100 bytes at offset 8) runs past the end of the text file (32 bytes)"}}},
      {"a live header that no index entry names",
       [h3](JamFiles& f) { PutU32(f.jhr, h3 + kAttribute, 0x01000001); },
       {{"header at offset " + std::to_string(h3),
         "a live message header that no index entry names"}}},
      {"index entry into the base header",
       [](JamFiles& f) { PutU32(f.jdx, 4, 100); },
       {{"base header", "active messages 3, but 2 messages are live"},
        {"header at offset " + std::to_string(h1),
         "a live message header that no index entry names"},
        {"index entry 1", "points into the base header (offset 100)"}}},
      {"index entry past the header file",
       [](JamFiles& f) { PutU32(f.jdx, 12, 0x7FFFFFF0); },
       {{"base header", "active messages 3, but 2 messages are live"},
        {"header at offset " + std::to_string(h2),
         "a live message header that no index entry names"},
        {"index entry 2",
         "points past the end of the header file (offset 2147483632 of " + jhrSize + " bytes)"}}},
      {"index entry where no header starts",
       [h2](JamFiles& f) { PutU32(f.jdx, 12, h2 + 4); },
       {{"base header", "active messages 3, but 2 messages are live"},
        {"header at offset " + std::to_string(h2),
         "a live message header that no index entry names"},
        {"index entry 2",
         "points at offset " + std::to_string(h2 + 4) + ", where no message header starts"}}},
      {"two index entries naming one header",
       [h2](JamFiles& f) { PutU32(f.jdx, 28, h2); },
       {{"header at offset " + std::to_string(h4),
         "a live message header that no index entry names"},
        {"index entry 4", "names the header of message 2 too"}}},
      {"two index entries swapped",
       [h1, h2](JamFiles& f) {
         // The headers get their own numbers before the two index entries are swapped. Each entry
         // then reads a header that carries the other position's number, so misnumbered collects
         // both and each entry is reported once.
         PutU32(f.jhr, h1 + kMsgNum, 1);
         PutU32(f.jhr, h2 + kMsgNum, 2);
         PutU32(f.jdx, 4, h2);
         PutU32(f.jdx, 12, h1);
       },
       {{"index entry 1", "names the header of message number 2, not 1"},
        {"index entry 2", "names the header of message number 1, not 2"}}},
      {"index cut inside a record",
       [](JamFiles& f) { f.jdx += "abc"; },
       {{"index entry 5", "cut short (3 of 8 bytes)"}}},
  };
  // Each case is checked twice: once with an unlimited list, and once with a limit of one, which
  // must still count every problem.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    JamFiles files = Base();
    c.damage(files);
    EXPECT_EQ(Check(files), c.problems);
    // A list with a limit keeps the first and counts them all.
    const BaseProblems first = Check(files, BaseProblems(1));
    EXPECT_EQ(first.found(), c.problems.found());
    // For the clean base this is 0, and 1 for every other case.
    EXPECT_EQ(first.size(), std::min<std::size_t>(1, c.problems.size()));
    if (!c.problems.empty()) {
      EXPECT_EQ(first.front(), c.problems.front());
    }
  }
}

// Positions and live messages are counted separately. "messages" is the index count of 4,
// including the deleted position, "live" counts headers without kJamDeleted, and "deleted" is
// their difference. The last four facts are copied from the base header.
TEST(JamReportTest, DescribesTheFilesCountsAndBaseHeader) {
  TempDir dir;
  const JamFiles files = Base();
  std::unique_ptr<MsgBase> base = Open(dir, files);
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  const auto file = [&](const char* ext, const std::string& bytes) {
    return BaseFact{"file",
                    dir.File("base") + ext + " (" + std::to_string(bytes.size()) + " bytes)"};
  };
  // The order matters: EXPECT_EQ compares the whole list, and the file facts come right after
  // "format" in .jhr, .jdt, .jdx order.
  const BaseFacts want = {
      {"format", "JAM"},
      file(".jhr", files.jhr),
      file(".jdt", files.jdt),
      file(".jdx", files.jdx),
      {"messages", "4"},
      {"live", "3"},
      {"deleted", "1"},
      {"created", "2001-09-09 01:46:40"},
      {"mod counter", "7"},
      {"active messages", "3"},
      {"base message number", "1"},
  };
  EXPECT_EQ(facts, want);
}

// The three files are renamed to upper-case extensions. The base must still open, Describe must
// name the files as they are on disk, and Check must find nothing.
TEST(JamReportTest, DescribesAndChecksABaseKeptInCapitals) {
  TempDir dir;
  const std::string stem = dir.File("AREA");
  ASSERT_TRUE(Base().WriteTo(stem));
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    std::string upper = ext;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(std::rename((stem + ext).c_str(), (stem + upper).c_str()), 0);
  }
  std::unique_ptr<MsgBase> base = OpenBase("J" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  ASSERT_GE(facts.size(), 4U);
  // Only the path is compared, since the fact goes on with the byte count in brackets. facts[1]
  // and facts[3] are the .jhr and .jdx file facts, following "format".
  EXPECT_EQ(facts[1].value.substr(0, stem.size() + 4), stem + ".JHR");
  EXPECT_EQ(facts[3].value.substr(0, stem.size() + 4), stem + ".JDX");
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace quib
