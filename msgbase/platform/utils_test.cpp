/*
 * Checks the utilities against their documented behavior with table-driven cases. Each
 * stream-editor case runs twice through OverBothKinds, once over a MemoryStream and once over a
 * FileStream on a temporary file, comparing the whole content, the new position and the stream's
 * ok() state. The free-heap refusal runs in a child process under a tight data-size limit. The
 * file-system tests share a fixture that sets up a regular file, a directory, a FIFO and symbolic
 * links to the file and the directory.
 */
#include "msgbase/platform/utils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "msgbase/platform/heap_monitor.h"
#include "msgbase/platform/system.h"
#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::PathExists;
using testing::TempDir;
using testing::WriteFile;

// ------------------------------------------------------------ DisposeAndNil

struct Counted {
  // Destructions are counted through the pointer the test owns, so a second destruction would show
  // up as 2.
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  // Virtual so that deleting a Derived through a unique_ptr<Counted> runs this destructor.
  virtual ~Counted() { ++*destroyed; }
  int* destroyed;
};
struct Derived final : Counted {
  using Counted::Counted;
};

TEST(DisposeAndNilTest, NullDoesNothingAndALiveObjectIsDestroyedOnce) {
  std::unique_ptr<Counted> none;
  DisposeAndNil(none);
  EXPECT_EQ(none, nullptr);

  int destroyed = 0;
  // The pointer holds a Derived, so the count also checks destruction through the base type.
  std::unique_ptr<Counted> live = std::make_unique<Derived>(&destroyed);
  DisposeAndNil(live);
  EXPECT_EQ(live, nullptr);
  EXPECT_EQ(destroyed, 1);
  // A second call on the now null pointer must destroy nothing more.
  DisposeAndNil(live);
  EXPECT_EQ(destroyed, 1);
}

// ------------------------------------------------------------ stream editors

// The 20 bytes "abcdefghijklmnopqrst".
std::string Twenty() {
  return "abcdefghijklmnopqrst";
}

std::string Zeros(std::size_t n) {
  return std::string(n, '\0');
}

// Reads the whole stream from position 0 and seeks back, so checking the content leaves GetPos()
// as the editor set it.
std::string Content(Stream& s) {
  const std::int32_t pos = s.GetPos();
  std::string out(static_cast<std::size_t>(s.GetSize()), '\0');
  s.Seek(0);
  s.Read(out.data(), s.GetSize());
  s.Seek(pos);
  return out;
}

// Each editing case runs over a memory stream and a file stream.
template <typename Edit>
void OverBothKinds(const std::string& initial, std::int32_t pos, Edit edit) {
  {
    SCOPED_TRACE("memory");
    MemoryStream m(1024);
    m.Assign(initial);
    m.Seek(pos);
    edit(m);
  }
  {
    SCOPED_TRACE("file");
    TempDir dir;
    // ASSERT_TRUE inside this helper leaves only the helper, so a failed write skips the file run
    // of that case.
    ASSERT_TRUE(WriteFile(dir.File("s"), initial));
    FileStream f(dir.File("s"), kOpenReadWrite);
    f.Seek(pos);
    edit(f);
  }
}

