// quib check --repair over damaged JAM bases, run as the binary: every
// message that read before the damage reads the same afterwards, with its
// reply links, the check is clean, and a repair that stops at any of its
// file operations and is run again gives the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_builder.h"
#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/upkeep_bases.h"

namespace quib::cli {
namespace {

using testing::BaseBytes;
using testing::LockHolder;
using testing::ProgramResult;
using testing::PutU32;
using testing::RunQuib;
using testing::StoredLinks;
using testing::TempDir;
using testing::U32At;
using testing::UpkeepFormat;
using testing::UpkeepFormats;
using testing::UpkeepMessage;
using testing::WriteUpkeepBase;

const UpkeepFormat& Format(std::string_view name) {
  for (const UpkeepFormat& f : UpkeepFormats()) {
    if (f.name == name) return f;
  }
  std::abort();
}

// Every field of every message in number order, deleted ones included.
std::vector<nlohmann::json> Messages(const std::string& base) {
  const ProgramResult r = RunQuib({"show", "--json", base, "1-"});
  std::vector<nlohmann::json> all;
  if (r.exitCode != 0) return all;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json m = nlohmann::json::parse(line);
    if (!m["deleted"].get<bool>()) all.push_back(std::move(m));
  }
  return all;
}

// The messages without their numbers and umsgids, by MSGID.
std::vector<nlohmann::json> ByMsgId(std::vector<nlohmann::json> messages) {
  for (nlohmann::json& m : messages) {
    m.erase("number");
    m.erase("uniqueId");
  }
  std::sort(messages.begin(), messages.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a["msgId"].get<std::string>() < b["msgId"].get<std::string>();
  });
  return messages;
}

// Six messages with reply links, message 2 deleted.
void MakeBase(const UpkeepFormat& format, const std::string& path) {
  std::vector<UpkeepMessage> m(6);
  for (std::size_t i = 0; i < m.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    m[i].subject = "M" + n;
    m[i].msgId = "2:5020/1 " + n;
    m[i].text = std::string(100 * (i + 1), static_cast<char>('a' + i)) + "\rline two\r";
  }
  m[2].replyId = m[0].msgId;
  m[3].replyId = m[0].msgId;
  m[4].replyId = m[2].msgId;
  ASSERT_TRUE(WriteUpkeepBase(format, path, m));
  const std::string base = std::string(format.name) + ":" + path;
  ASSERT_EQ(RunQuib({"link", base}).exitCode, 0);
  ASSERT_EQ(RunQuib({"delete", base, "2"}).exitCode, 0);
  ASSERT_EQ(RunQuib({"check", base}).exitCode, 0);
}

// The base a damage works on, for damages that read its other file.
std::string g_squishPath;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

struct Damage {
  const char* format;
  const char* name;
  const char* file;
  std::function<void(std::string&)> damage;
  // The umsgid of a message whose index entry is gone cannot be known: it
  // gets a new one and comes last.
  bool uidLost = false;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"jam", "index cut short", ".jdx", [](std::string& b) { b.resize(b.size() - 3); }},
      {"jam", "index emptied", ".jdx", [](std::string& b) { b.clear(); }},
      {"jam", "index garbage", ".jdx",
       [](std::string& b) {
         for (std::size_t i = 8; i < 24; ++i)
           b[i] = static_cast<char>(0x5A + i);
       }},
      {"jam", "index entry past the file", ".jdx",
       [](std::string& b) { PutU32(b, 28, 0x00100000); }},
      {"jam", "active messages wrong", ".jhr", [](std::string& b) { PutU32(b, 12, 17); }},
      {"jam", "garbage before the headers", ".jhr",
       [](std::string& b) { b.insert(1024, std::string("garbage!JAM\0xx", 14)); }},
      {"jam", "garbage behind the headers", ".jhr",
       [](std::string& b) { b += std::string("JAM\0junkjunk", 12); }},
      {"squish", "broken chain link", ".sqd",
       [](std::string& b) { PutU32(b, U32At(b, 104) + 4, 12345); }},
      {"squish", "looping chain", ".sqd",
       [](std::string& b) {
         const std::uint32_t first = U32At(b, 104);
         PutU32(b, U32At(b, first + 4) + 4, first);
       }},
      {"squish", "index entry missing", ".sqi", [](std::string& b) { b.erase(12, 12); }, true},
      {"squish", "num msg wrong", ".sqd", [](std::string& b) { PutU32(b, 4, 9); }},
      {"squish", "free frame still indexed", ".sqi",
       [](std::string& b) {
         const std::string sqd = testing::ReadFile(g_squishPath + ".sqd");
         std::string record(12, '\0');
         PutU32(record, 0, U32At(sqd, 112));
         PutU32(record, 4, 999);
         b += record;
       }},
      {"jam", "two index entries swapped", ".jdx",
       [](std::string& b) { std::swap_ranges(b.begin() + 8, b.begin() + 16, b.begin() + 16); }},
      {"squish", "garbage behind the frames", ".sqd",
       [](std::string& b) { b += std::string("garbage\0\x53\x44", 10); }},
  };
  return damages;
}

