/*
 * Tests ReadLine, ReadCString, ReadLineBackward, WriteLine and FindPattern. Each parameterised
 * test runs once over a MemoryStream and once over a FileStream holding the same bytes, so both
 * the in-place and the read-through path of the readers are covered. TextIoTest::Open builds the
 * stream for the current Kind, and BreakStream sets a stream's error status. The cases check the
 * text produced, the position left behind and that the status ends clear, including lines and
 * matches that fall on the readers' window and chunk edges.
 */
#include "msgbase/platform/text_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fixtures.h"

namespace quib {
namespace {

using ::quib::testing::TempDir;

// Chooses the stream implementation that a parameterised case runs on.
enum class Kind { kMemory, kFile };

// gtest finds this PrintTo by argument lookup and uses it to show the parameter in failure
// messages.
void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::kMemory ? "memory" : "file");
}

// Every reader runs over a memory stream (read in place) and over a file
// stream (read through its buffer).
class TextIoTest : public ::testing::TestWithParam<Kind> {
 protected:
  // A memory stream is filled by Assign. A file stream gets a new numbered file in the fixture's
  // TempDir, so one test can open several streams without name clashes, and is opened with
  // kOpenRead.
  std::unique_ptr<Stream> Open(std::string_view bytes) {
    if (GetParam() == Kind::kMemory) {
      auto memory = std::make_unique<MemoryStream>();
      memory->Assign(bytes);
      return memory;
    }
    const std::string path = dir_.File('f' + std::to_string(files_++));
    EXPECT_TRUE(::quib::testing::WriteFile(path, bytes));
    auto file = std::make_unique<FileStream>(path, kOpenRead);
    EXPECT_TRUE(file->ok());
    return file;
  }

  // Puts the stream's status into the error state with a read past its end.
  static void BreakStream(Stream& stream) {
    // Reading GetSize() + 1 bytes from 0 must fail and set the status; the position is then put
    // back so the reader under test starts where the caller left it. The ASSERT only returns from
    // this helper.
    const std::int32_t pos = stream.GetPos();
    std::vector<char> sink(static_cast<std::size_t>(stream.GetSize()) + 1);
    stream.Seek(0);
    stream.Read(sink.data(), static_cast<std::int32_t>(sink.size()));
    ASSERT_FALSE(stream.ok());
    stream.Seek(pos);
  }

 private:
  TempDir dir_;
  int files_ = 0;
};

// Calls ReadLine while the position is before the end, the loop the header describes; the 10000
// cap stops a reader that does not advance.
std::vector<std::string> AllLines(Stream& stream) {
  std::vector<std::string> lines;
  while (stream.GetPos() < stream.GetSize()) {
    String255 line;
    ReadLine(&stream, line);
    lines.push_back(line.str());
    if (lines.size() > 10000) {
      break;  // no progress: a fault
    }
  }
  return lines;
}

