// Writers at once into one message directory, run as the binary: quib copy
// runs together (and beside smapi-write) lose no message and overwrite no
// file, a copy killed at any moment leaves every message file whole, and
// quib check --repair sets damaged entries aside so that check is clean and
// pack --renumber works.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/msgdir_lock.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunQuib;
using testing::StartedProgram;
using testing::TempDir;

constexpr int kExTempFail = 75;

// Every entry of a directory, by name, with its bytes ("<dir>" for a
// directory).
using DirBytes = std::map<std::string, std::string>;

DirBytes ReadDir(const std::string& path) {
  DirBytes all;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return all;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string file = path;
    file += '/';
    file += name;
    all[name] =
        stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "<dir>" : testing::ReadFile(file);
  }
  closedir(dir);
  return all;
}

std::string Msg(const std::string& dir) {
  return "msg:" + dir;
}

// Writes count messages with the subjects "TAG 1" ... into the message
// directory dir.
void MakeSource(const std::string& dir, const std::string& tag, int count) {
  MsgDirBase base;
  ASSERT_EQ(base.Create(dir + "/*.msg", kDenyAll), kStatusOk);
  for (int i = 1; i <= count; ++i) {
    MsgRecord record;
    record.fromName = "Writer " + tag;
    record.toName = "All";
    record.subject = tag + " " + std::to_string(i);
    record.dateText = "05 Mar 99  14:02:33";
    record.text->Assign("\x01MSGID: 2:5020/1 " + std::to_string(i) + "\rBody of " + tag + " " +
                        std::to_string(i) + "\r");
    ASSERT_EQ(base.AppendMsg(&record), kStatusOk);
  }
}

// How many messages of dir have each subject.
std::map<std::string, int> Subjects(const std::string& dir) {
  std::map<std::string, int> subjects;
  MsgDirBase base;
  base.readOnly = true;
  if (base.Open(dir + "/*.msg", kDenyWrite) != kStatusOk) return subjects;
  for (std::int32_t n = 1; n <= base.count; ++n) {
    MsgRecord record;
    if (base.IsValidIndex(n) && base.ReadMsg(&record, n) == kStatusOk) {
      ++subjects[record.subject.str()];
    }
  }
  return subjects;
}

// The names in dir that are neither message files nor temporaries.
bool OnlyMessagesAndTemporaries(const DirBytes& files, int& temporaries) {
  temporaries = 0;
  for (const auto& [name, bytes] : files) {
    if (IsMsgDirTemporaryName(name)) {
      ++temporaries;
    } else if (MsgDirBase::NumberOfFileName(name) <= 0 || !name.ends_with(".msg")) {
      return false;
    }
  }
  return true;
}

// Checks what writers that ran at once into dest left: every message of a
// copy that exited 0 once, none of one that gave up (75); the messages
// that were there before stay.
void ExpectEveryCopiedMessageOnce(const std::string& dest, const std::vector<std::string>& tags,
                                  const std::vector<ProgramResult>& results, int perWriter,
                                  const std::map<std::string, int>& subjects) {
  for (std::size_t w = 0; w < tags.size(); ++w) {
    const int code = results[w].exitCode;
    EXPECT_TRUE(code == 0 || code == kExTempFail) << tags[w] << ": " << results[w].err;
    for (int i = 1; i <= perWriter; ++i) {
      const std::string subject = tags[w] + " " + std::to_string(i);
      const auto found = subjects.find(subject);
      const int times = found == subjects.end() ? 0 : found->second;
      EXPECT_EQ(times, code == 0 ? 1 : 0) << subject << " in " << dest;
    }
  }
}

