// quib purge, link and dupes over JAM, Squish and message directories,
// run as the binary and checked on the bytes the bases hold afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/upkeep_bases.h"

namespace quib::cli {
namespace {

using testing::BaseBytes;
using testing::LockHolder;
using testing::ProgramResult;
using testing::QuibBinary;
using testing::RunProgram;
using testing::StartedProgram;
using testing::StoredLinks;
using testing::TempDir;
using testing::UpkeepFormat;
using testing::UpkeepFormats;
using testing::UpkeepMessage;
using testing::WriteUpkeepBase;

std::vector<std::string> With(std::vector<std::string> args, const std::string& base) {
  args.insert(args.begin() + 1, base);
  return args;
}

// show --json of every message of the base.
std::vector<nlohmann::json> Messages(const std::string& dir, const std::string& base) {
  const ProgramResult r = RunProgram(QuibBinary(), {"show", "--json", base, "1-"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> messages;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    messages.push_back(nlohmann::json::parse(line));
  }
  return messages;
}

// The subjects of the messages the base still holds, in number order.
std::vector<std::string> Subjects(const std::string& dir, const std::string& base) {
  std::vector<std::string> subjects;
  for (const nlohmann::json& m : Messages(dir, base)) {
    if (!m["deleted"].get<bool>()) subjects.push_back(m["subject"].get<std::string>());
  }
  return subjects;
}

// M1 to M7: four written 100 days ago (plain, local unsent, locked, local
// and sent), one written 200 days ago that arrived 5 days ago, one written
// yesterday and one 50 days ago.
std::vector<UpkeepMessage> PurgeMessages() {
  std::vector<UpkeepMessage> m(7);
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i].subject = 'M' + std::to_string(i + 1);
  m[0].writtenDaysAgo = 100;
  m[1].writtenDaysAgo = 100;
  m[1].local = true;
  m[2].writtenDaysAgo = 100;
  m[2].locked = true;
  m[3].writtenDaysAgo = 100;
  m[3].local = true;
  m[3].sent = true;
  m[4].writtenDaysAgo = 200;
  m[4].arrivedDaysAgo = 5;
  m[5].writtenDaysAgo = 1;
  m[6].writtenDaysAgo = 50;
  return m;
}

struct PurgeCase {
  std::vector<std::string> args;  // BASE goes behind the first
  std::vector<std::string> purged;
  std::vector<std::string> purgedWithoutArrival;  // formats without arrival dates
};

const std::vector<PurgeCase>& PurgeCases() {
  static const std::vector<PurgeCase> kCases = {
      {{"purge", "--older-than", "30"}, {"M1", "M4", "M5", "M7"}, {"M1", "M4", "M5", "M7"}},
      {{"purge", "--older-than", "30", "--by-arrival"}, {"M1", "M4", "M7"}, {}},
      {{"purge", "--older-than", "150"}, {"M5"}, {"M5"}},
      {{"purge", "--keep", "2"}, {"M1", "M4", "M5"}, {"M1", "M4", "M5"}},
      {{"purge", "--keep", "0"}, {"M1", "M4", "M5", "M6", "M7"}, {"M1", "M4", "M5", "M6", "M7"}},
      {{"purge", "--keep", "7"}, {}, {}},
  };
  return kCases;
}

TEST(QuibPurgeTest, PurgesTheOldOrAllButTheNewestAndNeverGuardedMessages) {
  for (const UpkeepFormat& format : UpkeepFormats()) {
    for (const PurgeCase& c : PurgeCases()) {
      SCOPED_TRACE(std::string(format.name) + ": " + ::testing::PrintToString(c.args));
      const std::vector<std::string>& purged =
          format.keepsArrival ? c.purged : c.purgedWithoutArrival;
      TempDir dir;
      ASSERT_TRUE(WriteUpkeepBase(format, dir.File(format.baseName), PurgeMessages()));
      const std::vector<std::string> before = Subjects(dir.path(), format.baseName);
      const std::vector<std::string> bytes = BaseBytes(format, dir.File(format.baseName));

      std::vector<std::string> dry = With(c.args, format.baseName);
      dry.push_back("--dry-run");
      const ProgramResult listed = RunProgram(QuibBinary(), dry, dir.path());
      EXPECT_EQ(listed.exitCode, 0) << listed.err;
      EXPECT_EQ(BaseBytes(format, dir.File(format.baseName)), bytes);
      std::string expectList;
      for (const std::string& s : purged) {
        const std::string n = s.substr(1);
        expectList.append("would purge ").append(n).append(": Writer ").append(n);
        expectList.append(" -> All: ").append(s).append("\n");
      }
      EXPECT_EQ(listed.out.substr(0, expectList.size()), expectList);

      const ProgramResult r = RunProgram(QuibBinary(), With(c.args, format.baseName), dir.path());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                "purged " + std::to_string(purged.size()) +
                    (purged.size() == 1 ? " message" : " messages"));
      std::vector<std::string> left;
      for (const std::string& s : before) {
        if (std::find(purged.begin(), purged.end(), s) == purged.end()) left.push_back(s);
      }
      EXPECT_EQ(Subjects(dir.path(), format.baseName), left);
      const ProgramResult checked =
          RunProgram(QuibBinary(), {"check", format.baseName}, dir.path());
      EXPECT_EQ(checked.exitCode, 0) << checked.out;
    }
  }
}

// --keep orders by date, and messages of one date by number: of M1, M3,
// M4 and M5 (one date), the lower numbers count as the newer ones. A dry
// run reads the chosen messages again to list them; the lines are those
// of the messages as they were read first, the code page 437 subject in
// UTF-8.
TEST(QuibPurgeTest, KeepsTheLowerNumbersOfOneDateAndListsThemFromASecondRead) {
  std::vector<UpkeepMessage> m(5);
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i].subject = 'M' + std::to_string(i + 1);
    m[i].writtenDaysAgo = 20;
  }
  m[1].writtenDaysAgo = 10;
  m[3].subject = "M4 \x81";
  for (const UpkeepFormat& format : UpkeepFormats()) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    ASSERT_TRUE(WriteUpkeepBase(format, dir.File(format.baseName), m));
    const ProgramResult listed = RunProgram(
        QuibBinary(), {"purge", format.baseName, "--keep", "3", "--dry-run"}, dir.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "would purge 4: Writer 4 -> All: M4 \xC3\xBC\n"
              "would purge 5: Writer 5 -> All: M5\n"
              "would purge 2 messages\n");
    const ProgramResult r =
        RunProgram(QuibBinary(), {"purge", format.baseName, "--keep", "3"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "purged 2 messages\n");
    EXPECT_EQ(Subjects(dir.path(), format.baseName), (std::vector<std::string>{"M1", "M2", "M3"}));
  }
}