TEST_P(TextIoTest, ReadLineTakesEveryKindOfLineBreak) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines want;
  };
  // The first case shows each break kind: CR LF ends a, LF CR ends b, a lone CR ends c, the next
  // CR ends an empty line, and d ends at the end of the stream. A break at the very end adds no
  // empty line, and two LF CR pairs give two empty lines.
  const Case kCases[] = {
      {"a\r\nb\n\rc\r\rd", {"a", "b", "c", "", "d"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\ntwo\n", {"one", "", "two"}},
      {"x\r", {"x"}},
      {"\r\n", {""}},
      {"\n\r\n\r", {"", ""}},
      {"\r\r\n", {"", ""}},
      {std::string("a\0b\x1A\r", 5), {std::string("a\0b\x1A", 4)}},  // NUL, Ctrl-Z
      {"", {}},
  };
  for (const Case& c : kCases) {
    auto stream = Open(c.bytes);
    EXPECT_EQ(AllLines(*stream), c.want) << ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(stream->ok());
    // Reaching the end must clear the status and leave the position exactly at the size.
    EXPECT_EQ(stream->GetPos(), stream->GetSize());
  }
}

// Lengths sit around the 128-byte first window, its end after doubling at 384, the 255-byte line
// limit and the 4096-byte largest window. For example, with 127 bytes and CR LF the CR is the last
// byte of the first window, so the LF has to be fetched on its own.
TEST_P(TextIoTest, ReadLineFindsAPairSplitAtAnyOffset) {
  // Lines whose break falls on every side of the reader's window edges.
  for (std::size_t n :
       {0, 1, 126, 127, 128, 129, 254, 255, 256, 383, 384, 4095, 4096, 4097, 9000}) {
    for (std::string_view brk : {"\r\n", "\n\r", "\r", "\n"}) {
      std::string bytes(n, 'q');
      bytes += brk;
      bytes += "next";
      auto stream = Open(bytes);
      String255 line;
      ReadLine(stream.get(), line);
      // The kept text is capped at 255 bytes, but the position still skips the whole line and its
      // break.
      EXPECT_EQ(line.size(), std::min<std::size_t>(n, 255)) << n;
      EXPECT_EQ(stream->GetPos(), static_cast<std::int32_t>(n + brk.size())) << n;
      ReadLine(stream.get(), line);
      EXPECT_EQ(line.view(), "next") << n;
    }
  }
}

// The repeating alphabet shows where the line was cut; the bytes past the 255th are consumed, so
// the next read starts at after.
TEST_P(TextIoTest, ReadLineKeepsTheFirst255Characters) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += static_cast<char>('a' + i % 26);
  }
  const std::string first255 = bytes.substr(0, 255);
  bytes += "\r\nafter";
  auto stream = Open(bytes);
  String255 line;
  ReadLine(stream.get(), line);
  EXPECT_EQ(line.view(), first255);
  ReadLine(stream.get(), line);
  EXPECT_EQ(line.view(), "after");
}

TEST_P(TextIoTest, ReadLineAtTheEndOrOnAStreamInErrorClearsTheStatus) {
  auto stream = Open("abc\r\ndef");
  String255 line = "old";
  // At the end ReadLine empties line, keeps the status clear and stays at 8.
  stream->Seek(8);
  ReadLine(stream.get(), line);
  EXPECT_EQ(line.view(), "");
  EXPECT_TRUE(stream->ok());
  EXPECT_EQ(stream->GetPos(), 8);

  stream->Seek(20);  // beyond the end
  // A position past the end is pulled back to the size, 8, with the status clear.
  ReadLine(stream.get(), line);
  EXPECT_TRUE(stream->ok());
  EXPECT_EQ(stream->GetPos(), 8);

  stream->Seek(0);
  // On a stream in error the read from 0 gives nothing: the status is cleared and the position
  // moved to the end.
  BreakStream(*stream);
  line = "old";
  ReadLine(stream.get(), line);
  EXPECT_EQ(line.view(), "");
  EXPECT_TRUE(stream->ok());
  EXPECT_EQ(stream->GetPos(), 8);
}

// With a null stream ReadLine and ReadCString leave the text untouched, but ReadLineBackward
// empties it before checking the stream.
TEST(TextIoNullTest, NoStreamLeavesTheTextAlone) {
  String255 text = "kept";
  ReadLine(nullptr, text);
  EXPECT_EQ(text.view(), "kept");
  ReadCString(nullptr, text);
  EXPECT_EQ(text.view(), "kept");
  ReadLineBackward(nullptr, text);
  EXPECT_EQ(text.view(), "");
  WriteLine(nullptr, "x", "\r");
  EXPECT_EQ(FindPattern(nullptr, "x", true), -1);
}

