// kip run from the outside on lists in harm's way: a list that is one of the
// packets, runs at once on one list, a lock held elsewhere, leftovers of
// killed runs, a file size limit, lists that cannot be replaced by rename,
// lists that may not be written, symbolic link loops and long paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fixtures.h"
#include "testing/packet_builder.h"
#include "testing/run_program.h"

namespace kip {
namespace {

using quib::testing::KipBinary;
using quib::testing::PacketWithOrigins;
using quib::testing::PathExists;
using quib::testing::ProgramResult;
using quib::testing::ReadFile;
using quib::testing::RunProgram;
using quib::testing::StartedProgram;
using quib::testing::TempDir;
using quib::testing::WriteFile;

constexpr std::string_view kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

// The list file kip writes for these texts: sorted, CR LF after each.
std::string ListOf(const std::set<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts)
    list += text + "\r\n";
  return list;
}

// The names in dir, sorted.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Runs kip as the unprivileged user kNobody.
ProgramResult RunKipAsNobody(const std::vector<std::string>& kipArgs, const std::string& cwd) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(kNobody),
                                   "--regid=" + std::to_string(kNobody), "--clear-groups",
                                   KipBinary()};
  args.insert(args.end(), kipArgs.begin(), kipArgs.end());
  return RunProgram(std::string(kSetpriv), args, cwd);
}

TEST(KipListSafetyTest, BannerIsOneLineNamingProgramJobVersionAndMakers) {
  TempDir dir;
  const ProgramResult r = RunProgram(KipBinary(), {}, dir.path());
  const std::string banner =
      "kip 0.2 - origin line collector for FidoNet packets, built on Quib."
      " (c) The kip makers, 2:5020/2140.91";
  EXPECT_EQ(r.out, "\n" + banner +
                       "\n\nusage: kip [-j threads] pktmask textfile\nquote the mask, so that kip "
                       "rather than the shell expands it: 'in/*.pkt'\n");
}

