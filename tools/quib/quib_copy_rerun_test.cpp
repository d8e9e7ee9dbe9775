// quib copy run again: the header of a packet it writes (--from, --to,
// --password, or the header of a packet source), --skip-existing, and a copy
// stopped by SIGINT or SIGTERM and then finished, each message ending up in
// the destination exactly once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"
#include "tools/common/exit_codes.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::RunQuib;
using testing::StartedProgram;
using testing::TempDir;
using testing::ToolFormat;
using testing::ToolFormats;

// The header of the packet at path, read through the library: origin,
// destination and password; "none" when it cannot be opened.
std::string HeaderOf(const std::string& path) {
  std::unique_ptr<MsgBase> base = OpenBase("pkt:" + path, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) return "none";
  return std::string(base->GetOrigAddr().view()) + " " + std::string(base->GetDestAddr().view()) +
         " '" + std::string(base->GetPassword().view()) + "'";
}

std::int32_t CountOf(const std::string& name) {
  std::unique_ptr<MsgBase> base = OpenBase(name, kDenyWrite, BaseAccess::kReadOnly);
  return base == nullptr ? -1 : base->count;
}

// The tool messages as a JAM base (dir/src) and as packets with two
// headers: dir/h.pkt from 2:5020/100 to 2:5020/1 with password PW1, dir/e.pkt
// from 1:1/1 to 1:1/2 with password OLD.
class CopyHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::WriteToolMessages('J', jam_));
    for (const auto& [path, from, to, password] :
         {std::tuple{packetH_, "2:5020/100", "2:5020/1", "PW1"},
          std::tuple{packetE_, "1:1/1", "1:1/2", "OLD"}}) {
      const ProgramResult made = RunQuib({"copy", "-q", "--area", "RU.TEST", jam_, "pkt:" + path,
                                          "--from", from, "--to", to, "--password", password});
      ASSERT_EQ(made.exitCode, 0) << made.err;
    }
  }

  TempDir dir_;
  std::string jam_ = dir_.File("src");
  std::string packetH_ = dir_.File("h.pkt");
  std::string packetE_ = dir_.File("e.pkt");
};