TEST_P(TextIoTest, ReadCStringEndsAtNulOrCr) {
  using Strings = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Strings want;
  };
  // CR and NUL end a string and LF does not, so in Joe CR LF X the LF opens the next string; a
  // final piece without a terminator still counts as one string.
  const Case kCases[] = {
      {std::string("Joe\rDoe\0", 8), {"Joe", "Doe"}},
      {std::string("a\0\0b", 4), {"a", "", "b"}},
      {std::string("x\ny\0", 4), {"x\ny"}},            // LF is an ordinary character
      {std::string("Joe\r\nX\0", 7), {"Joe", "\nX"}},  // no CR LF pair here
      {"tail", {"tail"}},
  };
  for (const Case& c : kCases) {
    auto stream = Open(c.bytes);
    Strings got;
    // The cap of 100 ends the loop if a read makes no progress.
    while (stream->GetPos() < stream->GetSize() && got.size() < 100) {
      String255 text;
      ReadCString(stream.get(), text);
      got.push_back(text.str());
    }
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.bytes);
    EXPECT_TRUE(stream->ok());
  }
  // The first 255 bytes are kept and the rest, with the NUL, are consumed, so the next read gives
  // next.
  auto stream = Open(std::string(300, 'z') + std::string("\0next\0", 6));
  String255 text;
  ReadCString(stream.get(), text);
  EXPECT_EQ(text.view(), std::string(255, 'z'));
  ReadCString(stream.get(), text);
  EXPECT_EQ(text.view(), "next");
}

TEST_P(TextIoTest, ReadLineBackwardWalksToTheStart) {
  struct Step {
    std::string line;
    std::int32_t pos;
  };
  struct Case {
    std::string bytes;
    std::int32_t from;
    std::vector<Step> steps;
  };
  // Take a CR CR from 3: the last break is at 2, the line is empty, and bytes 1 and 2 are not a
  // pair, so the position is 2. From 2 the break at 1 gives another empty line and position 1, and
  // from 1 no break is found, so line a and position 0. A lone leading LF leaves the position at
  // 1.
  const Case kCases[] = {
      {"one\r\ntwo", 8, {{"two", 3}, {"one", 0}}},
      {"one\n\rtwo", 8, {{"two", 3}, {"one", 0}}},
      {"one\ntwo", 7, {{"two", 3}, {"one", 0}}},
      {"\none", 4, {{"one", 1}}},
      {"\r\none", 5, {{"one", 0}}},
      {"a\r\r", 3, {{"", 2}, {"", 1}, {"a", 0}}},
      {"a\r\n\r\nb", 6, {{"b", 3}, {"", 1}, {"a", 0}}},
      {"x\n\ry", 4, {{"y", 1}, {"x", 0}}},
      {"one\r\ntwo\r\n", 10, {{"", 8}, {"two", 3}, {"one", 0}}},
      {"abc", 2, {{"ab", 0}}},
      {"abc", 0, {{"", 0}}},
      {"", 0, {{"", 0}}},
  };
  for (const Case& c : kCases) {
    auto stream = Open(c.bytes);
    stream->Seek(c.from);
    for (const Step& step : c.steps) {
      // line starts as old, so an empty result shows it was cleared.
      String255 line = "old";
      ReadLineBackward(stream.get(), line);
      EXPECT_EQ(line.view(), step.line) << ::testing::PrintToString(c.bytes);
      EXPECT_EQ(stream->GetPos(), step.pos) << ::testing::PrintToString(c.bytes);
      EXPECT_TRUE(stream->ok());
    }
  }
}

// The line after head CR LF is 200 A then B; at lengths around 4096 the break search has to step
// back across windows, and only the first 255 bytes (200 A and 55 B) are kept. The break pair sits
// at 4 and 5, so the position lands on the CR at 4.
TEST_P(TextIoTest, ReadLineBackwardKeepsTheFirst255CharactersOfALongLine) {
  for (std::size_t n : {300, 4095, 4096, 4097, 10000}) {
    const std::string text = std::string(200, 'A') + std::string(n - 200, 'B');
    auto stream = Open("head\r\n" + text);
    stream->Seek(stream->GetSize());
    String255 line;
    ReadLineBackward(stream.get(), line);
    EXPECT_EQ(line.view(), std::string(200, 'A') + std::string(55, 'B')) << n;
    EXPECT_EQ(stream->GetPos(), 4) << n;
    ReadLineBackward(stream.get(), line);
    EXPECT_EQ(line.view(), "head");
    EXPECT_EQ(stream->GetPos(), 0);
  }
}

