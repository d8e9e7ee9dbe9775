// Several writers at once into one base: quib copy runs and another
// program's writer (smapi-write, run as a black box), started together into
// an existing base, and quib copy runs racing to create a new one. Whatever
// the interleaving, every message of every writer that reported success is
// in the base exactly once, a writer that gave up exited 75 and added
// nothing, and the base checks clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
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
using testing::WriteFile;

// Messages each writer adds; small enough that rounds stay quick, large
// enough that the writers' runs overlap.
constexpr int kMessagesPerWriter = 25;

struct DestFormat {
  const char* name;       // the format word of quib names, without the colon
  const char* smapiType;  // smapi-write's type word
  const char* baseName;   // the base below the round's directory
  char typeChar;          // the library's type character
};

constexpr DestFormat kFormats[] = {
    {"jam", "jam", "area", 'J'},
    {"squish", "squish", "area", 'S'},
    {"msg", "msg", "area", 'F'},
};

// The subject that tells writer w's message i from every other message.
std::string SubjectOf(const std::string& writer, int i) {
  return writer + "-" + std::to_string(i);
}

// A packet of kMessagesPerWriter echomail messages whose subjects name the
// writer; the source of one quib copy.
bool WriteSourcePacket(const std::string& path, const std::string& writer) {
  std::unique_ptr<MsgBase> base = OpenBase("P" + path, kDenyAll);
  if (base == nullptr) return false;
  auto record = std::make_unique<MsgRecord>();
  for (int i = 1; i <= kMessagesPerWriter; ++i) {
    record->Reset();
    testing::FillToolMessage(2, *record);
    record->subject = SubjectOf(writer, i);
    if (base->AppendMsg(record.get()) != kStatusOk) return false;
  }
  return true;
}

// smapi-write's script of kMessagesPerWriter messages whose subjects name the
// writer.
std::string SmapiScript(const std::string& writer) {
  std::string script;
  for (int i = 1; i <= kMessagesPerWriter; ++i) {
    script += "@msg\nfrom: Smapi Writer\nto: All\nsubject: " + SubjectOf(writer, i) +
              "\ndate: 2024-05-06 07:08:10\norig: 2:5020/1\ndest: 2:5020/2\n"
              "text: Written by the other program.\norigin: Other (2:5020/1)\n@end\n";
  }
  return script;
}

// The subjects of the live messages of the base, each with how often it
// occurs.
std::map<std::string, int> SubjectsOf(const DestFormat& format, const std::string& path) {
  std::map<std::string, int> subjects;
  std::unique_ptr<MsgBase> base =
      OpenBase(std::string(1, format.typeChar) + path, kDenyNone, BaseAccess::kReadOnly);
  if (base == nullptr) {
    ADD_FAILURE() << "cannot open " << path << " to read it";
    return subjects;
  }
  auto record = std::make_unique<MsgRecord>();
  for (std::int32_t n = 1; n <= base->count; ++n) {
    record->Reset();
    if (base->ReadMsg(record.get(), n) == kStatusOk && (record->attr & kAttrDeleted) == 0) {
      ++subjects[std::string(record->subject.view())];
    }
  }
  return subjects;
}

struct Writer {
  std::string name;  // the subject prefix of its messages
  bool quib = true;  // a quib copy, else smapi-write
  std::unique_ptr<StartedProgram> program;
  ProgramResult result;
};

// Starts the writers together into the base dest, waits for all of them
// and checks the outcome: every message of a writer that exited 0 there
// once, none of one that exited 75 (the only other code allowed for quib),
// and preexisting messages (subjects given) kept.
void RunWriters(const DestFormat& format, const TempDir& dir, const std::string& dest,
                std::vector<Writer>& writers, const std::map<std::string, int>& before,
                const std::string& round) {
  for (Writer& w : writers) {
    if (w.quib) {
      const std::string source = dir.File(w.name + ".pkt");
      ASSERT_TRUE(WriteSourcePacket(source, w.name));
    } else {
      ASSERT_TRUE(WriteFile(dir.File(w.name + ".script"), SmapiScript(w.name)));
    }
  }
  const std::string quibName = std::string(format.name) + ":" + dest;
  for (Writer& w : writers) {
    if (w.quib) {
      w.program = std::make_unique<StartedProgram>(
          QuibBinary(),
          std::vector<std::string>{"copy", "-q", dir.File(w.name + ".pkt"), quibName});
    } else {
      w.program = std::make_unique<StartedProgram>(
          testing::SmapiProgram("smapi-write"),
          std::vector<std::string>{format.smapiType, dest, dir.File(w.name + ".script")});
    }
  }
  for (Writer& w : writers) {
    w.result = w.program->Wait();
  }
  const std::map<std::string, int> after = SubjectsOf(format, dest);
  for (const auto& [subject, times] : before) {
    const auto found = after.find(subject);
    EXPECT_TRUE(found != after.end() && found->second == times)
        << round << ": the message \"" << subject << "\" that was there before is not kept";
  }
  for (const Writer& w : writers) {
    const int code = w.result.exitCode;
    if (w.quib) {
      EXPECT_TRUE(code == kip::kExOk || code == kip::kExTempFail)
          << round << ": " << w.name << " exited " << code << ": " << w.result.err;
    } else {
      EXPECT_EQ(code, 0) << round << ": " << w.name << ": " << w.result.err;
    }
    for (int i = 1; i <= kMessagesPerWriter; ++i) {
      const auto found = after.find(SubjectOf(w.name, i));
      const int times = found == after.end() ? 0 : found->second;
      EXPECT_EQ(times, code == kip::kExOk ? 1 : 0)
          << round << ": message " << SubjectOf(w.name, i) << " of a writer that exited " << code;
    }
  }
  const ProgramResult check = RunQuib({"check", quibName});
  // smapi keeps a JAM base header it read before and writes it back when
  // it closes, so its active-message counter can miss messages that other
  // writers added meanwhile; every message is there all the same (above).
  // That one finding is the other program's; any other fails the round.
  bool onlyStaleCounter =
      check.exitCode != kip::kExOk && format.typeChar == 'J' &&
      std::any_of(writers.begin(), writers.end(), [](const Writer& w) { return !w.quib; });
  std::size_t from = 0;
  while (onlyStaleCounter && from < check.out.size()) {
    const std::size_t end = check.out.find('\n', from);
    const std::string line = check.out.substr(from, end - from);
    onlyStaleCounter = line.find("base header: active messages") != std::string::npos;
    from = end == std::string::npos ? check.out.size() : end + 1;
  }
  if (!onlyStaleCounter) {
    EXPECT_EQ(check.exitCode, kip::kExOk) << round << ": " << check.out << check.err;
  }
}