TEST(KipListSafetyTest, ListThatIsOneOfThePacketsIsRefusedAndLeftAlone) {
  struct Case {
    const char* mask;
    const char* list;
  };
  const Case kCases[] = {
      {"x.pkt", "x.pkt"},      // the same name
      {"*.pkt", "x.pkt"},      // a name the mask matches
      {"*.PKT", "link.txt"},   // a symbolic link to a packet
      {"*.pkt", "hard.txt"},   // another name of a packet's file
      {"in/*", "../w/x.pkt"},  // the same file through another directory
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mask) + " " + c.list);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("w").c_str(), 0755), 0);
    const std::string packet = PacketWithOrigins({"One", "Two"});
    ASSERT_TRUE(WriteFile(dir.File("w/x.pkt"), packet));
    ASSERT_EQ(symlink("x.pkt", dir.File("w/link.txt").c_str()), 0);
    ASSERT_EQ(link(dir.File("w/x.pkt").c_str(), dir.File("w/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.File("w/in").c_str()), 0);
    const std::set<std::string> before = NamesIn(dir.File("w"));

    const ProgramResult r = RunProgram(KipBinary(), {c.mask, c.list}, dir.File("w"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(EndsWith(r.out, "\n\nthe origin list matches the packet mask\n")) << r.out;
    EXPECT_EQ(r.out.find("origins..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("processing"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(dir.File("w/x.pkt")) == packet);
    EXPECT_EQ(NamesIn(dir.File("w")), before);
  }
}

// Two runs started together on one list, each with packets of its own,
// both store, and the list ends with every origin of both; half of the
// pairs start without a list, so the two also race to create it.
TEST(KipListSafetyTest, ConcurrentRunsOnOneListEndWithTheUnionOfTheirOrigins) {
  constexpr int kPairs = 20;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE(pair);
    TempDir dir;
    std::set<std::string> want;
    const bool listExists = pair % 2 == 0;
    if (listExists) {
      ASSERT_TRUE(WriteFile(dir.File("list.txt"), "Old " + std::to_string(pair) + "\r\n"));
      want.insert("Old " + std::to_string(pair));
    }
    for (const char* side : {"a", "b"}) {
      std::vector<std::string> origins;
      origins.reserve(3);
      for (int i = 0; i < 3; ++i)
        origins.push_back(std::string(side) + " " + std::to_string(pair) + " " + std::to_string(i));
      want.insert(origins.begin(), origins.end());
      ASSERT_EQ(mkdir(dir.File(side).c_str(), 0755), 0);
      ASSERT_TRUE(WriteFile(dir.File(std::string(side) + "/p.pkt"), PacketWithOrigins(origins)));
    }

    StartedProgram first(KipBinary(), {"a/*.pkt", "list.txt"}, dir.path());
    StartedProgram second(KipBinary(), {"b/*.pkt", "list.txt"}, dir.path());
    const ProgramResult r1 = first.Wait();
    const ProgramResult r2 = second.Wait();
    EXPECT_EQ(r1.exitCode, 0) << r1.out << r1.err;
    EXPECT_EQ(r2.exitCode, 0) << r2.out << r2.err;
    EXPECT_EQ(ReadFile(dir.File("list.txt")), ListOf(want));
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"a", "b", "list.txt"}));
  }
}

// The descriptors of process pid that name path.
int DescriptorsNaming(pid_t pid, const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

TEST(KipListSafetyTest, KipWaitsForALockHeldElsewhereAndThenProceeds) {
  TempDir dir;
  const std::string list = std::filesystem::canonical(dir.path()).string() + "/list.txt";
  ASSERT_TRUE(WriteFile(list, "Old\r\n"));
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), PacketWithOrigins({"New"})));
  const int held = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  StartedProgram kip(KipBinary(), {"*.pkt", "list.txt"}, dir.path());
  ASSERT_GT(kip.pid(), 0);
  // kip holds the list open while it waits for the lock, and still does a
  // while later, with the list as it was.
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = DescriptorsNaming(kip.pid(), list) > 0;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A listing of /proc/PID/fd taken while the process opens or closes
  // another file can miss an entry: a few looks, any of which shows it.
  bool stillWaiting = false;
  for (int i = 0; i < 20 && !stillWaiting; ++i) {
    stillWaiting = DescriptorsNaming(kip.pid(), list) > 0;
    if (!stillWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(stillWaiting);
  EXPECT_EQ(ReadFile(list), "Old\r\n");
  close(held);

  const ProgramResult r = kip.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("loading prev. origins... done!\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(list), "New\r\nOld\r\n");
}

TEST(KipListSafetyTest, TemporaryFilesOfKilledRunsOnThisListAreRemoved) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("list.txt"), "Old\r\n"));
  struct Planted {
    const char* name;
    bool removed;
  };
  const Planted kPlanted[] = {
      {".list.txt.kip-AbC123", true},   {".list.txt.kip-zzzzzz", true},
      {".list.txt.kip-AbC12", false},   {".list.txt.kip-AbC1234", false},
      {".list.txt.kip-AbC-12", false},  {".other.txt.kip-AbC123", false},
      {"list.txt.kip-AbC123", false},   {".kip-AbC123", false},
      {".list.txt.kip-Dir123/", false},  // a directory is not a temporary file
  };
  for (const Planted& p : kPlanted) {
    const std::string name = p.name;
    if (name.back() == '/') {
      ASSERT_EQ(mkdir(dir.File(name).c_str(), 0755), 0);
    } else {
      ASSERT_TRUE(WriteFile(dir.File(name), "half a list"));
    }
  }
  const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", "list.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const Planted& p : kPlanted) {
    EXPECT_EQ(PathExists(dir.File(p.name)), !p.removed) << p.name;
  }
  EXPECT_EQ(ReadFile(dir.File("list.txt")), "Old\r\n");
}