// Each combination of source (packet or not), destination (new or an
// existing packet) and options gives the header the options and the
// source's header say, and every message is appended.
TEST_F(CopyHeaderTest, TheHeaderComesFromTheOptionsThenTheSourcePacket) {
  struct Case {
    const char* what;
    bool packetSource;  // h.pkt, else the JAM base
    bool existing;      // into a copy of e.pkt, else a new packet
    std::vector<std::string> options;
    const char* header;  // HeaderOf the destination afterwards
  };
  const Case kCases[] = {
      {"no packet source, no options", false, false, {}, "0:0/0 0:0/0 ''"},
      {"every option",
       false,
       false,
       {"--from", "2:5020/1.3", "--to", "2:5020/2", "--password", "SECRET"},
       "2:5020/1.3 2:5020/2 'SECRET'"},
      {"a full password", false, false, {"--password", "12345678"}, "0:0/0 0:0/0 '12345678'"},
      {"the source packet's header", true, false, {}, "2:5020/100 2:5020/1 'PW1'"},
      {"one field replaced", true, false, {"--to", "3:3/3"}, "2:5020/100 3:3/3 'PW1'"},
      {"the password taken away", true, false, {"--password", ""}, "2:5020/100 2:5020/1 ''"},
      {"an existing packet keeps its own", true, true, {}, "1:1/1 1:1/2 'OLD'"},
      {"an existing packet, one option", false, true, {"--from", "2:2/2"}, "2:2/2 1:1/2 'OLD'"},
      {"an existing packet, every option",
       true,
       true,
       {"--from", "4:4/4.4", "--to", "5:5/5", "--password", "NEW"},
       "4:4/4.4 5:5/5 'NEW'"},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_.File("out" + std::to_string(++round) + ".pkt");
    if (c.existing) {
      ASSERT_TRUE(testing::CopyFile(packetE_, out));
    }
    std::vector<std::string> args = {
        "copy", "-q", "--area", "RU.TEST", c.packetSource ? packetH_ : jam_, "pkt:" + out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult run = RunQuib(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(HeaderOf(out), c.header);
    EXPECT_EQ(CountOf("pkt:" + out), testing::kToolMessageCount * (c.existing ? 2 : 1));
  }
}

// An address a packet header cannot hold, a longer password, or header
// options for a destination that is no packet: a usage error before
// anything is made.
TEST_F(CopyHeaderTest, HeaderOptionsThatCannotBeKeptAreRefused) {
  struct Case {
    std::string destination;
    std::vector<std::string> options;
    const char* error;
  };
  const Case kCases[] = {
      {"pkt:" + dir_.File("a.pkt"), {"--from", "2:5020"}, "'2:5020' is not a node address"},
      {"pkt:" + dir_.File("a.pkt"), {"--to", "2:5020/1@fidonet"}, "is not a node address"},
      {"pkt:" + dir_.File("a.pkt"), {"--from", "0:5020/1"}, "is not a node address"},
      {"pkt:" + dir_.File("a.pkt"), {"--to", "2:5020/65536"}, "is not a node address"},
      {"pkt:" + dir_.File("a.pkt"), {"--from", "2:5020/1.2.3"}, "is not a node address"},
      {"pkt:" + dir_.File("a.pkt"), {"--to", " 2:5020/1"}, "is not a node address"},
      {"pkt:" + dir_.File("a.pkt"),
       {"--password", "123456789"},
       "longer than the 8 characters a packet header holds"},
      {"jam:" + dir_.File("j"), {"--password", "PW"}, "this is a JAM, not a packet"},
      {"msg:" + dir_.File("m"), {"--from", "2:5020/1"}, "not a packet"},
  };
  const std::vector<std::string> before = testing::EntryNames(dir_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"copy", jam_, c.destination};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult run = RunQuib(args);
    EXPECT_EQ(run.exitCode, kip::kExUsage);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(testing::EntryNames(dir_), before);
  }
}

// crashmail, tossing with packet security, takes a packet whose header
// names its node, its address and the password agreed, and refuses one that
// has the wrong password or is addressed elsewhere.
TEST_F(CopyHeaderTest, ATosserTakesThePacketByItsHeader) {
  SKIP_WITHOUT_INTEROP(testing::MissingCrashmail());
  struct Case {
    const char* what;
    const char* to;
    const char* password;
    bool taken;
  };
  const Case kCases[] = {
      {"the agreed header", "2:5020/200", "SECRET", true},
      {"a wrong password", "2:5020/200", "WRONG", false},
      {"addressed elsewhere", "2:5020/999", "SECRET", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const TempDir toss;
    const std::string packet = toss.File("out.pkt");
    // Message 1 is netmail from 2:5020/100.5 to 2:5020/200.
    const ProgramResult made = RunQuib({"copy", "-q", jam_, "pkt:" + packet, "1", "--from",
                                        "2:5020/100.5", "--to", c.to, "--password", c.password});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const ProgramResult run =
        testing::TossSecurelyWithCrashmail(toss, "2:5020/200", "2:5020/100.5", "SECRET", packet);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    if (c.taken) {
      EXPECT_NE(run.out.find("from 2:5020/100.5"), std::string::npos) << run.out;
    }
    EXPECT_EQ(testing::PathExists(toss.File("in/00000001.pkt.bad")), !c.taken) << run.out;
    EXPECT_EQ(CountOf("jam:" + toss.File("netmail")), c.taken ? 1 : -1) << run.out;
  }
}

// Copied once and then again with --skip-existing between every two formats,
// the second copy finds every message there: the MSGID of the messages that
// have one, and the header and text of the one without, come back the same
// from each format.
TEST(CopySkipExisting, EveryFormatGivesBackWhatTellsAMessage) {
  for (const ToolFormat& from : ToolFormats()) {
    for (const ToolFormat& to : ToolFormats()) {
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      const TempDir dir;
      ASSERT_TRUE(from.write(dir.File(from.baseName)));
      const std::string source = from.word + dir.File(from.baseName);
      const std::string destination = to.word + dir.File("dst");
      const std::vector<std::string> copy = {"copy", "--area",    "RU.TEST",
                                             source, destination, "--skip-existing"};
      ProgramResult run = RunQuib(copy);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "copied 3 messages, skipped 0 already there\n");
      run = RunQuib(copy);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "copied 0 messages, skipped 3 already there\n");
      EXPECT_EQ(CountOf(destination), 3);
    }
  }
}

