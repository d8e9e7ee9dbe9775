// quib on a small file system of its own: a copy into a packet on a disk
// that runs full, and a pack --dry-run of a base on a read-only one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/small_file_system.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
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

}  // namespace
}  // namespace quib::cli