TEST(QuibMsgDirWritersTest, CopiesAtOnceAddEveryMessageOnce) {
  constexpr int kPerWriter = 40;
  constexpr int kRounds = 6;
  TempDir dir;
  const std::vector<std::string> tags = {"A", "B", "C"};
  for (const std::string& tag : tags)
    MakeSource(dir.File(tag), tag, kPerWriter);
  for (int round = 0; round < kRounds; ++round) {
    const std::string dest = dir.File("dest" + std::to_string(round));
    MakeSource(dest, "old", 2);
    // Two writers, or three: the third meets the other two at work.
    const std::size_t writers = round % 2 == 0 ? 2 : 3;
    std::vector<std::unique_ptr<StartedProgram>> started;
    for (std::size_t w = 0; w < writers; ++w) {
      started.push_back(std::make_unique<StartedProgram>(
          testing::QuibBinary(),
          std::vector<std::string>{"copy", "-q", Msg(dir.File(tags[w])), Msg(dest)}));
    }
    std::vector<ProgramResult> results;
    results.reserve(started.size());
    for (auto& program : started)
      results.push_back(program->Wait());
    const std::map<std::string, int> subjects = Subjects(dest);
    ExpectEveryCopiedMessageOnce(dest, {tags.begin(), tags.begin() + writers}, results, kPerWriter,
                                 subjects);
    EXPECT_EQ(subjects.at("old 1"), 1);
    EXPECT_EQ(subjects.at("old 2"), 1);
    int temporaries = 0;
    EXPECT_TRUE(OnlyMessagesAndTemporaries(ReadDir(dest), temporaries));
    EXPECT_EQ(temporaries, 0);
    EXPECT_EQ(RunQuib({"check", Msg(dest)}).exitCode, 0);
  }
}

// smapi takes no lock on a message directory and creates N.msg with
// O_CREAT|O_TRUNC from a number it decided at its own open, so it may
// truncate a message that quib wrote meanwhile: quib's messages are there
// at most once. What quib guarantees is that it never replaces a file of
// smapi's: every message smapi wrote is there once.
TEST(QuibMsgDirWritersTest, CopiesBesideSmapiWriteNeverReplaceItsMessages) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  constexpr int kPerWriter = 40;
  constexpr int kRounds = 4;
  TempDir dir;
  const std::vector<std::string> tags = {"A", "B"};
  for (const std::string& tag : tags)
    MakeSource(dir.File(tag), tag, kPerWriter);
  // One smapi run per message, each listing the directory anew, spread
  // over the time the copies run.
  for (int i = 1; i <= kPerWriter; ++i) {
    ASSERT_TRUE(testing::WriteFile(
        dir.File("smapi" + std::to_string(i) + ".script"),
        "@msg\nfrom: Smapi\nto: All\nsubject: smapi " + std::to_string(i) +
            "\ndate: 2024-01-03 11:18:52\ntext: body " + std::to_string(i) + "\n@end\n"));
  }
  int overwritten = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string dest = dir.File("dest" + std::to_string(round));
    MakeSource(dest, "old", 2);
    std::vector<std::unique_ptr<StartedProgram>> started;
    started.reserve(tags.size());
    for (const std::string& tag : tags) {
      started.push_back(std::make_unique<StartedProgram>(
          testing::QuibBinary(),
          std::vector<std::string>{"copy", "-q", Msg(dir.File(tag)), Msg(dest)}));
    }
    for (int i = 1; i <= kPerWriter; ++i) {
      const ProgramResult smapi =
          testing::RunProgram(testing::SmapiProgram("smapi-write"),
                              {"msg", dest, dir.File("smapi" + std::to_string(i) + ".script")});
      ASSERT_EQ(smapi.exitCode, 0) << smapi.err;
      usleep(2000);
    }
    std::vector<ProgramResult> results;
    results.reserve(started.size());
    for (auto& program : started)
      results.push_back(program->Wait());
    const std::map<std::string, int> subjects = Subjects(dest);
    for (int i = 1; i <= kPerWriter; ++i) {
      const std::string subject = "smapi " + std::to_string(i);
      EXPECT_EQ(subjects.count(subject) != 0 ? subjects.at(subject) : 0, 1) << subject;
    }
    for (std::size_t w = 0; w < tags.size(); ++w) {
      EXPECT_TRUE(results[w].exitCode == 0 || results[w].exitCode == kExTempFail) << results[w].err;
      for (int i = 1; i <= kPerWriter; ++i) {
        const std::string subject = tags[w] + " " + std::to_string(i);
        const int times = subjects.count(subject) != 0 ? subjects.at(subject) : 0;
        EXPECT_LE(times, results[w].exitCode == 0 ? 1 : 0) << subject;
        if (results[w].exitCode == 0 && times == 0) ++overwritten;
      }
    }
    EXPECT_EQ(RunQuib({"check", Msg(dest)}).exitCode, 0);
  }
  RecordProperty("quib_messages_smapi_truncated", overwritten);
}