// What --skip-existing takes for a message already there: the same MSGID
// whatever the text, or without a MSGID the same header and text; a
// deleted message is not there.
TEST(CopySkipExisting, AMessageIsThereByItsMsgidOrItsContent) {
  const TempDir dir;
  const auto fill = [](MsgRecord& r, const char* subject, const char* msgId, const char* text) {
    r.fromName = "Sender";
    r.toName = "All";
    r.subject = subject;
    r.dateText = "05 Mar 99  14:02:33";
    r.origZone = r.destZone = 2;
    r.origNet = r.destNet = 5020;
    r.origNode = 100;
    r.destNode = 200;
    r.origPoint = r.destPoint = 0;
    r.msgId = msgId;
    r.text->Assign(text);
  };
  struct Message {
    const char* subject;
    const char* msgId;
    const char* text;
  };
  const auto write = [&](const std::string& name, const std::vector<Message>& messages) {
    std::unique_ptr<MsgBase> base = OpenBase(name, kDenyAll);
    ASSERT_NE(base, nullptr);
    for (const Message& m : messages) {
      MsgRecord r;
      fill(r, m.subject, m.msgId, m.text);
      ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
    }
  };
  const std::string source = "squish:" + dir.File("src");
  const std::string destination = "jam:" + dir.File("dst");
  write(source, {{"same id", "2:5020/100 00000001", "first\r"},
                 {"same id, other text", "2:5020/100 00000002", "changed\r"},
                 {"new id", "2:5020/100 00000003", "first\r"},
                 {"same content", "", "no id\r"},
                 {"other text", "", "no id, other text\r"},
                 {"deleted there", "2:5020/100 00000004", "gone\r"}});
  write(destination, {{"same id", "2:5020/100 00000001", "first\r"},
                      {"same id, other text", "2:5020/100 00000002", "text\r"},
                      {"same content", "", "no id\r"},
                      {"other text", "", "no id\r"},
                      {"deleted there", "2:5020/100 00000004", "gone\r"}});
  ASSERT_EQ(RunQuib({"delete", destination, "5"}).exitCode, 0);
  const ProgramResult run = RunQuib({"copy", source, destination, "--skip-existing"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "copied 3 messages, skipped 3 already there\n");
  std::unique_ptr<MsgBase> base = OpenBase(destination, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  std::vector<std::string> added;
  for (std::int32_t n = 6; n <= base->count; ++n) {
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    added.emplace_back(r.subject.view());
  }
  EXPECT_EQ(added, (std::vector<std::string>{"new id", "other text", "deleted there"}));
}

// ---- A copy stopped by a signal and finished with --skip-existing ----

constexpr int kMessages = 50000;

// Message i (1 to kMessages): netmail whose subject names i; every tenth
// has no MSGID.
void FillNumbered(int i, MsgRecord& r) {
  r.fromName = "Sender " + std::to_string(i % 97);
  r.toName = "All";
  r.subject = "message " + std::to_string(i);
  char date[32];
  std::snprintf(date, sizeof date, "%02d Mar 99  %02d:%02d:%02d", 1 + i / 3600 % 28, i / 60 % 24,
                i % 60, i * 7 % 60);
  r.dateText = date;
  r.origZone = r.destZone = 2;
  r.origNet = r.destNet = 5020;
  r.origNode = 100;
  r.destNode = 200;
  r.origPoint = r.destPoint = 0;
  if (i % 10 != 0) {
    char id[40];
    std::snprintf(id, sizeof id, "2:5020/100 %08x", static_cast<unsigned>(i));
    r.msgId = id;
  }
  r.text->Assign("Text of message " + std::to_string(i) +
                 "\rA second line, so that a message has some length to it.\r");
}

struct StopPoint {
  int signal;
  std::int32_t atLeast;  // sent once the destination holds this many messages
};

struct SignalCase {
  const char* format;      // quib's format word
  const char* indexFile;   // the extension of the file with one record per message
  std::int64_t indexSize;  // bytes of one index record
  std::vector<StopPoint> stops;
};

// Index records of the destination at stem: what it holds, or a few
// more for a format that keeps spare records.
std::int64_t IndexRecords(const std::string& stem, const SignalCase& c) {
  struct stat st {};
  if (stat((stem + c.indexFile).c_str(), &st) != 0) return 0;
  return st.st_size / c.indexSize;
}

// Waits, a millisecond at a time, until the destination holds at least
// want messages; false when a generous bound passes first (the copy died).
bool WaitForMessages(const std::string& stem, const SignalCase& c, std::int64_t want) {
  constexpr int kPolls = 600000;  // ten minutes at the least
  for (int i = 0; i < kPolls; ++i) {
    if (IndexRecords(stem, c) >= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// "copied N of M messages", N (with the skipped count K when given).
bool ParseStopped(const std::string& out, std::int64_t& copied, std::int64_t& skipped) {
  static const std::regex kLine(
      "copied ([0-9]+) of ([0-9]+) messages(, skipped ([0-9]+) already there)?\n");
  std::smatch m;
  if (!std::regex_match(out, m, kLine) || std::stoll(m[2]) != kMessages) return false;
  copied = std::stoll(m[1]);
  skipped = m[3].matched ? std::stoll(m[4]) : 0;
  return true;
}

void ExpectCheckClean(const std::string& name) {
  const ProgramResult check = RunQuib({"check", name});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Each message of the source is in the destination once, with its MSGID.
void ExpectEachOnce(const std::string& name) {
  std::unique_ptr<MsgBase> base = OpenBase(name, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->count, kMessages);
  std::vector<int> seen(kMessages + 1, 0);
  auto record = std::make_unique<MsgRecord>();
  auto want = std::make_unique<MsgRecord>();
  int wrong = 0;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    ASSERT_EQ(base->ReadMsg(record.get(), n), kStatusOk);
    const std::string subject(record->subject.view());
    const int i = subject.starts_with("message ") ? std::atoi(subject.c_str() + 8) : 0;
    if (i < 1 || i > kMessages) {
      ++wrong;
      continue;
    }
    ++seen[static_cast<std::size_t>(i)];
    want->Reset();
    want->text->Assign("");
    FillNumbered(i, *want);
    if (record->hadMsgId != !want->msgId.empty() ||
        (record->hadMsgId && record->msgId.view() != want->msgId.view()) ||
        record->text->view() != want->text->view()) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  int notOnce = 0;
  for (int i = 1; i <= kMessages; ++i)
    notOnce += seen[static_cast<std::size_t>(i)] != 1 ? 1 : 0;
  EXPECT_EQ(notOnce, 0);
}

// A copy of 50,000 messages is stopped by a signal once the destination
// holds a few thousand, then again by the copies with --skip-existing that
// go on from there: each stop ends with 128 + the signal, says how many of
// the messages were copied (what the destination gained), and leaves a
// destination that checks clean; the last copy finishes it, skipping
// exactly what is there, and every message is there once. A JAM source is
// copied so into Squish, and that Squish base into JAM.
TEST(CopyStoppedBySignal, IsFinishedBySkipExistingWithEachMessageOnce) {
  const SignalCase kCases[] = {
      {"squish", ".sqi", 12, {{SIGINT, 4000}, {SIGTERM, 21000}, {SIGINT, 38000}}},
      {"jam", ".jdx", 8, {{SIGINT, 9000}, {SIGINT, 30000}}},
  };
  const TempDir dir;
  std::string source = "jam:" + dir.File("src");
  {
    std::unique_ptr<MsgBase> base = OpenBase(source, kDenyAll);
    ASSERT_NE(base, nullptr);
    auto record = std::make_unique<MsgRecord>();
    for (int i = 1; i <= kMessages; ++i) {
      record->Reset();
      record->text->Assign("");
      FillNumbered(i, *record);
      ASSERT_EQ(base->AppendMsg(record.get()), kStatusOk);
    }
  }
  for (const SignalCase& c : kCases) {
    SCOPED_TRACE(source + " -> " + c.format);
    const std::string stem = dir.File(std::string("dst-") + c.format);
    const std::string destination = std::string(c.format) + ":" + stem;
    std::int64_t there = 0;
    for (const StopPoint& stop : c.stops) {
      SCOPED_TRACE(stop.atLeast);
      std::vector<std::string> args = {"copy", source, destination};
      if (there > 0) args.emplace_back("--skip-existing");
      StartedProgram copy(QuibBinary(), args);
      ASSERT_GT(copy.pid(), 0);
      const bool grown = WaitForMessages(stem, c, stop.atLeast);
      kill(copy.pid(), stop.signal);
      const ProgramResult run = copy.Wait();
      ASSERT_TRUE(grown) << run.out << run.err;
      EXPECT_EQ(run.exitCode, 128 + stop.signal) << run.out << run.err;
      std::int64_t copied = -1;
      std::int64_t skipped = -1;
      ASSERT_TRUE(ParseStopped(run.out, copied, skipped)) << run.out;
      EXPECT_EQ(skipped, there);
      EXPECT_NE(run.err.find(stop.signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
                std::string::npos)
          << run.err;
      const std::int32_t now = CountOf(destination);
      EXPECT_EQ(now, there + copied);
      EXPECT_GE(now, stop.atLeast);
      EXPECT_LT(now, kMessages);
      ExpectCheckClean(destination);
      there = now;
    }
    const ProgramResult finish = RunQuib({"copy", source, destination, "--skip-existing"});
    EXPECT_EQ(finish.exitCode, 0) << finish.err;
    EXPECT_EQ(finish.out, "copied " + std::to_string(kMessages - there) + " messages, skipped " +
                              std::to_string(there) + " already there\n");
    ExpectEachOnce(destination);
    ExpectCheckClean(destination);
    source = destination;
  }
}

}  // namespace
}  // namespace quib::cli