TEST(QuibPurgeTest, RefusesWithoutExactlyOneAge) {
  TempDir dir;
  const UpkeepFormat& format = UpkeepFormats()[0];
  ASSERT_TRUE(WriteUpkeepBase(format, dir.File(format.baseName), PurgeMessages()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"purge", format.baseName},
        std::vector<std::string>{"purge", format.baseName, "--keep", "1", "--older-than", "3"}}) {
    EXPECT_EQ(RunProgram(QuibBinary(), args, dir.path()).exitCode, 64);
  }
}

// The thread of the link tests: MSGIDs and REPLYs, one REPLY to a MSGID
// that is not there, one written with a domain and capitals, one message
// without either whose subject is the first one's, and stale links.
std::vector<UpkeepMessage> LinkMessages() {
  std::vector<UpkeepMessage> m(7);
  m[0] = {.subject = "Hello", .msgId = "2:5020/1 0000000a", .staleReply1 = 5};
  m[1] = {.subject = "Re: Hello", .msgId = "2:5020/1 0000000b", .replyId = "2:5020/1 0000000a"};
  m[2] = {.subject = "Re: Hello",
          .msgId = "2:5020/1 0000000c",
          .replyId = "2:5020/1 0000000a",
          .staleReplyTo = 4};
  m[3] = {.subject = "Re^2: Hello", .msgId = "2:5020/1 0000000d", .replyId = "2:5020/1 0000000b"};
  m[4] = {.subject = "Other", .msgId = "2:5020/1 0000000e", .replyId = "2:5020/9 ffffffff"};
  m[5] = {.subject = "RE: hello"};
  m[6] = {
      .subject = "Re: Other", .msgId = "2:5020/1 0000000f", .replyId = "2:5020/1@fidonet 0000000A"};
  return m;
}

struct Link {
  std::int32_t replyTo;
  std::vector<std::int32_t> replies;
  std::int32_t next;
};

// The reference links, as the format can store them.
std::vector<StoredLinks> Stored(const UpkeepFormat& format, const std::vector<Link>& table) {
  std::vector<StoredLinks> out;
  for (const Link& l : table) {
    StoredLinks s;
    s.replyTo = l.replyTo;
    s.replies = l.replies;
    const std::string name = format.name;
    // A Squish header has nine slots; the others keep the first reply only.
    const std::size_t slots = name == "squish" ? 9 : 1;
    if (s.replies.size() > slots) s.replies.erase(s.replies.begin() + slots, s.replies.end());
    if (name == "jam") s.nextReply = l.next;
    out.push_back(s);
  }
  return out;
}