// Damages a fresh base; returns the messages and links it had before.
struct Before {
  std::vector<nlohmann::json> messages;
  std::vector<StoredLinks> links;
};

Before MakeDamagedBase(const std::string& path, const Damage& d) {
  const UpkeepFormat& format = Format(d.format);
  MakeBase(format, path);
  g_squishPath = path;
  Before before{Messages(std::string(d.format) + ":" + path), format.links(path)};
  std::string bytes = testing::ReadFile(path + d.file);
  d.damage(bytes);
  EXPECT_TRUE(testing::WriteFile(path + d.file, bytes));
  return before;
}

TEST(QuibRepairTest, RebuildsTheIndexKeepingEveryMessageAndLink) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(std::string(d.format) + ": " + d.name);
    const UpkeepFormat& format = Format(d.format);
    const TempDir dir;
    const std::string path = dir.File(format.baseName);
    const std::string base = std::string(d.format) + ":" + path;
    const Before before = MakeDamagedBase(path, d);
    ASSERT_EQ(before.messages.size(), 5U);
    EXPECT_NE(RunQuib({"check", base}).exitCode, 0);

    const ProgramResult r = RunQuib({"check", "--repair", base});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const ProgramResult check = RunQuib({"check", base});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    if (d.uidLost) {
      EXPECT_TRUE(ByMsgId(Messages(base)) == ByMsgId(before.messages));
    } else {
      EXPECT_TRUE(Messages(base) == before.messages);
      EXPECT_TRUE(format.links(path) == before.links);
    }
    if (format.name == std::string_view("jam")) {
      EXPECT_EQ(U32At(testing::ReadFile(path + ".jhr"), 12), 5U);
    }
    for (const char* ext : {".jhr.new", ".jdx.new", ".sqd.new", ".sqi.new", ".pack", ".pack.tmp"})
      EXPECT_FALSE(testing::PathExists(path + ext)) << ext;

    // A sound base is left as it is.
    const std::vector<std::string> sound = BaseBytes(format, path);
    EXPECT_EQ(RunQuib({"check", "--repair", base}).exitCode, 0);
    EXPECT_EQ(BaseBytes(format, path), sound);
  }
}

// The files a repair writes, the JAM header file without the date of
// creation that each made base has of its own.
std::vector<std::string> RepairedFiles(const Damage& d, const std::string& path) {
  if (d.format == std::string_view("jam")) {
    std::string jhr = testing::ReadFile(path + ".jhr");
    if (jhr.size() >= 8) jhr.replace(4, 4, 4, '\0');
    return {jhr, testing::ReadFile(path + ".jdx")};
  }
  return {testing::ReadFile(path + ".sqd"), testing::ReadFile(path + ".sqi")};
}

// The repair stopped after its k-th file operation for every k until a
// run completes; a second repair gives the files of an uninterrupted one.
TEST(QuibRepairTest, AStopAtAnyFileOperationThenRepairGivesTheSameBase) {
  for (const Damage* d : {&Damages()[2], &Damages()[7]}) {
    SCOPED_TRACE(std::string(d->format) + ": " + d->name);
    const UpkeepFormat& format = Format(d->format);
    const TempDir reference;
    const std::string refPath = reference.File(format.baseName);
    const Before before = MakeDamagedBase(refPath, *d);
    ASSERT_EQ(RunQuib({"check", "--repair", std::string(d->format) + ":" + refPath}).exitCode, 0);
    const std::vector<std::string> repaired = RepairedFiles(*d, refPath);
    int stops = 0;
    for (int k = 1; k < 20; ++k) {
      SCOPED_TRACE("stopped after " + std::to_string(k));
      const TempDir dir;
      const std::string path = dir.File(format.baseName);
      const std::string base = std::string(d->format) + ":" + path;
      MakeDamagedBase(path, *d);
      setenv("QUIB_PACK_FAIL_AFTER", std::to_string(k).c_str(), 1);
      const ProgramResult r = RunQuib({"check", "--repair", base});
      unsetenv("QUIB_PACK_FAIL_AFTER");
      if (r.exitCode == 0) break;
      ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
      ++stops;
      const ProgramResult again = RunQuib({"check", "--repair", base});
      EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
      EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);
      EXPECT_TRUE(Messages(base) == before.messages);
      EXPECT_TRUE(RepairedFiles(*d, path) == repaired);
      for (const char* ext :
           {".jhr.new", ".jdx.new", ".sqd.new", ".sqi.new", ".pack", ".pack.tmp"}) {
        EXPECT_FALSE(testing::PathExists(path + ext)) << ext;
      }
    }
    EXPECT_GE(stops, 6);
  }
}