// Unlike the forward readers, ReadLineBackward leaves a stream in error as it is, status and
// position included; after Reset, a position past the end is moved to the end, 5, with the status
// clear.
TEST_P(TextIoTest, ReadLineBackwardOnAStreamInErrorOrOverrun) {
  auto stream = Open("ab\ncd");
  stream->Seek(5);
  BreakStream(*stream);
  String255 line = "old";
  ReadLineBackward(stream.get(), line);
  EXPECT_EQ(line.view(), "");
  EXPECT_FALSE(stream->ok());  // left as it was
  EXPECT_EQ(stream->GetPos(), 5);

  stream->Reset();
  stream->Seek(9);  // beyond the end: the byte before cannot be read
  ReadLineBackward(stream.get(), line);
  EXPECT_EQ(line.view(), "");
  EXPECT_TRUE(stream->ok());
  EXPECT_EQ(stream->GetPos(), 5);
}

TEST_P(TextIoTest, WriteLineThenReadBothWays) {
  auto memory = std::make_unique<MemoryStream>();
  // Includes an empty line and one of 255 bytes, the most a String255 holds.
  const std::vector<std::string> lines = {"first", "", std::string(255, 'w'), "last line"};
  for (const std::string& text : lines) {
    WriteLine(memory.get(), text, "\r\n");
  }
  // The written bytes are reopened as the parameter's kind of stream.
  auto stream = Open(memory->view());
  EXPECT_EQ(AllLines(*stream), lines);

  std::vector<std::string> backwards;
  stream->Seek(stream->GetSize());
  // The walk stops once the position reaches 1 or 0, where the header says a backward walk ends.
  while (stream->GetPos() > 1 && backwards.size() < 100) {
    String255 line;
    ReadLineBackward(stream.get(), line);
    backwards.push_back(line.str());
  }
  // The walk starts with the empty text behind the final break.
  const std::vector<std::string> want = {"", "last line", std::string(255, 'w'), "", "first"};
  EXPECT_EQ(backwards, want);
}

TEST(WriteLineTest, WritesTextThenTerminator) {
  struct Case {
    std::string text, terminator, want;
  };
  const Case kCases[] = {
      {"abc", "\r\n", "abc\r\n"},
      {"abc", "\r", "abc\r"},
      {"abc", std::string(1, '\0'), std::string("abc\0", 4)},
      {"", "\r\n", "\r\n"},
      {"abc", "", "abc"},
      {std::string(600, 'x'), "\r", std::string(600, 'x') + "\r"},
  };
  // The 600-byte text is longer than twice the 255 bytes a String255 holds, so WriteLine writes
  // text and terminator separately.
  for (const Case& c : kCases) {
    MemoryStream stream;
    WriteLine(&stream, c.text, c.terminator);
    EXPECT_EQ(stream.view(), c.want);
  }
  TempDir dir;
  {
    // The inner block ends the FileStream's life before ReadFile checks the file's bytes.
    FileStream file(dir.File("out.txt"), kCreate);
    WriteLine(&file, "one", "\r\n");
    WriteLine(&file, "two", "\r\n");
  }
  EXPECT_EQ(::quib::testing::ReadFile(dir.File("out.txt")), "one\r\ntwo\r\n");
}