TEST(KipListSafetyTest, FileSizeLimitFailsTheStoreAndLeavesTheOldListWhole) {
  // Some 20 KB of origins against a limit of a few KB (the shell's unit is
  // 512 or 1024 bytes).
  std::vector<std::string> origins;
  std::set<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    origins.push_back("Origin number " + std::to_string(i) + std::string(90, '.'));
    texts.insert(origins.back());
  }
  const std::string oldList = ListOf(texts);
  for (const bool listExists : {true, false}) {
    SCOPED_TRACE(listExists);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("x.pkt"), PacketWithOrigins({"New"})));
    if (listExists) {
      ASSERT_TRUE(WriteFile(dir.File("list.txt"), oldList));
    } else {
      ASSERT_TRUE(WriteFile(dir.File("y.pkt"), PacketWithOrigins(origins)));
    }
    const std::set<std::string> before = NamesIn(dir.path());
    const ProgramResult r = RunProgram(
        "/bin/sh", {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", KipBinary(), "*.pkt", "list.txt"},
        dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("storing origins... failed!\n"), std::string::npos) << r.out;
    EXPECT_EQ(NamesIn(dir.path()), before);
    if (listExists) {
      EXPECT_TRUE(ReadFile(dir.File("list.txt")) == oldList);
    }
  }
}

// Where a list can or cannot be stored, and in which form: a new file
// renamed over it, or the same file written over in place.
TEST(KipListSafetyTest, ListsAreStoredInPlaceWhereARenameCannotKeepThem) {
  if (access(kSetpriv.data(), X_OK) != 0) GTEST_SKIP() << "needs " << kSetpriv;
  enum class Expect { kReplaced, kInPlace, kRefused };
  struct Case {
    const char* what;
    bool asNobody;
    mode_t dirMode;
    uid_t dirOwner;
    mode_t listMode;
    uid_t listOwner;
    bool hardLink;
    Expect expect;
  };
  const Case kCases[] = {
      {"own list in own directory", true, 0755, kNobody, 0640, kNobody, false, Expect::kReplaced},
      {"another user's list, kept by root", false, 0755, 0, 0604, kNobody, false,
       Expect::kReplaced},
      {"read-only directory, writable list", true, 0555, kNobody, 0644, kNobody, false,
       Expect::kInPlace},
      {"sticky directory and list of another user", true, 01777, 0, 0666, 0, false,
       Expect::kInPlace},
      {"writable list of another user", true, 0755, kNobody, 0666, 0, false, Expect::kInPlace},
      {"hard-linked list", false, 0755, 0, 0644, 0, true, Expect::kInPlace},
      {"list the user may not write", true, 0755, kNobody, 0644, 0, false, Expect::kRefused},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const std::string dir = base.File("d");
    const std::string list = dir + "/list.txt";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(list, "Old\r\n"));
    ASSERT_EQ(chown(list.c_str(), c.listOwner, c.listOwner), 0);
    ASSERT_EQ(chmod(list.c_str(), c.listMode), 0);
    if (c.hardLink) {
      ASSERT_EQ(link(list.c_str(), (dir + "/other.txt").c_str()), 0);
    }
    ASSERT_EQ(chown(dir.c_str(), c.dirOwner, c.dirOwner), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    // The packet belongs to the user who reads it.
    ASSERT_TRUE(WriteFile(base.File("x.pkt"), PacketWithOrigins({"New"})));
    const uid_t runner = c.asNobody ? kNobody : 0;
    ASSERT_EQ(chown(base.File("x.pkt").c_str(), runner, runner), 0);
    const struct stat before = StatOf(list);

    const std::vector<std::string> args = {"*.pkt", "d/list.txt"};
    const ProgramResult r =
        c.asNobody ? RunKipAsNobody(args, base.path()) : RunProgram(KipBinary(), args, base.path());
    const struct stat after = StatOf(list);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(NamesIn(dir).size(), c.hardLink ? 2U : 1U);
    if (c.expect == Expect::kRefused) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.out.find("storing origins... failed!\n"), std::string::npos) << r.out;
      EXPECT_EQ(ReadFile(list), "Old\r\n");
      EXPECT_EQ(after.st_ino, before.st_ino);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(list), "New\r\nOld\r\n");
    EXPECT_EQ(after.st_ino == before.st_ino, c.expect == Expect::kInPlace);
    if (c.hardLink) {
      EXPECT_EQ(after.st_nlink, 2U);
      EXPECT_EQ(ReadFile(dir + "/other.txt"), "New\r\nOld\r\n");
    }
  }
}