TEST(StreamEditTest, InsertGap) {
  struct Case {
    std::int32_t pos, at, len;
    bool refused;
    std::string content;
    std::int32_t newPos;
  };
  const std::string t = Twenty();
  // Each row is start position, at, len, refused, expected content and position; the first inserts
  // 4 zeros after byte 9 and moves position 15 to 19, at 20 appends, and at 21 is beyond the end
  // and refused.
  const Case kCases[] = {
      {15, 10, 4, false, t.substr(0, 10) + Zeros(4) + t.substr(10), 19},
      {5, 10, 4, false, t.substr(0, 10) + Zeros(4) + t.substr(10), 5},
      {10, 10, 4, false, t.substr(0, 10) + Zeros(4) + t.substr(10), 14},
      {3, 20, 4, false, t + Zeros(4), 3},
      {20, 20, 4, false, t + Zeros(4), 24},
      {0, 0, 2, false, Zeros(2) + t, 2},
      {7, 10, 0, false, t, 7},
      {12, 10, -3, false, t, 12},  // nothing inserted, nothing moved
      {3, 21, 4, true, t, 3},
      {3, -1, 4, true, t, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.at << " len " << c.len << " pos " << c.pos);
    OverBothKinds(t, c.pos, [&](Stream& s) {
      EXPECT_EQ(InsertGap(&s, c.at, c.len), c.refused);
      EXPECT_EQ(Content(s), c.content);
      EXPECT_EQ(s.GetPos(), c.newPos);
      EXPECT_TRUE(s.ok());
    });
  }
  // A null stream is refused.
  EXPECT_TRUE(InsertGap(nullptr, 0, 1));
}

TEST(StreamEditTest, CutRange) {
  struct Case {
    std::int32_t pos, from, to;
    bool refused;
    std::string content;
    std::int32_t newPos;
  };
  const std::string t = Twenty();
  const std::string cut48 = t.substr(0, 4) + t.substr(8);
  // cut48 is the 16 bytes left after removing positions 4..7; a position inside the range (6 or 8)
  // goes to 4, one behind it (12 or 20) moves back by 4, and from equal to to changes nothing.
  const Case kCases[] = {
      {6, 4, 8, false, cut48, 4},   {12, 4, 8, false, cut48, 8},
      {2, 4, 8, false, cut48, 2},   {8, 4, 8, false, cut48, 4},
      {20, 4, 8, false, cut48, 16}, {9, 4, 4, false, t, 9},
      {5, 0, 20, false, "", 0},     {5, 15, 20, false, t.substr(0, 15), 5},
      {5, 8, 4, true, t, 5},        {5, 0, 21, true, t, 5},
      {5, -1, 3, true, t, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " to " << c.to << " pos " << c.pos);
    OverBothKinds(t, c.pos, [&](Stream& s) {
      EXPECT_EQ(CutRange(&s, c.from, c.to), c.refused);
      EXPECT_EQ(Content(s), c.content);
      EXPECT_EQ(s.GetPos(), c.newPos);
      EXPECT_TRUE(s.ok());
    });
  }
  EXPECT_TRUE(CutRange(nullptr, 0, 1));
}

TEST(StreamEditTest, CutRanges) {
  struct Range {
    std::int32_t start, stop;
  };
  struct Case {
    std::vector<Range> ranges;
    bool refused;
    std::string content;
  };
  const std::string t = Twenty();
  // Ranges are inclusive and counted from 1: (5,8) with (9,12) removes positions 4..11 and leaves
  // 8 bytes, and (18,20) removes the last three.
  const Case kCases[] = {
      {{{5, 8}, {9, 12}}, false, t.substr(0, 4) + t.substr(12)},
      {{{0, 3}}, false, t.substr(3)},
      {{{1, 3}}, false, t.substr(3)},
      // A range that begins where the previous one ended is cut from there.
      {{{5, 8}, {8, 10}}, false, t.substr(0, 4) + t.substr(10)},
      {{{3, 2}}, false, t},                     // start > stop: skipped
      {{{5, 25}, {1, 1}}, false, t.substr(1)},  // (1,1) comes first; (5,25) ends the list
      {{{2, 2}, {5, 25}}, false, t.substr(0, 1) + t.substr(2)},
      {{{18, 20}}, false, t.substr(0, 17)},
      {{{5, 10}, {7, 8}}, false, t.substr(0, 4) + t.substr(10)},  // overlap: the union
      {{}, true, t},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "ranges " << c.ranges.size() << " first "
                                      << (c.ranges.empty() ? 0 : c.ranges[0].start));
    OverBothKinds(t, 7, [&](Stream& s) {
      SortedPtrList<RangeItem> list;
      // Duplicates are allowed and each Insert is expected to return null, so no row loses an
      // item.
      list.SetDuplicates(true);
      for (const auto& r : c.ranges) {
        EXPECT_EQ(list.Insert(std::make_unique<RangeItem>(r.start, r.stop)), nullptr);
      }
      EXPECT_EQ(CutRanges(&s, list), c.refused);
      EXPECT_EQ(Content(s), c.content);
      // After a successful CutRanges the position is the end of the stream; a refusal leaves the
      // starting position 7.
      EXPECT_EQ(s.GetPos(), c.refused ? 7 : s.GetSize());
      EXPECT_TRUE(s.ok());
    });
  }
  SortedPtrList<RangeItem> one;
  one.Insert(std::make_unique<RangeItem>(1, 2));
  // A null stream is refused even with a non-empty list.
  EXPECT_TRUE(CutRanges(nullptr, one));
}