TEST(QuibLinkTest, LinksRepliesAsTheReferenceTableAndTouchesNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Link> table;
    std::string report;
  };
  const std::vector<Case> cases = {
      {{"link"},
       {{0, {2, 3, 7}, 0}, {1, {4}, 3}, {1, {}, 7}, {2, {}, 0}, {0, {}, 0}, {0, {}, 0}, {1, {}, 0}},
       "linked 4 replies"},
      {{"link", "--by-subject"},
       {{0, {2, 3, 6, 7}, 0},
        {1, {4}, 3},
        {1, {}, 6},
        {2, {}, 0},
        {0, {}, 0},
        {1, {}, 7},
        {1, {}, 0}},
       "linked 5 replies"},
  };
  for (const UpkeepFormat& format : UpkeepFormats()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ": " + ::testing::PrintToString(c.args));
      TempDir dir;
      const std::string path = dir.File(format.baseName);
      ASSERT_TRUE(WriteUpkeepBase(format, path, LinkMessages()));
      std::vector<nlohmann::json> before = Messages(dir.path(), format.baseName);
      const std::vector<std::string> bytes = BaseBytes(format, path);

      // A dry run counts the same replies and writes nothing.
      std::vector<std::string> dry = With(c.args, format.baseName);
      dry.insert(dry.begin() + 1, "--dry-run");
      const ProgramResult counted = RunProgram(QuibBinary(), dry, dir.path());
      EXPECT_EQ(counted.exitCode, 0) << counted.err;
      EXPECT_EQ(counted.out, "would link" + c.report.substr(std::string("linked").size()) + "\n");
      EXPECT_EQ(BaseBytes(format, path), bytes);

      const ProgramResult r = RunProgram(QuibBinary(), With(c.args, format.baseName), dir.path());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.substr(0, c.report.size()), c.report);
      EXPECT_EQ(format.links(path), Stored(format, c.table));
      const ProgramResult checked =
          RunProgram(QuibBinary(), {"check", format.baseName}, dir.path());
      EXPECT_EQ(checked.exitCode, 0) << checked.out;

      // Nothing but the link fields changed: the same sizes, the same
      // messages apart from their links.
      const std::vector<std::string> after = BaseBytes(format, path);
      ASSERT_EQ(after.size(), bytes.size());
      for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].size(), bytes[i].size());
      std::vector<nlohmann::json> linked = Messages(dir.path(), format.baseName);
      // A MSGID that a reader makes up for a message without one is new
      // with every read.
      for (auto* list : {&before, &linked}) {
        for (nlohmann::json& m : *list) {
          m.erase("replyTo");
          m.erase("replies");
          if (LinkMessages()[m["number"].get<std::size_t>() - 1].msgId.empty()) m.erase("msgId");
        }
      }
      EXPECT_EQ(linked, before);

      // A second run finds every link in place and writes nothing.
      const ProgramResult again =
          RunProgram(QuibBinary(), With(c.args, format.baseName), dir.path());
      EXPECT_EQ(again.out, c.report + ", 0 messages changed\n");
      EXPECT_EQ(BaseBytes(format, path), after);
    }
  }
}

// Eleven replies to one message: JAM chains them all from reply1st
// through replyNext, Squish stores the first nine, a message directory the
// first.
TEST(QuibLinkTest, StoresAsManyRepliesAsTheFormatHasRoomFor) {
  std::vector<UpkeepMessage> m(12);
  std::vector<Link> table(12);
  m[0] = {.subject = "Hello", .msgId = "2:5020/1 00000001"};
  table[0] = {0, {}, 0};
  for (std::size_t i = 1; i < m.size(); ++i) {
    m[i] = {.subject = "Re: Hello", .replyId = "2:5020/1 00000001"};
    table[0].replies.push_back(static_cast<std::int32_t>(i + 1));
    table[i] = {1, {}, i + 1 < m.size() ? static_cast<std::int32_t>(i + 2) : 0};
  }
  for (const UpkeepFormat& format : UpkeepFormats()) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string path = dir.File(format.baseName);
    ASSERT_TRUE(WriteUpkeepBase(format, path, m));
    const ProgramResult r = RunProgram(QuibBinary(), {"link", format.baseName}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "linked 11 replies, 12 messages changed\n");
    EXPECT_EQ(format.links(path), Stored(format, table));
  }
}