// A copy killed at any moment: every message file it left is byte for byte
// the file an uninterrupted copy writes under that number, and check is
// clean. A temporary it left is removed by the next writer.
TEST(QuibMsgDirWritersTest, ACopyKilledAtAnyMomentLeavesOnlyWholeMessages) {
  constexpr int kMessages = 150;
  constexpr int kRounds = 24;
  TempDir dir;
  MakeSource(dir.File("src"), "K", kMessages);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunQuib({"copy", "-q", Msg(dir.File("src")), Msg(dir.File("whole"))}).exitCode, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const DirBytes whole = ReadDir(dir.File("whole"));
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(kMessages));
  std::mt19937 random(19);
  std::uniform_int_distribution<std::int64_t> delay(0, took.count());
  int partial = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string dest = dir.File("killed" + std::to_string(round));
    {
      StartedProgram copy(testing::QuibBinary(), {"copy", "-q", Msg(dir.File("src")), Msg(dest)});
      ASSERT_GT(copy.pid(), 0);
      usleep(static_cast<useconds_t>(delay(random)));
      kill(copy.pid(), SIGKILL);
      copy.Wait();
    }
    const DirBytes left = ReadDir(dest);
    int temporaries = 0;
    ASSERT_TRUE(OnlyMessagesAndTemporaries(left, temporaries)) << dest;
    EXPECT_LE(temporaries, 1);
    std::size_t messages = 0;
    for (const auto& [name, bytes] : left) {
      if (IsMsgDirTemporaryName(name)) continue;
      ++messages;
      ASSERT_TRUE(whole.contains(name)) << dest << "/" << name;
      EXPECT_EQ(bytes, whole.at(name)) << dest << "/" << name << ": not whole";
    }
    if (messages > 0 && messages < whole.size()) ++partial;
    if (left.empty()) continue;  // killed before the directory was made
    EXPECT_EQ(RunQuib({"check", Msg(dest)}).exitCode, 0) << dest;
    if (temporaries > 0) {
      ASSERT_EQ(RunQuib({"copy", "-q", Msg(dir.File("src")), Msg(dest), "1"}).exitCode, 0);
      const DirBytes after = ReadDir(dest);
      EXPECT_TRUE(OnlyMessagesAndTemporaries(after, temporaries));
      EXPECT_EQ(temporaries, 0) << dest;
      EXPECT_EQ(after.size(), messages + 1) << dest;
    }
  }
  // The kills landed while messages were being written, not only before
  // or after the copy.
  EXPECT_GT(partial, 0);
  RecordProperty("rounds_killed_mid_copy", partial);
}

// A writer that finds the directory's lock held past the wait exits 75 and
// adds nothing; the lock is another process's flock on the directory.
TEST(QuibMsgDirWritersTest, ACopyThatCannotHaveTheLockExits75AndAddsNothing) {
  TempDir dir;
  MakeSource(dir.File("src"), "L", 3);
  MakeSource(dir.File("dest"), "old", 1);
  const DirBytes before = ReadDir(dir.File("dest"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(dir.File("dest").c_str(), O_RDONLY | O_DIRECTORY);
    const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    char done = 0;
    (void)!read(release[0], &done, 1);  // until the test closes its end
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 1);
  const ProgramResult r = RunQuib({"copy", "-q", Msg(dir.File("src")), Msg(dir.File("dest"))});
  close(release[1]);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.exitCode, kExTempFail) << r.err;
  EXPECT_EQ(ReadDir(dir.File("dest")), before);
}

// ----------------------------------------------------------------- repair

// A message file as quib writes it, with the subject given.
std::string WholeMessage(const std::string& subject) {
  TempDir scratch;
  MsgDirBase base;
  base.Create(scratch.path() + "/*.msg", kDenyAll);
  MsgRecord record;
  record.fromName = "Sender";
  record.subject = subject;
  record.text->Assign("Body of " + subject + "\r");
  base.WriteMsg(&record, 1);
  return testing::ReadFile(scratch.File("1.msg"));
}

struct RepairCase {
  const char* name;
  DirBytes before;  // "<dir>" makes a directory
  DirBytes after;
  std::vector<std::string> said;  // the repair lines, without "BASE: repair: "
  std::vector<std::string> subjectsAfterRenumber;
};