// The free heap is what the data-size limit leaves beside the bytes held
// through operator new; with a tight limit both cutters refuse.
TEST(StreamEditTest, CuttersRefuseWhenTheFreeHeapIsTooSmall) {
  // Runs in a child so lowering RLIMIT_DATA to the bytes in use plus 1000 cannot affect the test
  // process; the 20000-byte stream must make both cutters refuse and keep size and position, exit
  // code 2 marks a failed setrlimit and 1 a wrong result.
  EXPECT_EXIT(
      {
        MemoryStream s(1024);
        s.Assign(std::string(20000, 'x'));
        s.Seek(5);
        SortedPtrList<RangeItem> list;
        list.Insert(std::make_unique<RangeItem>(1, 10));
        rlimit limit{};
        getrlimit(RLIMIT_DATA, &limit);
        limit.rlim_cur = static_cast<rlim_t>(HeapMonitor::BytesInUse() + 1000);
        if (setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(2);
        const bool small = FreeHeap() <= 1000;
        const bool refused = CutRange(&s, 0, 10) && CutRanges(&s, list);
        const bool untouched = s.GetSize() == 20000 && s.GetPos() == 5;
        std::_Exit(small && refused && untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(StreamEditTest, LargeStreamsRoundTrip) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Byte i holds the low bits of i * 7, so a block copied to the wrong place shows as a
    // mismatch.
    data[i] = static_cast<char>(i * 7);
  }
  MemoryStream s(4096);
  s.Assign(data);
  // The 70000-byte gap inside 100000 bytes gives 170000, well above the 4096-byte blocks of the
  // stream; cutting 50000..119999 afterwards removes exactly the gap.
  EXPECT_FALSE(InsertGap(&s, 50000, 70000));
  EXPECT_EQ(s.GetSize(), 170000);
  EXPECT_FALSE(CutRange(&s, 50000, 120000));
  EXPECT_EQ(s.view(), data);
}

// ---------------------------------------------------------------- ZeroPadInt

TEST(ZeroPadIntTest, KeepsTheLastDigitsAndPadsWithZeros) {
  struct Case {
    std::int32_t value, width;
    const char* text;
  };
  // The kept width includes the sign: -5 with width 3 pads to "0-5", -123 with width 2 keeps "23",
  // and INT32_MIN keeps "48".
  const Case kCases[] = {
      {7, 2, "07"}, {1999, 2, "99"},  {5, 2, "05"},         {2000, 2, "00"}, {123, 3, "123"},
      {0, 2, "00"}, {42, 5, "00042"}, {-5, 2, "-5"},        {-5, 3, "0-5"},  {-123, 2, "23"},
      {7, 0, ""},   {7, -1, ""},      {INT32_MIN, 2, "48"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ZeroPadInt(c.value, c.width), std::string_view(c.text))
        << c.value << " width " << c.width;
  }
}

// --------------------------------------------------------- file-system tests

class FileSystemTest : public ::testing::Test {
 protected:
  // The symbolic links use the absolute paths of the file and the directory as targets.
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("file"), "x"));
    ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(dir_.File("file").c_str(), dir_.File("link").c_str()), 0);
    ASSERT_EQ(symlink(dir_.File("dir").c_str(), dir_.File("dirlink").c_str()), 0);
  }
  std::string P(std::string_view name) const { return dir_.File(name); }
  TempDir dir_;
};