TEST_P(TextIoTest, FindPatternAcrossChunkBoundaries) {
  const std::string needle("\x00\x02\x00", 3);
  const std::int32_t len = 3;
  // Matches around the end of the first chunk, kFindChunk + len, and of the
  // second one, which starts len - 1 bytes before that.
  std::vector<std::int32_t> starts;
  // For a stream not in memory the first chunk is [0, kFindChunk + 3); the next starts 2 bytes
  // before its end, at kFindChunk + 1, and ends at 2 * kFindChunk + 4. Offsets from -4 to 4 put
  // the needle before, across and after each edge; a memory stream is searched in one piece.
  for (std::int32_t base : {kFindChunk + len, 2 * kFindChunk + len + 1}) {
    for (std::int32_t d = -4; d <= 4; ++d) {
      starts.push_back(base + d);
    }
  }
  starts.push_back(0);
  for (std::int32_t start : starts) {
    std::string bytes(3 * kFindChunk, 'x');
    bytes.replace(static_cast<std::size_t>(start), needle.size(), needle);
    auto stream = Open(bytes);
    EXPECT_EQ(FindPattern(stream.get(), needle, true), start) << start;
    EXPECT_EQ(stream->GetPos(), start + len) << start;
  }
}

TEST_P(TextIoTest, FindPatternCases) {
  struct Case {
    std::string bytes, pattern;
    std::int32_t from;
    bool exact;
    std::int32_t want;
  };
  // A match may start at the current position but not before it, and one that would run past the
  // end is not found. In aaab the false start at 0 still finds aab at 1. Without exact, both sides
  // go through UpCase866, bytes above ASCII included.
  const Case kCases[] = {
      {"hello world", "world", 0, true, 6},
      {"hello world", "world", 6, true, 6},  // at the current position
      {"hello world", "world", 7, true, -1},
      {"hello world", "World", 0, true, -1},
      {"hello world", "WORLD", 0, false, 6},
      {"AREA:FIDO", "area:", 0, false, 0},
      {"x\xE5\xF1y", "\x95\xF0", 0, false, 1},  // code page 866 letters
      {"x\xE5\xF1y", "\x95\xF0", 0, true, -1},
      {"aaab", "aab", 0, true, 1},
      {"....ab", "abc", 0, true, -1},  // would run past the end
      {"ab", "abc", 0, true, -1},
      {"abc", "", 0, true, -1},
      {"", "a", 0, true, -1},
      {"abcabc", "abc", 1, true, 3},
      {std::string("a\0b", 3), std::string("\0b", 2), 0, true, 1},
  };
  for (const Case& c : kCases) {
    auto stream = Open(c.bytes);
    stream->Seek(c.from);
    EXPECT_EQ(FindPattern(stream.get(), c.pattern, c.exact), c.want)
        << ::testing::PrintToString(c.bytes) << " / " << ::testing::PrintToString(c.pattern);
    // The position is checked only on a match, since it is unspecified otherwise.
    if (c.want >= 0) {
      EXPECT_EQ(stream->GetPos(), c.want + static_cast<std::int32_t>(c.pattern.size()));
    }
  }
}

// Each call resumes after the previous match because FindPattern seeks past it; the long gaps put
// later matches beyond the first kFindChunk bytes. The lower-case pattern finds the upper-case
// text because exact is false.
TEST_P(TextIoTest, FindPatternFindsSuccessiveOccurrences) {
  std::string bytes;
  std::vector<std::int32_t> want;
  for (int i = 0; i < 5; ++i) {
    bytes += std::string(static_cast<std::size_t>(20000 + i * 7), 'm');
    want.push_back(static_cast<std::int32_t>(bytes.size()));
    bytes += "SEEN-BY:";
  }
  auto stream = Open(bytes);
  std::vector<std::int32_t> got;
  for (std::int32_t at; (at = FindPattern(stream.get(), "seen-by:", false)) >= 0;) {
    got.push_back(at);
  }
  EXPECT_EQ(got, want);
}

TEST_P(TextIoTest, FindPatternOnAStreamInErrorFindsNothing) {
  auto stream = Open("abcabc");
  BreakStream(*stream);
  // The status set by BreakStream makes FindPattern return -1 at once.
  EXPECT_EQ(FindPattern(stream.get(), "abc", true), -1);
}

// The name generator adds Memory or File to each test name.
INSTANTIATE_TEST_SUITE_P(Streams, TextIoTest, ::testing::Values(Kind::kMemory, Kind::kFile),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kMemory ? "Memory" : "File";
                         });

}  // namespace
}  // namespace quib
