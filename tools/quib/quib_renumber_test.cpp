// quib pack on a message directory, run as the binary: without --renumber
// nothing changes; with it the files are numbered 1..n in order, every byte
// of every message stays except the reply numbers, which follow their
// messages, and a renumber that stops at any of its file operations is
// finished by quib check --repair.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/upkeep_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunQuib;
using testing::TempDir;
using testing::UpkeepMessage;

// Every entry of a directory, by name, with its bytes.
using DirBytes = std::map<std::string, std::string>;

DirBytes ReadDir(const std::string& path) {
  DirBytes all;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return all;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string file = path;
    file += '/';
    file += name;
    all[name] = testing::ReadFile(file);
  }
  closedir(dir);
  return all;
}

void PutU16At(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFFU);
  bytes[at + 1] = static_cast<char>(v >> 8U);
}

// One message file: its number and the reply numbers in its header.
struct Stored {
  std::uint16_t number;
  std::uint16_t replyTo;
  std::uint16_t nextReply;
};

struct RenumberCase {
  const char* name;
  std::vector<Stored> files;  // in number order
};

const std::vector<RenumberCase>& RenumberCases() {
  static const std::vector<RenumberCase> cases = {
      {"no gaps", {{1, 0, 2}, {2, 1, 0}, {3, 0, 0}}},
      {"gaps at the start", {{3, 0, 5}, {4, 0, 0}, {5, 3, 0}}},
      {"gap in the middle", {{1, 0, 7}, {2, 0, 0}, {7, 1, 9}, {9, 7, 0}}},
      {"gap at the end only", {{1, 0, 0}, {2, 1, 0}}},
      {"gaps everywhere, links across them",
       {{2, 0, 40}, {5, 0, 6}, {6, 5, 0}, {40, 2, 41}, {41, 40, 0}, {300, 6, 2}}},
      {"links to missing messages", {{4, 3, 0}, {8, 4, 10}, {9, 100, 8}}},
      {"a single message", {{65535, 65535, 0}}},
  };
  return cases;
}

// Writes the case's files into dir (nothing else there): messages with
// different headers and texts, stored under the case's numbers.
void MakeDirectory(const std::string& dir, const RenumberCase& c) {
  const testing::UpkeepFormat* msgdir = nullptr;
  for (const testing::UpkeepFormat& f : testing::UpkeepFormats()) {
    if (std::string(f.name) == "msgdir") msgdir = &f;
  }
  ASSERT_NE(msgdir, nullptr);
  std::vector<UpkeepMessage> m(c.files.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i].subject = 'M' + std::to_string(i);
    m[i].msgId = "2:5020/1 " + std::to_string(i + 1);
    m[i].text = std::string(50 * (i + 1), static_cast<char>('a' + i)) + "\rline two\r";
    m[i].writtenDaysAgo = static_cast<int>(i) + 1;
  }
  ASSERT_TRUE(testing::WriteUpkeepBase(*msgdir, dir, m));
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const std::string file = dir + "/" + std::to_string(i + 1) + ".msg";
    bytes.push_back(testing::ReadFile(file));
    ASSERT_EQ(std::remove(file.c_str()), 0);
  }
  ASSERT_TRUE(ReadDir(dir).empty());
  for (std::size_t i = 0; i < m.size(); ++i) {
    PutU16At(bytes[i], 184, c.files[i].replyTo);
    PutU16At(bytes[i], 188, c.files[i].nextReply);
    ASSERT_TRUE(
        testing::WriteFile(dir + "/" + std::to_string(c.files[i].number) + ".msg", bytes[i]));
  }
}

// What the directory must hold after the renumber: file i is the i-th file
// with its reply numbers mapped (0 for a number that has no file).
DirBytes Renumbered(const DirBytes& before, const RenumberCase& c) {
  const auto mapped = [&](std::uint16_t n) -> std::uint16_t {
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      if (c.files[i].number == n) return static_cast<std::uint16_t>(i + 1);
    }
    return 0;
  };
  DirBytes after;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    std::string bytes = before.at(std::to_string(c.files[i].number) + ".msg");
    PutU16At(bytes, 184, mapped(c.files[i].replyTo));
    PutU16At(bytes, 188, mapped(c.files[i].nextReply));
    after[std::to_string(i + 1) + ".msg"] = bytes;
  }
  return after;
}