TEST_F(FileSystemTest, DirExistsAndFileExists) {
  struct Case {
    std::string path;
    bool dir, file;
  };
  // A trailing "//" still names the directory, a trailing "/" after a regular file names nothing,
  // a string with a NUL inside names nothing, and /dev/null is not a regular file.
  const Case kCases[] = {
      {P("dir"), true, false},
      {P("dir") + "/", true, false},
      {P("dir") + "//", true, false},
      {P("dirlink"), true, false},
      {"/", true, false},
      {"", true, false},
      {".", true, false},
      {P("file"), false, true},
      {P("file") + "/", false, false},
      {P("link"), false, true},
      {P("fifo"), false, false},
      {P("missing"), false, false},
      {P("file/under"), false, false},
      {std::string("x\0y", 3), false, false},
      {"/dev/null", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DirExists(c.path), c.dir) << c.path;
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
  }
}

TEST_F(FileSystemTest, EraseFileDeletesRegularFilesOnly) {
  // None of these is a regular file, so EraseFile must leave each one as it is.
  for (const char* name : {"dir", "fifo", "missing", "file/under"}) {
    EraseFile(P(name));
  }
  EXPECT_TRUE(DirExists(P("dir")));
  EXPECT_TRUE(PathExists(P("fifo")));
  EraseFile(P("file"));
  EXPECT_FALSE(PathExists(P("file")));
}

TEST_F(FileSystemTest, ForceDirectoriesCreatesEachMissingLevel) {
  struct Case {
    std::string path;
    bool ok;
    std::vector<std::string> made;  // directories that exist afterwards
  };
  // Only the part up to the last '/' is created: "dir/b/file.msg" makes dir/b, a path ending in
  // '/' makes its last level too, and "file.msg" has no level; "file/sub/f" fails because file is
  // a regular file, and "n/fifo" makes only n.
  const Case kCases[] = {
      {P("dir/b/file.msg"), true, {P("dir/b")}},
      {P("x/y/z/"), true, {P("x"), P("x/y"), P("x/y/z")}},
      {P("p//q/f"), true, {P("p"), P("p/q")}},
      {P("dir/file.msg"), true, {P("dir")}},
      {"file.msg", true, {}},
      {"/", true, {"/"}},
      {P("file/sub/f"), false, {}},  // a level is a regular file
      {P("m/n/o/f"), true, {P("m"), P("m/n"), P("m/n/o")}},
      {P("n/fifo"), true, {P("n")}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ForceDirectories(c.path), c.ok) << c.path;
    for (const auto& d : c.made) {
      EXPECT_TRUE(DirExists(d)) << d;
    }
  }
  // The level below the regular file must not have appeared.
  EXPECT_FALSE(PathExists(P("file/sub")));
  // The levels made before a failure stay.
  ASSERT_TRUE(WriteFile(P("x/y/plain"), ""));
  // The walk makes k and k/l, passes "..", "..", x and y, which exist, and fails at plain, a
  // regular file; k/l made on the way must stay.
  EXPECT_FALSE(ForceDirectories(P("k/l/../../x/y/plain/deeper/f")));
  EXPECT_TRUE(DirExists(P("k/l")));
}

TEST_F(FileSystemTest, ForceDirectoriesWorksBelowTheCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // This changes the working directory of the whole process, so it is restored before any
  // expectation is checked.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const bool ok = ForceDirectories("rel/sub/name.msg");
  const bool made = DirExists("rel/sub");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(made);
  EXPECT_TRUE(DirExists(P("rel/sub")));
}

}  // namespace
}  // namespace quib
