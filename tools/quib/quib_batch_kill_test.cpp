// quib copy into an existing JAM or Squish base, which writes in batches,
// killed with SIGKILL at moments spread over the whole copy: every message
// the base counts afterwards reads whole and as in the source, check is
// clean or check --repair makes it so without losing one of them, and the
// other library lists the base.
//
// KIP_BATCH_KILL_MESSAGES sets the number of messages copied (default
// 4,000, kept small for the sanitizer builds the tests run in).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"
#include "testing/upkeep_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunQuib;
using testing::TempDir;
using testing::UpkeepFormat;
using testing::UpkeepMessage;

constexpr int kExisting = 25;
constexpr int kTrials = 8;

int MessagesToCopy() {
  const char* set = std::getenv("KIP_BATCH_KILL_MESSAGES");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 4000;
}

// Cuts the number field key ("\"key\":" and its digits) out of line; false
// when line has none.
bool CutNumber(std::string& line, std::string_view key) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return false;
  std::size_t end = at + key.size();
  while (end < line.size() && line[end] >= '0' && line[end] <= '9')
    ++end;
  line.erase(at, end - at);
  return true;
}

// The messages of a base as show --json prints them, in number order, with
// the number and the unique number (which a Squish base gives from its own
// count) cut out; empty when show fails.
std::vector<std::string> MessageLines(const std::string& base) {
  const ProgramResult r = RunQuib({"show", "--json", base, "1-"});
  std::vector<std::string> out;
  if (r.exitCode != 0) return out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!CutNumber(line, "\"number\":") || !CutNumber(line, "\"uniqueId\":")) return {};
    out.push_back(std::move(line));
  }
  return out;
}

// A base's name for quib: the format word, a colon and the path.
std::string Named(std::string_view format, const std::string& path) {
  std::string named(format);
  named += ':';
  named += path;
  return named;
}

// The files of a JAM or a Squish base.
std::vector<const char*> Extensions(bool jam) {
  return jam ? std::vector<const char*>{".jhr", ".jdt", ".jdx"}
             : std::vector<const char*>{".sqd", ".sqi"};
}

// The size of the file at path; 0 when it is not there.
std::int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::vector<UpkeepMessage> Messages(int count, const std::string& tag) {
  std::vector<UpkeepMessage> messages(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    UpkeepMessage& m = messages[static_cast<std::size_t>(i)];
    m.subject = tag + " " + std::to_string(i + 1);
    m.msgId = "2:5020/" + std::to_string(i % 97 + 1) + " " + std::to_string(100000 + i);
    // Texts of different lengths, so that batches end at different offsets.
    m.text = std::string(static_cast<std::size_t>(200 + (i * 37) % 1500), 'a' + i % 26) + "\r";
  }
  return messages;
}

TEST(QuibBatchKillTest, KillsDuringACopyLeaveEveryCountedMessageWhole) {
  const int copied = MessagesToCopy();
  const std::string missingSmapi = testing::MissingSmapi();
  for (const UpkeepFormat& format : testing::UpkeepFormats()) {
    const std::string name = format.name;
    if (name == "msgdir") continue;
    SCOPED_TRACE(name);
    const bool jam = name == "jam";
    const TempDir dir;
    const std::string source = Named(name, dir.File("source"));
    const std::string existing = dir.File("existing");
    ASSERT_TRUE(WriteUpkeepBase(format, dir.File("source"), Messages(copied, "Copied")));
    ASSERT_TRUE(WriteUpkeepBase(format, existing, Messages(kExisting, "Existing")));
    const std::vector<std::string> sourceLines = MessageLines(source);
    const std::vector<std::string> existingLines = MessageLines(Named(name, existing));
    ASSERT_EQ(sourceLines.size(), static_cast<std::size_t>(copied));
    ASSERT_EQ(existingLines.size(), static_cast<std::size_t>(kExisting));
    const std::string dataExt = jam ? ".jdt" : ".sqd";
    const auto copyExisting = [&](const std::string& to) {
      for (const char* ext : Extensions(jam))
        ASSERT_TRUE(testing::CopyFile(existing + ext, to + ext));
    };

    // A whole copy gives the size the data file grows to.
    const std::string whole = dir.File("whole");
    copyExisting(whole);
    ASSERT_EQ(RunQuib({"copy", "-q", source, Named(name, whole)}).exitCode, 0);
    const std::int64_t from = SizeOf(existing + dataExt);
    const std::int64_t to = SizeOf(whole + dataExt);
    ASSERT_GT(to, from);

    int killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const std::string path = dir.File("killed" + std::to_string(trial));
      const std::string base = Named(name, path);
      copyExisting(path);
      {
        testing::StartedProgram copy(testing::QuibBinary(), {"copy", "-q", source, base});
        ASSERT_GT(copy.pid(), 0);
        // From just after the start to near the end of the copy.
        const std::int64_t mark = from + (to - from) * (2 * trial + 1) / (2 * kTrials);
        for (int poll = 0; poll < 200000 && SizeOf(path + dataExt) < mark; ++poll)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        kill(copy.pid(), SIGKILL);
        if (copy.Wait().signal == SIGKILL) ++killed;
      }

      // Every message the base counts reads whole: the existing ones, then
      // the source's from the first on.
      std::vector<std::string> counted = MessageLines(base);
      ASSERT_GE(counted.size(), existingLines.size());
      const std::size_t committed = counted.size() - existingLines.size();
      ASSERT_LE(committed, sourceLines.size());
      EXPECT_TRUE(std::equal(existingLines.begin(), existingLines.end(), counted.begin()));
      EXPECT_TRUE(std::equal(sourceLines.begin(),
                             sourceLines.begin() + static_cast<std::ptrdiff_t>(committed),
                             counted.begin() + kExisting));

      // check is clean, or check --repair makes it so and loses none of
      // them (it may find whole messages that the kill left uncounted).
      if (RunQuib({"check", base}).exitCode != 0) {
        const ProgramResult repair = RunQuib({"check", "--repair", base});
        EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
        EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);
        counted = MessageLines(base);
        ASSERT_GE(counted.size(), existingLines.size() + committed);
        EXPECT_TRUE(std::equal(existingLines.begin(), existingLines.end(), counted.begin()));
        const std::size_t kept =
            std::min(counted.size() - existingLines.size(), sourceLines.size());
        EXPECT_TRUE(std::equal(sourceLines.begin(),
                               sourceLines.begin() + static_cast<std::ptrdiff_t>(kept),
                               counted.begin() + kExisting));
      }

      // The other library lists the base (a copy: it opens bases for
      // writing), with every message the base counts.
      if (missingSmapi.empty()) {
        const std::string listed = dir.File("listed" + std::to_string(trial));
        for (const char* ext : Extensions(jam))
          ASSERT_TRUE(testing::CopyFile(path + ext, listed + ext));
        const ProgramResult list =
            testing::RunProgram(testing::SmapiProgram("smapi-list"), {"-q", name, listed});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find("messages=" + std::to_string(counted.size()) + " "),
                  std::string::npos)
            << list.out.substr(0, 200);
      }
    }
    // Most runs are killed; a loaded machine may let a few finish first.
    EXPECT_GE(killed, kTrials / 2);
  }
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
}

}  // namespace
}  // namespace quib::cli