TEST(KipListSafetyTest, SymbolicLinkLoopAsTheListFailsAndStaysALink) {
  struct Case {
    const char* list;
    std::vector<std::pair<const char*, const char*>> links;  // name, target
  };
  const Case kCases[] = {
      {"self", {{"self", "self"}}},
      {"a", {{"a", "b"}, {"b", "a"}}},
      {"list", {{"list", "here/list"}, {"here", "."}}},  // a loop whose path grows
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list);
    TempDir dir;
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(symlink(target, dir.File(name).c_str()), 0);
    const std::set<std::string> before = NamesIn(dir.path());
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", c.list}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("storing origins... failed!\n"), std::string::npos) << r.out;
    EXPECT_EQ(NamesIn(dir.path()), before);
    for (const auto& [name, target] : c.links) {
      EXPECT_EQ(std::filesystem::read_symlink(dir.File(name)).string(), target);
    }
  }
}

// A relative path of exactly length bytes: directories of 200 bytes, then
// a file name of the rest (at most 255 bytes). The directories are created
// below dir when make is set.
std::string PathOfLength(const std::string& dir, std::size_t length, bool make) {
  std::string path;
  while (length - path.size() > NAME_MAX) {
    path.append(200, 'd');
    if (make) {
      EXPECT_EQ(mkdir((dir + "/" + path).c_str(), 0755), 0);
    }
    path += '/';
  }
  return path + std::string(length - path.size(), 'n');
}

TEST(KipListSafetyTest, ListPathsAreUsedWholeUpToTheSystemLimit) {
  for (const std::size_t length : {254, 255, 256, 4000}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string list = PathOfLength(dir.path(), length, true);
    ASSERT_EQ(list.size(), length);
    ASSERT_TRUE(WriteFile(dir.File(list), "Old\r\n"));
    ASSERT_TRUE(WriteFile(dir.File("x.pkt"), PacketWithOrigins({"New"})));
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", list}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("loading prev. origins... done!\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir.File(list)), "New\r\nOld\r\n");
    const std::size_t slash = list.rfind('/');
    const std::string listDir =
        slash == std::string::npos ? dir.path() : dir.File(list.substr(0, slash));
    EXPECT_EQ(NamesIn(listDir).size(), slash == std::string::npos ? 2U : 1U);  // no temporary file
  }
}

TEST(KipListSafetyTest, PathsOfPathMaxBytesOrMoreAreRefusedBeforeAnythingIsTouched) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), PacketWithOrigins({"New"})));
  const std::string tooLong = PathOfLength(dir.path(), PATH_MAX, false);
  struct Case {
    std::string mask;
    std::string list;
    const char* line;
  };
  const Case kCases[] = {
      {"*.pkt", tooLong, "path too long: textfile"},
      {"*.pkt", tooLong + "/" + tooLong, "path too long: textfile"},
      {tooLong, "list.txt", "path too long: pktmask"},
      {tooLong, tooLong, "path too long: pktmask"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const ProgramResult r = RunProgram(KipBinary(), {c.mask, c.list}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(EndsWith(r.out, std::string("\n\n") + c.line + "\n")) << r.out;
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"x.pkt"});
  }
}

}  // namespace
}  // namespace kip