// The messages without their numbers, in order.
std::vector<nlohmann::json> Unnumbered(std::vector<nlohmann::json> messages) {
  for (nlohmann::json& m : messages)
    m.erase("number");
  return messages;
}

// The numbers in the "dropped message N" lines of a repair's output.
std::vector<int> DroppedNumbers(const std::string& out) {
  std::vector<int> numbers;
  const std::string tag = ": repair: dropped message ";
  for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
    numbers.push_back(std::atoi(out.c_str() + at + tag.size()));
  }
  return numbers;
}

// Where message n's header or frame starts, from its index entry.
std::uint32_t JamHeaderOf(const std::string& path, int n) {
  return U32At(testing::ReadFile(path + ".jdx"), static_cast<std::size_t>(n - 1) * 8 + 4);
}
std::uint32_t SquishFrameOf(const std::string& path, int n) {
  return U32At(testing::ReadFile(path + ".sqi"), static_cast<std::size_t>(n - 1) * 12);
}

// A base of three messages with one field damaged: repair keeps every
// message that show read before it, byte for byte (or, where the damage
// hid a message that its header or frame still holds, the message as it
// was), drops only what could not be read and names it, and leaves a base
// that the check finds sound and that packs.
TEST(QuibRepairTest, KeepsEveryReadableMessageAndNamesWhatItDrops) {
  enum class Kept : std::uint8_t {
    kAsRead,    // what show read of the damaged base
    kAsBefore,  // the messages as they were before the damage
  };
  struct Row {
    const char* format;
    const char* field;
    const char* file;
    std::function<void(std::string& bytes, const std::string& path)> damage;
    Kept kept;
    std::vector<int> dropped;
  };
  const auto jamField = [](int n, std::size_t at,
                           const std::function<std::uint32_t(std::uint32_t)>& f) {
    return [n, at, f](std::string& b, const std::string& path) {
      const std::size_t field = JamHeaderOf(path, n) + at;
      PutU32(b, field, f(U32At(b, field)));
    };
  };
  const auto squishField = [](int n, std::size_t at,
                              const std::function<std::uint32_t(std::uint32_t)>& f) {
    return [n, at, f](std::string& b, const std::string& path) {
      const std::size_t field = SquishFrameOf(path, n) + at;
      PutU32(b, field, f(U32At(b, field)));
    };
  };
  const auto set = [](std::uint32_t v) { return [v](std::uint32_t) { return v; }; };
  const auto add = [](std::uint32_t v) { return [v](std::uint32_t old) { return old + v; }; };
  const std::vector<Row> rows = {
      {"jam", "subfield length too long", ".jhr", jamField(2, 8, add(40)), Kept::kAsBefore, {}},
      {"jam", "subfield length too short", ".jhr", jamField(2, 8, add(-3)), Kept::kAsRead, {}},
      {"jam",
       "text offset past the end",
       ".jhr",
       jamField(2, 60, set(0x00100000)),
       Kept::kAsRead,
       {}},
      {"jam", "text length past the end", ".jhr", jamField(3, 64, add(500)), Kept::kAsBefore, {}},
      {"jam", "message number", ".jhr", jamField(2, 48, set(77)), Kept::kAsBefore, {}},
      {"jam",
       "index entry",
       ".jdx",
       [](std::string& b, const std::string&) { PutU32(b, 12, 0x00100000); },
       Kept::kAsBefore,
       {}},
      {"jam", "signature", ".jhr", jamField(2, 0, set(0x12345678)), Kept::kAsBefore, {}},
      {"jam",
       "signature and revision",
       ".jhr",
       [](std::string& b, const std::string& path) {
         PutU32(b, JamHeaderOf(path, 2), 0x12345678);
         PutU32(b, JamHeaderOf(path, 2) + 4, 0x12345678);
       },
       Kept::kAsRead,
       {2}},
      {"squish", "frame type", ".sqd", squishField(2, 24, set(7)), Kept::kAsBefore, {}},
      {"squish", "chain link", ".sqd", squishField(2, 4, set(12345)), Kept::kAsBefore, {}},
      {"squish",
       "frame length past the end",
       ".sqd",
       squishField(3, 12, add(100000)),
       Kept::kAsBefore,
       {}},
      {"squish",
       "index entry",
       ".sqi",
       [](std::string& b, const std::string&) { PutU32(b, 12, 0x00100000); },
       Kept::kAsBefore,
       {}},
      {"squish", "message length", ".sqd", squishField(2, 16, add(0x10000000)), Kept::kAsRead, {2}},
      {"squish", "frame id", ".sqd", squishField(2, 0, set(0x12345678)), Kept::kAsRead, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.format) + ": " + row.field);
    const UpkeepFormat& format = Format(row.format);
    const TempDir dir;
    const std::string path = dir.File(format.baseName);
    const std::string base = std::string(row.format) + ":" + path;
    std::vector<UpkeepMessage> m(3);
    for (std::size_t i = 0; i < m.size(); ++i) {
      m[i].subject = 'M' + std::to_string(i + 1);
      m[i].msgId = "2:5020/1 " + std::to_string(i + 1);
      m[i].text = std::string(50 * (i + 1), static_cast<char>('a' + i)) + "\rline two\r";
    }
    ASSERT_TRUE(WriteUpkeepBase(format, path, m));
    const std::vector<nlohmann::json> original = Unnumbered(Messages(base));
    ASSERT_EQ(original.size(), 3U);
    std::string bytes = testing::ReadFile(path + row.file);
    row.damage(bytes, path);
    ASSERT_TRUE(testing::WriteFile(path + row.file, bytes));
    const std::vector<nlohmann::json> asRead = Unnumbered(Messages(base));
    if (row.kept == Kept::kAsBefore && row.file != std::string_view(".jdx") &&
        row.file != std::string_view(".sqi")) {
      EXPECT_TRUE(asRead == original) << "show read every message whole before the repair";
    }
    if (!row.dropped.empty()) {
      EXPECT_EQ(asRead.size(), 3U - row.dropped.size());
    }

    const ProgramResult r = RunQuib({"check", "--repair", base});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(DroppedNumbers(r.out), row.dropped) << r.out;
    const ProgramResult check = RunQuib({"check", base});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const std::vector<nlohmann::json> after = Unnumbered(Messages(base));
    EXPECT_TRUE(after == (row.kept == Kept::kAsRead ? asRead : original))
        << nlohmann::json(after).dump();
    const ProgramResult pack = RunQuib({"pack", base});
    EXPECT_EQ(pack.exitCode, 0) << pack.out << pack.err;
    EXPECT_TRUE(Unnumbered(Messages(base)) == after);
  }
}