const std::vector<RepairCase>& RepairCases() {
  static const std::string one = WholeMessage("one");
  static const std::string two = WholeMessage("two");
  static const std::string three = WholeMessage("three");
  static const std::vector<RepairCase> cases = {
      {"empty file",
       {{"1.msg", one}, {"2.msg", ""}, {"3.msg", three}},
       {{"1.msg", one}, {"2.msg.bad", ""}, {"3.msg", three}},
       {"2.msg set aside as 2.msg.bad: short file: 0 of 190 header bytes",
        "2 message files kept, 1 renamed"},
       {"one", "three"}},
      {"cut header",
       {{"1.msg", one}, {"2.msg", two.substr(0, 100)}, {"3.msg", three}},
       {{"1.msg", one}, {"2.msg.bad", two.substr(0, 100)}, {"3.msg", three}},
       {"2.msg set aside as 2.msg.bad: short file: 100 of 190 header bytes",
        "2 message files kept, 1 renamed"},
       {"one", "three"}},
      {"aside name taken",
       {{"1.msg", one}, {"2.msg", ""}, {"2.msg.bad", "earlier"}},
       {{"1.msg", one}, {"2.msg.bad", "earlier"}, {"2.msg.bad.1", ""}},
       {"2.msg set aside as 2.msg.bad.1: short file: 0 of 190 header bytes",
        "1 message files kept, 1 renamed"},
       {"one"}},
      {"name that is no number",
       {{"1.msg", one}, {"x.msg", two}},
       {{"1.msg", one}, {"x.msg.bad", two}},
       {"x.msg set aside as x.msg.bad: name is no message number",
        "1 message files kept, 1 renamed"},
       {"one"}},
      {"directory in place of a message",
       {{"1.msg", one}, {"2.msg", "<dir>"}},
       {{"1.msg", one}, {"2.msg.bad", "<dir>"}},
       {"2.msg set aside as 2.msg.bad: not a regular file", "1 message files kept, 1 renamed"},
       {"one"}},
      {"two files of one number",
       {{"1.msg", one}, {"3.msg", three}, {"03.msg", two}},
       {{"1.msg", one}, {"3.msg", three}, {"4.msg", two}},
       {"03.msg is message 4 now: another file holds message 3 too",
        "3 message files kept, 1 renamed"},
       {"one", "three", "two"}},
  };
  return cases;
}

TEST(QuibMsgDirRepairTest, DamagedEntriesAreSetAsideAndNamedAndTheRestIsKept) {
  for (const RepairCase& c : RepairCases()) {
    TempDir dir;
    const std::string base = dir.File("area");
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    for (const auto& [name, bytes] : c.before) {
      if (bytes == "<dir>") {
        ASSERT_EQ(mkdir(dir.File("area/" + name).c_str(), 0755), 0);
      } else {
        ASSERT_TRUE(testing::WriteFile(dir.File("area/" + name), bytes));
      }
    }
    const std::string arg = Msg(base);
    EXPECT_EQ(RunQuib({"check", arg}).exitCode, 65) << c.name;
    const ProgramResult repaired = RunQuib({"check", "--repair", arg});
    EXPECT_EQ(repaired.exitCode, 0) << c.name << ": " << repaired.err;
    std::string said;
    for (const std::string& line : c.said) {
      said += arg;
      said += ": repair: ";
      said += line;
      said += '\n';
    }
    EXPECT_EQ(repaired.out, said + arg + ": no problems found\n") << c.name;
    EXPECT_EQ(ReadDir(base), c.after) << c.name;
    EXPECT_EQ(RunQuib({"check", arg}).exitCode, 0) << c.name;
    EXPECT_EQ(RunQuib({"pack", "--renumber", arg}).exitCode, 0) << c.name;
    std::vector<std::string> subjects;
    for (std::int32_t n = 1; n <= static_cast<std::int32_t>(c.subjectsAfterRenumber.size()); ++n) {
      MsgDirBase read;
      read.readOnly = true;
      ASSERT_EQ(read.Open(base + "/*.msg", kDenyWrite), kStatusOk);
      MsgRecord record;
      EXPECT_EQ(read.ReadMsg(&record, n), kStatusOk) << c.name << " " << n;
      subjects.push_back(record.subject.str());
    }
    EXPECT_EQ(subjects, c.subjectsAfterRenumber) << c.name;
  }
}

TEST(QuibMsgDirRepairTest, ASoundDirectoryIsNotTouched) {
  TempDir dir;
  MakeSource(dir.File("area"), "S", 2);
  const DirBytes before = ReadDir(dir.File("area"));
  const ProgramResult r = RunQuib({"check", "--repair", Msg(dir.File("area"))});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Msg(dir.File("area")) + ": no problems found\n");
  EXPECT_EQ(ReadDir(dir.File("area")), before);
}

}  // namespace
}  // namespace quib::cli