// Writers wait for the lock up to 10 seconds before they give up: the
// formats run at once, so that the test waits once per command.
TEST(QuibUpkeepLockTest, ABaseLockedByAnotherProgramIsLeftAsItIs) {
  struct Held {
    const UpkeepFormat* format;
    std::unique_ptr<TempDir> dir;
    std::vector<std::string> bytes;
    std::unique_ptr<LockHolder> holder;
  };
  std::vector<Held> held;
  for (const UpkeepFormat& format : UpkeepFormats()) {
    if (std::string_view(format.name) == "msgdir") continue;  // no writer lock
    Held h{&format, std::make_unique<TempDir>(), {}, nullptr};
    const std::string path = h.dir->File(format.baseName);
    ASSERT_TRUE(WriteUpkeepBase(format, path, LinkMessages()));
    h.bytes = BaseBytes(format, path);
    h.holder = std::make_unique<LockHolder>(format.files(path)[0]);
    ASSERT_TRUE(h.holder->held());
    held.push_back(std::move(h));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"link", "{BASE}"},
        std::vector<std::string>{"purge", "{BASE}", "--keep", "0"},
        std::vector<std::string>{"dupes", "{BASE}", "--delete"}}) {
    std::vector<std::unique_ptr<StartedProgram>> runs;
    for (const Held& h : held) {
      std::vector<std::string> command = args;
      command[1] = h.format->baseName;
      runs.push_back(std::make_unique<StartedProgram>(QuibBinary(), command, h.dir->path()));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(std::string(held[i].format->name) + " " + args[0]);
      const ProgramResult r = runs[i]->Wait();
      if (args[0] == "dupes") {
        EXPECT_EQ(r.exitCode, 0) << r.err;  // no duplicates: nothing to change
      } else {
        EXPECT_EQ(r.exitCode, 75) << r.err;
        EXPECT_NE(r.err.find("locked by another program"), std::string::npos) << r.err;
      }
      EXPECT_EQ(BaseBytes(*held[i].format, held[i].dir->File(held[i].format->baseName)),
                held[i].bytes);
    }
  }
}

TEST(QuibDupesTest, FindsDuplicatesWithinAndAcrossBasesAndDeletesAllButTheFirst) {
  std::vector<UpkeepMessage> a(4);
  a[0] = {.subject = "First", .msgId = "2:5020/1 00000001"};
  a[1] = {.subject = "No id", .text = "Same text\r"};
  a[2] = {.subject = "Kept", .msgId = "2:5020/1 00000003"};
  a[3] = {.subject = "First again", .msgId = "2:5020/1 00000001"};
  std::vector<UpkeepMessage> b(4);
  b[0] = {.subject = "First elsewhere", .msgId = "2:5020/1@fidonet 00000001"};
  b[1] = {.subject = "No id", .text = "Same text\r"};
  b[2] = {.subject = "Unique", .msgId = "2:5020/1 00000099"};
  b[3] = {.subject = "Guarded", .msgId = "2:5020/1 00000003", .local = true};
  for (const UpkeepFormat& format : UpkeepFormats()) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    const std::string one = std::string("one/") + format.baseName;
    const std::string two = std::string("two/") + format.baseName;
    ASSERT_TRUE(WriteUpkeepBase(format, dir.File(one), a));
    ASSERT_TRUE(WriteUpkeepBase(format, dir.File(two), b));
    const std::vector<std::string> bytesOne = BaseBytes(format, dir.File(one));

    const ProgramResult listed = RunProgram(QuibBinary(), {"dupes", one, two}, dir.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::string expected;
    const auto line = [&](const std::string& base, const char* rest, const char* first) {
      expected.append(base).append(rest).append(one).append(first).append(")\n");
    };
    line(one, " 4: Writer 4 -> All: First again (duplicate of ", " 1");
    line(two, " 1: Writer 1 -> All: First elsewhere (duplicate of ", " 1");
    line(two, " 2: Writer 2 -> All: No id (duplicate of ", " 2");
    line(two, " 4: Writer 4 -> All: Guarded (duplicate of ", " 3");
    expected += "found 4 duplicates\n";
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(BaseBytes(format, dir.File(one)), bytesOne);

    EXPECT_EQ(RunProgram(QuibBinary(), {"dupes", one, one}, dir.path()).exitCode, 64);
    const ProgramResult removed =
        RunProgram(QuibBinary(), {"dupes", "--delete", one, two}, dir.path());
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find("Guarded (duplicate of " + one + " 3): kept"), std::string::npos);
    EXPECT_NE(removed.out.find("deleted 3 duplicates\n"), std::string::npos);
    EXPECT_EQ(Subjects(dir.path(), one), (std::vector<std::string>{"First", "No id", "Kept"}));
    EXPECT_EQ(Subjects(dir.path(), two), (std::vector<std::string>{"Unique", "Guarded"}));
  }
}

}  // namespace
}  // namespace quib::cli