// A base header that is not one of its format, a lock held elsewhere:
// refused, no byte changed.
TEST(QuibRepairTest, RefusesWhatItCannotUnderstandAndALockedBase) {
  for (const Damage* d : {&Damages()[2], &Damages()[7]}) {
    SCOPED_TRACE(d->format);
    const UpkeepFormat& format = Format(d->format);
    const bool jam = d->format == std::string_view("jam");
    const TempDir dir;
    const std::string path = dir.File(format.baseName);
    const std::string base = std::string(d->format) + ":" + path;
    const std::string lockFile = path + (jam ? ".jhr" : ".sqd");
    MakeDamagedBase(path, *d);
    {
      const std::vector<std::string> damaged = BaseBytes(format, path);
      const LockHolder holder(lockFile);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(RunQuib({"check", "--repair", base}).exitCode, 75);
      EXPECT_EQ(BaseBytes(format, path), damaged);
    }
    std::string header = testing::ReadFile(lockFile);
    header[jam ? 0 : 1] = 'X';  // the signature, the header length
    ASSERT_TRUE(testing::WriteFile(lockFile, header));
    const std::vector<std::string> broken = BaseBytes(format, path);
    EXPECT_EQ(RunQuib({"check", "--repair", base}).exitCode, 65);
    EXPECT_EQ(BaseBytes(format, path), broken);
  }
}

// The files a pack leaves when it stops before its switch do the base no
// harm: check names them and says what removes them, and check --repair
// does.
TEST(QuibRepairTest, CheckNamesTheFilesOfAPackThatDidNotSwitch) {
  for (const UpkeepFormat& format : UpkeepFormats()) {
    if (format.name == std::string_view("msgdir")) continue;
    SCOPED_TRACE(format.name);
    const TempDir dir;
    const std::string path = dir.File(format.baseName);
    ASSERT_TRUE(WriteUpkeepBase(format, path, {UpkeepMessage{}}));
    const std::string base = std::string(format.name) + ":" + path;
    const std::string leftover =
        path + (format.name == std::string_view("jam") ? ".jdt.new" : ".sqd.new");
    ASSERT_TRUE(testing::WriteFile(leftover, std::string(4096, 'x')));
    const ProgramResult check = RunQuib({"check", base});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out,
              base + ": no problems found\n" + base +
                  ": pack: files of a pack that stopped before it switched are left "
                  "beside the base; quib check --repair or the next pack removes them\n");
    EXPECT_TRUE(testing::PathExists(leftover));  // a check only reads
    const ProgramResult repair = RunQuib({"check", "--repair", base});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_FALSE(testing::PathExists(leftover));
    EXPECT_EQ(RunQuib({"check", base}).out, base + ": no problems found\n");
  }
}

}  // namespace
}  // namespace quib::cli