TEST(QuibRenumberTest, NumbersTheMessages1ToNAndMapsTheirReplies) {
  for (const RenumberCase& c : RenumberCases()) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.File("netmail");
    MakeDirectory(path, c);
    const std::string base = "msg:" + path;
    const DirBytes before = ReadDir(path);

    // Without --renumber, and as a dry run: not a byte changes.
    const ProgramResult plain = RunQuib({"pack", base});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("nothing to pack"), std::string::npos) << plain.out;
    const ProgramResult dry = RunQuib({"pack", "--dry-run", "--renumber", base});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("would renumber"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadDir(path), before);

    const ProgramResult r = RunQuib({"pack", "--renumber", base});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadDir(path), Renumbered(before, c));
    EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);
    const ProgramResult listed = RunQuib({"list", base});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'),
              static_cast<long>(c.files.size()));

    // A renumbered directory renumbers to itself.
    ASSERT_EQ(RunQuib({"pack", "--renumber", base}).exitCode, 0);
    EXPECT_EQ(ReadDir(path), Renumbered(before, c));
  }
}

// Runs the renumber with the test hook that ends it after its k-th file
// operation, for every k until a run completes. While the marker is there
// readers refuse the directory; check --repair then gives the directory as
// before (stopped before the marker) or as renumbered, and never anything
// else.
TEST(QuibRenumberTest, AStopAtAnyFileOperationIsFinishedByRepair) {
  const RenumberCase& c = RenumberCases()[4];
  int stops = 0;
  int finished = 0;
  for (int k = 1; k < 60; ++k) {
    SCOPED_TRACE("stopped after " + std::to_string(k));
    const TempDir dir;
    const std::string path = dir.File("netmail");
    MakeDirectory(path, c);
    const std::string base = "msg:" + path;
    const DirBytes before = ReadDir(path);
    const DirBytes after = Renumbered(before, c);

    setenv("QUIB_PACK_FAIL_AFTER", std::to_string(k).c_str(), 1);
    const ProgramResult r = RunQuib({"pack", "--renumber", "msg:netmail"}, dir.path());
    unsetenv("QUIB_PACK_FAIL_AFTER");
    if (r.exitCode == 0) break;
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    ++stops;
    const bool marked = testing::PathExists(path + "/renumber.pack");
    if (marked) {
      EXPECT_EQ(RunQuib({"list", base}).exitCode, 75);
      EXPECT_EQ(RunQuib({"check", base}).exitCode, 65);
    }
    const ProgramResult repair = RunQuib({"check", "--repair", base});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    const DirBytes now = ReadDir(path);
    if (marked) {
      EXPECT_EQ(now, after);
      ++finished;
    } else {
      EXPECT_TRUE(now == before || now == after);
    }
    // The next pack finishes what is left.
    ASSERT_EQ(RunQuib({"pack", "--renumber", base}).exitCode, 0);
    EXPECT_EQ(ReadDir(path), after);
  }
  EXPECT_GE(stops, 10);
  EXPECT_GE(finished, 8);
}

// An interrupted renumber is also finished by the next pack, and a dry run
// refuses to look at a directory in the middle of one.
TEST(QuibRenumberTest, TheNextPackFinishesAnInterruptedRenumber) {
  const RenumberCase& c = RenumberCases()[2];
  const TempDir dir;
  const std::string path = dir.File("netmail");
  MakeDirectory(path, c);
  const std::string base = "msg:" + path;
  const DirBytes after = Renumbered(ReadDir(path), c);
  setenv("QUIB_PACK_FAIL_AFTER", "5", 1);
  const ProgramResult r = RunQuib({"pack", "--renumber", base});
  unsetenv("QUIB_PACK_FAIL_AFTER");
  ASSERT_EQ(r.signal, SIGKILL) << r.err;
  ASSERT_TRUE(testing::PathExists(path + "/renumber.pack"));
  EXPECT_NE(RunQuib({"pack", "--dry-run", "--renumber", base}).exitCode, 0);
  const ProgramResult plain = RunQuib({"pack", base});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(ReadDir(path), after);
}

// A directory that the check finds damaged is not renumbered: a name that
// is no message number, two files of one number, a file shorter than a
// header. Not a byte changes and no marker is left.
TEST(QuibRenumberTest, RefusesADamagedDirectory) {
  const struct {
    const char* name;
    const char* file;
    std::size_t size;
  } kDamages[] = {
      {"a name that is no number", "notes.msg", 300},
      {"two files of one number", "04.msg", 300},
      {"a file shorter than a header", "12.msg", 100},
  };
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.name);
    const TempDir dir;
    const std::string path = dir.File("netmail");
    MakeDirectory(path, RenumberCases()[5]);
    ASSERT_TRUE(testing::WriteFile(path + "/" + d.file, std::string(d.size, 'x')));
    const DirBytes before = ReadDir(path);
    const ProgramResult r = RunQuib({"pack", "--renumber", "msg:" + path});
    EXPECT_EQ(r.exitCode, 65) << r.err;
    EXPECT_EQ(ReadDir(path), before);
  }
}

}  // namespace
}  // namespace quib::cli
