// quib on a small file system of its own: a copy into a packet on a disk
// that runs full, and a pack --dry-run of bases on a read-only one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/small_file_system.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::RunQuib;
using testing::SmallFileSystem;
using testing::TempDir;

// Writes a new Squish base at stem whose message n (from 1) has the subject
// "message n" and a body of sizes[n - 1] bytes with a NUL byte in its middle
// when n is a multiple of 3.
bool WriteSquishSource(const std::string& stem, const std::vector<int>& sizes) {
  std::unique_ptr<MsgBase> base = OpenBase("$" + stem, kDenyAll);
  if (base == nullptr) return false;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    std::string body(static_cast<std::size_t>(sizes[i]), 'a' + static_cast<char>(i % 26));
    if (n % 3 == 0) body[body.size() / 2] = '\0';
    body += "\r";
    MsgRecord r;
    r.fromName = "Sysop";
    r.toName = "All";
    r.subject = "message " + std::to_string(n);
    r.dateText = "01 Jan 24  10:00:00";
    r.origZone = r.destZone = 2;
    r.origNet = r.destNet = 5020;
    r.origNode = 1;
    r.destNode = 2;
    r.text->Assign(body);
    if (base->AppendMsg(&r) != kStatusOk) return false;
  }
  return true;
}

// show --json of every message of base, one object each; empty when show
// fails.
std::vector<nlohmann::json> Shown(const std::string& base) {
  const ProgramResult r = RunQuib({"show", "--json", base, "1-"});
  std::vector<nlohmann::json> messages;
  if (r.exitCode != 0) return messages;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    messages.push_back(nlohmann::json::parse(line));
  }
  return messages;
}

std::vector<std::string> Subjects(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> out;
  out.reserve(messages.size());
  for (const nlohmann::json& m : messages)
    out.push_back(m["subject"].get<std::string>());
  return out;
}

// The number behind "copied " in copy's summary; -1 without a summary.
int CopiedCount(const std::string& out) {
  const std::size_t at = out.find("copied ");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 7));
}

// A copy into a packet on a disk that runs full, at many fill levels and
// with the packet new or holding messages before: every packet left passes
// check and holds exactly the messages it held before and those copy
// reported; no packet is left cut short or without its end mark.
TEST(QuibSmallFsTest, ACopyIntoAPacketOnAFullDiskLeavesWholeMessagesOnly) {
  const TempDir outside;
  const std::string source = "squish:" + outside.File("source");
  const std::vector<int> sizes = {300, 2500, 900, 5000, 120, 3100, 700, 4400, 1500, 2000};
  ASSERT_TRUE(WriteSquishSource(outside.File("source"), sizes));
  const std::vector<std::string> sourceSubjects = Subjects(Shown(source));
  ASSERT_EQ(sourceSubjects.size(), sizes.size());

  bool partial = false;  // a copy stopped between messages
  bool whole = false;    // a copy wrote every message
  for (const int before : {0, 2}) {
    for (int freeBlocks = 0; freeBlocks < 8; ++freeBlocks) {
      SCOPED_TRACE(std::to_string(before) + " messages before, " + std::to_string(freeBlocks) +
                   " blocks free");
      const TempDir dir;
      SmallFileSystem fs(dir.path(), "size=512k,mode=0700");
      KIP_SKIP_UNLESS_MOUNTED(fs);
      const std::string packet = "pkt:" + dir.File("out.pkt");
      if (before > 0) {
        ASSERT_EQ(RunQuib({"copy", "-q", source, packet, "1-" + std::to_string(before)}).exitCode,
                  0);
      }
      ASSERT_TRUE(fs.Fill("filler", std::int64_t{freeBlocks} * 4096));

      const ProgramResult copy = RunQuib({"copy", source, packet});
      const int copied = std::max(CopiedCount(copy.out), 0);
      if (copy.exitCode == 0) {
        EXPECT_EQ(copied, static_cast<int>(sizes.size()));
        whole = true;
      } else {
        EXPECT_TRUE(copy.exitCode == 73 || copy.exitCode == 74) << copy.exitCode << copy.err;
        partial = partial || copied > 0;
      }
      if (!testing::PathExists(dir.File("out.pkt"))) {
        EXPECT_EQ(before, 0);
        EXPECT_EQ(copied, 0);
        continue;
      }
      const ProgramResult check = RunQuib({"check", packet});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      std::vector<std::string> want(sourceSubjects.begin(), sourceSubjects.begin() + before);
      want.insert(want.end(), sourceSubjects.begin(), sourceSubjects.begin() + copied);
      EXPECT_EQ(Subjects(Shown(packet)), want) << copy.out << copy.err;
    }
  }
  EXPECT_TRUE(partial);
  EXPECT_TRUE(whole);
}

// Every file below dir by its path relative to dir, with its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = e.path().string();
    files[path.substr(dir.size())] = e.is_regular_file() ? testing::ReadFile(path) : "(directory)";
  }
  return files;
}

// pack --dry-run reads only: on a file system mounted read-only it works,
// and beside another program's writer lock it does not wait for the lock.
// A real pack on the read-only file system fails, so the dry run could not
// have written either.
TEST(QuibSmallFsTest, PackDryRunWorksOnABaseThatMayOnlyBeRead) {
  struct Case {
    const char* format;  // ToolFormat::name
    std::vector<std::string> dryRun;
    const char* says;  // the start of what the dry run prints
  };
  const Case kCases[] = {
      {"jam", {"pack", "--dry-run"}, "would pack "},
      {"squish", {"pack", "--dry-run"}, "would pack "},
      {"msgdir", {"pack", "--renumber", "--dry-run"}, "msg:mail: 2 messages"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    const testing::ToolFormat* format = nullptr;
    for (const testing::ToolFormat& f : testing::ToolFormats()) {
      if (f.name == std::string(c.format)) format = &f;
    }
    ASSERT_NE(format, nullptr);
    const TempDir dir;
    SmallFileSystem fs(dir.path(), "size=4m,mode=0700");  // room for a pack
    KIP_SKIP_UNLESS_MOUNTED(fs);
    ASSERT_TRUE(format->write(dir.File(format->baseName)));
    const std::string base = std::string(format->word) + format->baseName;
    ASSERT_EQ(RunProgram(testing::QuibBinary(), {"delete", base, "2"}, dir.path()).exitCode, 0);
    std::vector<std::string> args = c.dryRun;
    args.push_back(base);

    // Beside a writer lock that another program holds throughout.
    if (format->heldFile != nullptr) {
      const testing::LockHolder holder(dir.File(format->baseName) + format->heldFile);
      ASSERT_TRUE(holder.held());
      const std::map<std::string, std::string> before = Tree(dir.path());
      const ProgramResult r = RunProgram(testing::QuibBinary(), args, dir.path());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.rfind(c.says, 0), 0U) << r.out;
      EXPECT_EQ(Tree(dir.path()), before);
    }

    // On a file system that takes no write at all.
    ASSERT_TRUE(fs.MakeReadOnly());
    const std::map<std::string, std::string> before = Tree(dir.path());
    const ProgramResult r = RunProgram(testing::QuibBinary(), args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.says, 0), 0U) << r.out;
    EXPECT_EQ(Tree(dir.path()), before);
    std::vector<std::string> real = c.dryRun;
    real.erase(std::find(real.begin(), real.end(), "--dry-run"));
    real.push_back(base);
    EXPECT_NE(RunProgram(testing::QuibBinary(), real, dir.path()).exitCode, 0);
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

}  // namespace
}  // namespace quib::cli
