// quib copy between every two formats and back, compared field by field,
// and quib check over bases damaged in one way each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::ToolFormat;
using testing::ToolFormats;
using testing::WriteFile;

// The show --json fields that a format does not store: a message copied
// through it loses them. (The man page's table of fields says the same.)
std::set<std::string> DroppedFields(const ToolFormat& format) {
  if (std::string_view(format.name) == "msgdir") return {"area", "cost"};
  if (std::string_view(format.name) == "packet") return {"timesRead"};
  return {};
}

// Every message of base as show --json gives it, without the fields in
// drop.
std::vector<nlohmann::json> Messages(const std::string& dir, const std::string& base,
                                     const std::set<std::string>& drop) {
  const ProgramResult r = RunProgram(QuibBinary(), {"show", "--json", base, "1-"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> messages;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json message = nlohmann::json::parse(line);
    for (const std::string& field : drop)
      message.erase(field);
    messages.push_back(std::move(message));
  }
  return messages;
}

TEST(QuibCopyTest, CopyThereAndBackKeepsEveryFieldBothFormatsStore) {
  for (const ToolFormat& a : ToolFormats()) {
    for (const ToolFormat& b : ToolFormats()) {
      SCOPED_TRACE(std::string(a.name) + " through " + b.name);
      TempDir dir;
      ASSERT_TRUE(a.write(dir.File(a.baseName)));
      const std::string there = std::string(b.word) + "there/" + b.baseName;
      const std::string back = std::string(a.word) + "back/" + a.baseName;
      ASSERT_EQ(RunProgram(QuibBinary(), {"copy", "-q", a.baseName, there}, dir.path()).exitCode,
                0);
      ASSERT_EQ(RunProgram(QuibBinary(), {"copy", "-q", there, back}, dir.path()).exitCode, 0);
      std::set<std::string> drop = DroppedFields(a);
      drop.merge(DroppedFields(b));
      const std::vector<nlohmann::json> original = Messages(dir.path(), a.baseName, drop);
      ASSERT_EQ(original.size(), 3U);
      EXPECT_EQ(Messages(dir.path(), there, drop), original);
      EXPECT_EQ(Messages(dir.path(), back, drop), original);
    }
  }
}

// A way to damage a tool base, and the problem check reports for it.
struct Damage {
  const char* format;  // ToolFormat::name
  const char* what;
  std::function<void(const std::string& base)> apply;
  std::string report;  // after "BASE: "
};

void Cut(const std::string& path, std::size_t bytes) {
  const std::string all = ReadFile(path);
  EXPECT_TRUE(WriteFile(path, all.substr(0, all.size() - bytes)));
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> kDamages = {
      {"packet", "end mark cut short", [](const std::string& b) { Cut(b, 1); },
       "offset 537: end mark cut short (1 of 2 bytes)"},
      {"packet", "end mark missing", [](const std::string& b) { Cut(b, 2); },
       "offset 537: missing end mark"},
      {"packet", "bytes behind the end mark",
       [](const std::string& b) { WriteFile(b, ReadFile(b) + "junk"); },
       "offset 539: 4 bytes behind the end mark"},
      {"packet", "last message cut short", [](const std::string& b) { Cut(b, 8); },
       "message 3 (offset 460): truncated message: the file ends inside its text"},
      {"msgdir", "short file",
       [](const std::string& b) { WriteFile(b + "/2.msg", std::string(100, '\0')); },
       "file 2.msg: short file: 100 of 190 header bytes"},
      {"msgdir", "name without a number",
       [](const std::string& b) { WriteFile(b + "/notes.msg", ReadFile(b + "/1.msg")); },
       "file notes.msg: name is no message number"},
      {"msgdir", "directory in place of a message",
       [](const std::string& b) { mkdir((b + "/4.msg").c_str(), 0755); },
       "file 4.msg: not a regular file"},
      {"msgdir", "two files of one number",
       [](const std::string& b) { WriteFile(b + "/3.MSG", ReadFile(b + "/3.msg")); },
       "file 3.msg: another file holds message 3 too"},
  };
  return kDamages;
}

TEST(QuibCheckTest, ReportsEachKindOfDamageWithItsLocation) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(std::string(damage.format) + ": " + damage.what);
    const ToolFormat* format = nullptr;
    for (const ToolFormat& f : ToolFormats()) {
      if (std::string_view(f.name) == damage.format) format = &f;
    }
    ASSERT_NE(format, nullptr);
    TempDir dir;
    const std::string base = dir.File(format->baseName);
    ASSERT_TRUE(format->write(base));
    damage.apply(base);
    const ProgramResult r = RunProgram(QuibBinary(), {"check", format->baseName}, dir.path());
    EXPECT_EQ(r.exitCode, 65) << r.err;
    EXPECT_EQ(r.out, std::string(format->baseName) + ": " + damage.report + "\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace quib::cli