TEST(QuibWritersTest, CopiesAndAnotherProgramWritingTogetherLoseNothing) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  std::mt19937 random(19);
  for (const DestFormat& format : kFormats) {
    for (int round = 0; round < 6; ++round) {
      const TempDir dir;
      const std::string dest = dir.File(format.baseName);
      // An existing base with messages of its own.
      std::vector<Writer> first(1);
      first[0].name = "first";
      RunWriters(format, dir, dest, first, {}, std::string(format.name) + " first writer");
      const std::map<std::string, int> before = SubjectsOf(format, dest);
      ASSERT_EQ(before.size(), static_cast<std::size_t>(kMessagesPerWriter));

      std::vector<Writer> writers;
      const int quibs = 2 + static_cast<int>(random() % 3);
      // smapi's message-directory writer takes no lock and creates its
      // files with O_TRUNC under a number it chose before: beside another
      // writer it can replace that writer's message, which no program can
      // prevent. Its writes beside ours are tested on their own, with that
      // allowed for (quib_msgdir_writers_test.cpp).
      const int smapis = format.typeChar == 'F' ? 0 : 1 + static_cast<int>(random() % 2);
      for (int q = 0; q < quibs; ++q) {
        writers.push_back({"quib" + std::to_string(q), true, nullptr, {}});
      }
      for (int s = 0; s < smapis; ++s) {
        writers.push_back({"smapi" + std::to_string(s), false, nullptr, {}});
      }
      RunWriters(format, dir, dest, writers, before,
                 std::string(format.name) + " round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

TEST(QuibWritersTest, CopiesRacingToCreateABaseLoseNothing) {
  for (const DestFormat& format : kFormats) {
    for (int round = 0; round < 8; ++round) {
      const TempDir dir;
      std::vector<Writer> writers;
      for (int q = 0; q < 4; ++q) {
        writers.push_back({"new" + std::to_string(q), true, nullptr, {}});
      }
      RunWriters(format, dir, dir.File(format.baseName), writers, {},
                 std::string(format.name) + " creation round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

// A pack started while a writer of ours has the base open waits for it,
// longer than a reader would: were the pack to switch the files under it,
// the writer would go on appending to files that are no longer the base's,
// and lose what it wrote.
TEST(QuibWritersTest, APackWaitsForAWriterThatHasTheBaseOpen) {
  for (const DestFormat& format : kFormats) {
    if (format.typeChar == 'F') continue;  // renumbering has the directory's own lock
    const TempDir dir;
    const std::string id = std::string(1, format.typeChar) + dir.File("area");
    auto record = std::make_unique<MsgRecord>();
    {
      std::unique_ptr<MsgBase> base = OpenBase(id, kDenyAll);
      ASSERT_NE(base, nullptr);
      for (int i = 1; i <= 3; ++i) {
        record->Reset();
        testing::FillToolMessage(2, *record);
        record->subject = SubjectOf("early", i);
        ASSERT_EQ(base->AppendMsg(record.get()), kStatusOk);
      }
      ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
    }
    std::unique_ptr<MsgBase> writer = OpenBase(id, kDenyAll, BaseAccess::kReadWriteExisting);
    ASSERT_NE(writer, nullptr);
    StartedProgram pack(QuibBinary(), {"pack", std::string(format.name) + ":" + dir.File("area")});
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadLockWaitMs + 500));
    record->Reset();
    testing::FillToolMessage(2, *record);
    record->subject = "late";
    ASSERT_EQ(writer->AppendMsg(record.get()), kStatusOk);
    writer.reset();
    const ProgramResult r = pack.Wait();
    EXPECT_EQ(r.exitCode, kip::kExOk) << format.name << ": " << r.err;
    const std::map<std::string, int> expected{{"early-1", 1}, {"early-3", 1}, {"late", 1}};
    EXPECT_EQ(SubjectsOf(format, dir.File("area")), expected) << format.name;
  }
}

}  // namespace
}  // namespace quib::cli
