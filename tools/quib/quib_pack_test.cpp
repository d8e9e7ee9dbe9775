// quib pack and quib check --repair over JAM and Squish bases, run as the
// binary: the live messages read the same before and after, the JAM
// lastreads follow their messages, and a pack that stops at any of its
// file operations, runs out of file size or meets a lock loses nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/byte_builder.h"
#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/small_file_system.h"
#include "testing/upkeep_bases.h"

namespace quib::cli {
namespace {

using testing::BaseBytes;
using testing::LockHolder;
using testing::ProgramResult;
using testing::PutU32;
using testing::QuibBinary;
using testing::RunQuib;
using testing::StoredLinks;
using testing::TempDir;
using testing::U32At;
using testing::UpkeepFormat;
using testing::UpkeepFormats;
using testing::UpkeepMessage;
using testing::WriteUpkeepBase;

constexpr int kMessages = 6;

// The formats that pack: JAM and Squish.
std::vector<const UpkeepFormat*> PackFormats() {
  std::vector<const UpkeepFormat*> formats;
  for (const UpkeepFormat& f : UpkeepFormats()) {
    if (std::string(f.name) != "msgdir") formats.push_back(&f);
  }
  return formats;
}

std::string Argument(const UpkeepFormat& format, const std::string& path) {
  return std::string(format.name) + ":" + path;
}

// Every field of the live messages in number order, without the number.
std::vector<nlohmann::json> LiveMessages(const std::string& base) {
  const ProgramResult r = RunQuib({"show", "--json", base, "1-"});
  std::vector<nlohmann::json> live;
  if (r.exitCode != 0) return live;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json m = nlohmann::json::parse(line);
    if (m["deleted"].get<bool>()) continue;
    m.erase("number");
    live.push_back(std::move(m));
  }
  return live;
}

// What LiveMessages compares, as the JSON lines themselves with the number
// cut out: as strong, and cheap enough for bases of thousands of messages.
std::vector<std::string> LiveMessageLines(const std::string& base) {
  const ProgramResult r = RunQuib({"show", "--json", base, "1-"});
  std::vector<std::string> live;
  if (r.exitCode != 0) return live;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"deleted\":true") != std::string::npos) continue;
    const std::size_t at = line.find("\"number\":");
    if (at == std::string::npos) return {};
    std::size_t end = at + 9;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
      ++end;
    line.erase(at, end - at);
    live.push_back(std::move(line));
  }
  return live;
}

// Names of files below dir, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// M1..M6 with MSGIDs (a message without one reads with a made-up one)
// and texts of different lengths.
std::vector<UpkeepMessage> PackMessages() {
  std::vector<UpkeepMessage> m(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i + 1);
    m[i].subject = "M" + n;
    m[i].msgId = "2:5020/1 " + n;
    m[i].text = std::string(static_cast<std::size_t>(200 * (i + 1)), static_cast<char>('a' + i)) +
                "\rline two\r";
  }
  return m;
}

// Sets baseMsgNum of the JAM base at path and writes a .jlr with one user
// per entry of reads, whose lastread and highread name the message at
// position reads[u] (0: none read).
void SetJamNumbering(const std::string& path, std::uint32_t baseMsgNum,
                     const std::vector<std::uint32_t>& reads) {
  std::string jhr = testing::ReadFile(path + ".jhr");
  PutU32(jhr, 20, baseMsgNum);
  ASSERT_TRUE(testing::WriteFile(path + ".jhr", jhr));
  std::string jlr(16 * reads.size(), '\0');
  for (std::size_t u = 0; u < reads.size(); ++u) {
    PutU32(jlr, 16 * u, 0x1000U + static_cast<std::uint32_t>(u));
    PutU32(jlr, 16 * u + 4, static_cast<std::uint32_t>(u));
    const std::uint32_t number = reads[u] == 0 ? 0 : baseMsgNum + reads[u] - 1;
    PutU32(jlr, 16 * u + 8, number);
    PutU32(jlr, 16 * u + 12, number);
  }
  ASSERT_TRUE(testing::WriteFile(path + ".jlr", jlr));
}

// The .jlr a pack must leave: each position mapped to the last live
// position at or before it, counted from baseMsgNum.
std::string PackedLastReads(std::uint32_t baseMsgNum, const std::vector<std::uint32_t>& reads,
                            const std::vector<int>& deleted) {
  std::string jlr(16 * reads.size(), '\0');
  for (std::size_t u = 0; u < reads.size(); ++u) {
    PutU32(jlr, 16 * u, 0x1000U + static_cast<std::uint32_t>(u));
    PutU32(jlr, 16 * u + 4, static_cast<std::uint32_t>(u));
    std::uint32_t number = 0;
    if (reads[u] != 0) {
      std::uint32_t kept = 0;
      for (std::uint32_t p = 1; p <= reads[u]; ++p) {
        if (std::find(deleted.begin(), deleted.end(), static_cast<int>(p)) == deleted.end()) ++kept;
      }
      number = baseMsgNum + kept - 1;
    }
    PutU32(jlr, 16 * u + 8, number);
    PutU32(jlr, 16 * u + 12, number);
  }
  return jlr;
}

// Writes the base, deletes the messages and, for JAM, sets the numbering
// and lastreads.
void MakeBase(const UpkeepFormat& format, const std::string& path, const std::vector<int>& deleted,
              std::uint32_t baseMsgNum, const std::vector<std::uint32_t>& reads) {
  ASSERT_TRUE(WriteUpkeepBase(format, path, PackMessages()));
  if (std::string(format.name) == "jam") SetJamNumbering(path, baseMsgNum, reads);
  if (deleted.empty()) return;
  std::vector<std::string> args = {"delete", Argument(format, path)};
  // From the last: deleting a Squish message renumbers those behind it.
  for (auto n = deleted.rbegin(); n != deleted.rend(); ++n)
    args.push_back(std::to_string(*n));
  ASSERT_EQ(RunQuib(args).exitCode, 0);
}

struct PackCase {
  const char* name;
  std::vector<int> deleted;
  std::uint32_t baseMsgNum;          // JAM only
  std::vector<std::uint32_t> reads;  // JAM lastread positions per user; 0 none
};

const std::vector<PackCase>& PackCases() {
  static const std::vector<PackCase> cases = {
      {"nothing deleted", {}, 1, {0, 1, 3, 6}},
      {"first deleted", {1}, 1, {1, 2, 6, 0}},
      {"last deleted", {6}, 1, {6, 5, 1, 0}},
      {"all deleted", {1, 2, 3, 4, 5, 6}, 1, {1, 3, 6, 0}},
      {"every other deleted", {2, 4, 6}, 1, {2, 3, 4, 6}},
      {"base number above 1", {1, 3, 4}, 500, {1, 3, 5, 6}},
  };
  return cases;
}

TEST(QuibPackTest, KeepsEveryLiveMessageAndItsLastReads) {
  for (const UpkeepFormat* format : PackFormats()) {
    for (const PackCase& c : PackCases()) {
      SCOPED_TRACE(std::string(format->name) + ": " + c.name);
      const TempDir dir;
      const std::string path = dir.File(format->baseName);
      const std::string base = Argument(*format, path);
      MakeBase(*format, path, c.deleted, c.baseMsgNum, c.reads);
      const std::vector<nlohmann::json> before = LiveMessages(base);
      ASSERT_EQ(before.size(), kMessages - c.deleted.size());

      const std::vector<std::string> unpacked = BaseBytes(*format, path);
      const ProgramResult dry = RunQuib({"pack", "--dry-run", base});
      EXPECT_EQ(dry.exitCode, 0) << dry.err;
      EXPECT_EQ(BaseBytes(*format, path), unpacked);

      const ProgramResult r = RunQuib({"pack", base});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(LiveMessages(base) == before);
      const ProgramResult listed = RunQuib({"list", base});
      EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'),
                static_cast<long>(before.size()));
      const ProgramResult check = RunQuib({"check", base});
      EXPECT_EQ(check.exitCode, 0) << check.out;
      if (std::string(format->name) == "jam") {
        EXPECT_EQ(testing::ReadFile(path + ".jlr"),
                  PackedLastReads(c.baseMsgNum, c.reads, c.deleted));
        const std::string jhr = testing::ReadFile(path + ".jhr");
        EXPECT_EQ(U32At(jhr, 20), c.baseMsgNum);
        EXPECT_EQ(U32At(jhr, 12), before.size());
      }
      EXPECT_FALSE(testing::PathExists(path + ".pack"));
    }
  }
}

// Runs pack with the test hook that ends it after its k-th file operation,
// for every k until a run completes; after each stop check --repair must
// give a base that reads the same live messages, with lastreads that are
// either all as before or all as packed, and reading commands refuse the
// base while the switch is unfinished. The repair runs in another current
// directory than the pack.
TEST(QuibPackTest, AStopAtAnyFileOperationLosesNothing) {
  const PackCase& c = PackCases()[5];
  for (const UpkeepFormat* format : PackFormats()) {
    const bool jam = std::string(format->name) == "jam";
    int stops = 0;
    for (int k = 1; k < 40; ++k) {
      SCOPED_TRACE(std::string(format->name) + " stopped after " + std::to_string(k));
      const TempDir dir;
      const std::string path = dir.File(format->baseName);
      const std::string base = Argument(*format, path);
      MakeBase(*format, path, c.deleted, c.baseMsgNum, c.reads);
      const std::vector<nlohmann::json> before = LiveMessages(base);
      const std::string lastReads = jam ? testing::ReadFile(path + ".jlr") : "";

      // Packed by a relative name, repaired by the whole path.
      setenv("QUIB_PACK_FAIL_AFTER", std::to_string(k).c_str(), 1);
      const ProgramResult r =
          RunQuib({"pack", std::string(format->name) + ":" + format->baseName}, dir.path());
      unsetenv("QUIB_PACK_FAIL_AFTER");
      if (r.exitCode == 0) break;
      ASSERT_EQ(r.signal, SIGKILL) << r.err;
      ++stops;
      if (testing::PathExists(path + ".pack")) {
        EXPECT_EQ(RunQuib({"list", base}).exitCode, 75);
        EXPECT_EQ(RunQuib({"check", base}).exitCode, 65);
      }
      const ProgramResult repair = RunQuib({"check", "--repair", base});
      EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
      EXPECT_TRUE(LiveMessages(base) == before);
      for (const char* ext : {".jhr.new", ".jdt.new", ".jdx.new", ".jlr.new", ".sqd.new",
                              ".sqi.new", ".pack", ".pack.tmp"}) {
        EXPECT_FALSE(testing::PathExists(path + ext)) << ext;
      }
      if (jam) {
        const std::string now = testing::ReadFile(path + ".jlr");
        EXPECT_TRUE(now == lastReads || now == PackedLastReads(c.baseMsgNum, c.reads, c.deleted));
      }
    }
    EXPECT_GE(stops, 8) << format->name;
  }
}

// Kills quib pack with SIGKILL at moments spread over its whole run (from
// its start to its end, as timed on a copy) on a base of a few thousand
// messages, so that kills land inside writes as well as between file
// operations; after each, check --repair gives the same live messages and
// whole lastreads, either all as before or all as packed.
TEST(QuibPackTest, KillsAtAnyMomentThenRepairLoseNothing) {
  constexpr int kBig = 1200;
  constexpr int kTrials = 12;
  std::vector<UpkeepMessage> messages(kBig);
  std::vector<int> deleted;
  for (int i = 0; i < kBig; ++i) {
    messages[i].subject = "Big " + std::to_string(i + 1);
    messages[i].msgId = "2:5020/1 " + std::to_string(i + 1);
    messages[i].text = std::string(static_cast<std::size_t>(1000 + (i % 7) * 300), 'x') + "\r";
    if (i % 3 == 1) deleted.push_back(i + 1);
  }
  const std::vector<std::uint32_t> reads = {0, 1, 2, 600, 1199, 1200};
  for (const UpkeepFormat* format : PackFormats()) {
    const bool jam = std::string(format->name) == "jam";
    const TempDir model;
    const std::string modelPath = model.File(format->baseName);
    ASSERT_TRUE(WriteUpkeepBase(*format, modelPath, messages));
    if (jam) SetJamNumbering(modelPath, 1, reads);
    std::vector<std::string> args = {"delete", Argument(*format, modelPath)};
    for (auto n = deleted.rbegin(); n != deleted.rend(); ++n)
      args.push_back(std::to_string(*n));
    ASSERT_EQ(RunQuib(args).exitCode, 0);
    const std::vector<std::string> before = LiveMessageLines(Argument(*format, modelPath));
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kBig) - deleted.size());
    const std::string packedReads = PackedLastReads(1, reads, deleted);
    const std::vector<std::string> files = FilesIn(model.path());
    const auto copyInto = [&](const TempDir& dir) {
      for (const std::string& name : files)
        ASSERT_TRUE(testing::CopyFile(model.File(name), dir.File(name)));
    };

    // The shorter of two whole runs on copies.
    auto whole = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 2; ++run) {
      const TempDir timing;
      copyInto(timing);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(RunQuib({"pack", Argument(*format, timing.File(format->baseName))}).exitCode, 0);
      whole = std::min(whole, std::chrono::steady_clock::now() - start);
    }

    int killed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::string(format->name) + " trial " + std::to_string(trial));
      const TempDir dir;
      copyInto(dir);
      const std::string path = dir.File(format->baseName);
      const std::string base = Argument(*format, path);
      testing::StartedProgram pack(QuibBinary(), {"pack", base});
      // Start-up, the check and the reading take the first half or so.
      std::this_thread::sleep_for(whole / 2 + whole * trial / (2 * kTrials));
      kill(pack.pid(), SIGKILL);
      const ProgramResult r = pack.Wait();
      if (r.signal == SIGKILL) ++killed;

      const ProgramResult repair = RunQuib({"check", "--repair", base});
      EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
      EXPECT_TRUE(LiveMessageLines(base) == before);
      EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);
      if (jam) {
        const std::string now = testing::ReadFile(path + ".jlr");
        EXPECT_TRUE(now == testing::ReadFile(model.File(std::string(format->baseName) + ".jlr")) ||
                    now == packedReads);
      }
    }
    // Most runs are killed; a loaded machine may let a few finish first.
    EXPECT_GE(killed, kTrials / 4) << format->name;
  }
}

// A file size limit below the size of the new files: pack fails and the
// base keeps every byte.
TEST(QuibPackTest, AFileSizeLimitLeavesTheBaseAsItWas) {
  for (const UpkeepFormat* format : PackFormats()) {
    SCOPED_TRACE(format->name);
    const TempDir dir;
    const std::string path = dir.File(format->baseName);
    const std::string base = Argument(*format, path);
    MakeBase(*format, path, {1}, 1, {1, 2, 3, 4});
    const std::vector<std::string> before = BaseBytes(*format, path);

    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    limit.rlim_cur = 1500;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ProgramResult r = RunQuib({"pack", base});
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.exitCode, 74) << r.err;
    EXPECT_EQ(BaseBytes(*format, path), before);
    EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);
    for (const char* ext : {".jhr.new", ".jdt.new", ".jdx.new", ".sqd.new", ".sqi.new", ".pack"})
      EXPECT_FALSE(testing::PathExists(path + ext)) << ext;
  }
}

using testing::SmallFileSystem;

// A file system with less free space than the live messages plus the
// margin: pack refuses with 73 before it writes anything.
TEST(QuibPackTest, AFileSystemWithoutRoomMakesPackRefuse) {
  for (const UpkeepFormat* format : PackFormats()) {
    SCOPED_TRACE(format->name);
    const TempDir dir;
    const SmallFileSystem fs(dir.path(), "size=1m,mode=0700");
    KIP_SKIP_UNLESS_MOUNTED(fs);
    const std::string path = dir.File(format->baseName);
    const std::string base = Argument(*format, path);
    MakeBase(*format, path, {2, 5}, 1, {1, 2, 3, 4});
    const std::vector<std::string> before = BaseBytes(*format, path);
    const std::vector<std::string> files = FilesIn(dir.path());

    const ProgramResult r = RunQuib({"pack", base});
    EXPECT_EQ(r.exitCode, 73) << r.out << r.err;
    EXPECT_NE(r.err.find("space"), std::string::npos) << r.err;
    EXPECT_EQ(BaseBytes(*format, path), before);
    EXPECT_EQ(FilesIn(dir.path()), files);
  }
}

// A file system that runs out of room while pack writes (here: of inodes,
// one more each round, so that every file pack creates is refused in
// turn): pack fails with the base as it was and nothing of its own left
// behind, until it has room and packs.
TEST(QuibPackTest, AFileSystemThatFillsUpDuringPackLeavesTheBaseAsItWas) {
  for (const UpkeepFormat* format : PackFormats()) {
    const PackCase& c = PackCases()[5];
    bool packed = false;
    int failed = 0;
    for (int spare = 0; spare < 10 && !packed; ++spare) {
      SCOPED_TRACE(std::string(format->name) + " with " + std::to_string(spare) + " spare inodes");
      const TempDir outside;
      MakeBase(*format, outside.File(format->baseName), c.deleted, c.baseMsgNum, c.reads);
      const std::vector<std::string> files = FilesIn(outside.path());
      const std::vector<nlohmann::json> live =
          LiveMessages(Argument(*format, outside.File(format->baseName)));

      const TempDir dir;
      // The root directory and the base's files take one inode each.
      const SmallFileSystem fs(
          dir.path(), "size=8m,mode=0700,nr_inodes=" + std::to_string(files.size() + 1 + spare));
      KIP_SKIP_UNLESS_MOUNTED(fs);
      for (const std::string& name : files) {
        ASSERT_TRUE(testing::WriteFile(dir.File(name), testing::ReadFile(outside.File(name))));
      }
      const std::string path = dir.File(format->baseName);
      const std::string base = Argument(*format, path);
      const std::vector<std::string> before = BaseBytes(*format, path);

      const ProgramResult r = RunQuib({"pack", base});
      if (r.exitCode == 0) {
        packed = true;
      } else {
        ++failed;
        EXPECT_TRUE(r.exitCode == 73 || r.exitCode == 74) << r.exitCode << r.err;
        EXPECT_EQ(BaseBytes(*format, path), before);
        EXPECT_EQ(FilesIn(dir.path()), files);
      }
      EXPECT_EQ(LiveMessages(base), live);
      const ProgramResult check = RunQuib({"check", base});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    EXPECT_TRUE(packed) << format->name;
    // Every file pack makes (the new files and the marker) was refused once.
    EXPECT_GE(failed, 3) << format->name;
  }
}

TEST(QuibPackTest, ALockHeldElsewhereChangesNothing) {
  for (const UpkeepFormat* format : PackFormats()) {
    SCOPED_TRACE(format->name);
    const TempDir dir;
    const std::string path = dir.File(format->baseName);
    MakeBase(*format, path, {2}, 1, {1, 2, 3, 4});
    const std::vector<std::string> before = BaseBytes(*format, path);
    const LockHolder holder(std::string(format->name) == "jam" ? path + ".jhr" : path + ".sqd");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(RunQuib({"pack", Argument(*format, path)}).exitCode, 75);
    EXPECT_EQ(BaseBytes(*format, path), before);
  }
}

// Purge, link, pack: the links that pack renumbers are the links that link
// makes on the packed base.
TEST(QuibPackTest, KeepsTheLinksThatLinkMade) {
  for (const UpkeepFormat* format : PackFormats()) {
    SCOPED_TRACE(format->name);
    const TempDir dir;
    const std::string path = dir.File(format->baseName);
    const std::string base = Argument(*format, path);
    std::vector<UpkeepMessage> m = PackMessages();
    m[2].replyId = m[0].msgId;
    m[3].replyId = m[0].msgId;
    m[4].replyId = m[2].msgId;
    m[5].replyId = m[3].msgId;
    ASSERT_TRUE(WriteUpkeepBase(*format, path, m));
    ASSERT_EQ(RunQuib({"delete", base, "2"}).exitCode, 0);
    ASSERT_EQ(RunQuib({"link", base}).exitCode, 0);
    ASSERT_EQ(RunQuib({"pack", base}).exitCode, 0);
    const std::vector<StoredLinks> packed = format->links(path);
    ASSERT_EQ(packed.size(), 5U);
    EXPECT_EQ(packed[1].replyTo, 1);  // M3 answers M1
    EXPECT_EQ(packed[3].replyTo, 2);  // M5 answers M3
    const ProgramResult relink = RunQuib({"link", base});
    EXPECT_EQ(relink.exitCode, 0) << relink.err;
    EXPECT_TRUE(format->links(path) == packed);
  }
}

// A damaged base: refused, no byte changed, no file left behind. A message
// directory has nothing to pack: no byte changes (quib_renumber_test.cpp).
TEST(QuibPackTest, RefusesADamagedBaseAndOtherFormats) {
  struct Damage {
    const char* format;
    const char* file;  // the file cut short
    std::size_t cut;   // bytes taken off its end
  };
  const Damage kDamages[] = {
      {"jam", ".jdx", 3},       // an index record cut short
      {"jam", ".jdt", 300},     // a text past the end of its file
      {"squish", ".sqi", 5},    // an index record cut short
      {"squish", ".sqd", 100},  // a frame past the end of the file
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(std::string(d.format) + d.file);
    for (const UpkeepFormat* format : PackFormats()) {
      if (std::string(format->name) != d.format) continue;
      const TempDir dir;
      const std::string path = dir.File(format->baseName);
      MakeBase(*format, path, {2}, 1, {1, 2, 3, 4});
      std::string bytes = testing::ReadFile(path + d.file);
      bytes.resize(bytes.size() - d.cut);
      ASSERT_TRUE(testing::WriteFile(path + d.file, bytes));
      const std::vector<std::string> before = BaseBytes(*format, path);
      const ProgramResult r = RunQuib({"pack", Argument(*format, path)});
      EXPECT_EQ(r.exitCode, 65) << r.err;
      EXPECT_EQ(BaseBytes(*format, path), before);
      EXPECT_FALSE(testing::PathExists(path + d.file + ".new"));
    }
  }
  for (const UpkeepFormat& format : UpkeepFormats()) {
    if (std::string(format.name) != "msgdir") continue;
    const TempDir dir;
    const std::string path = dir.File(format.baseName);
    ASSERT_TRUE(WriteUpkeepBase(format, path, PackMessages()));
    const std::vector<std::string> before = BaseBytes(format, path);
    EXPECT_EQ(RunQuib({"pack", "msg:" + path}).exitCode, 0);
    EXPECT_EQ(BaseBytes(format, path), before);
  }
}

// The base files of format at path, the extensions the pack tests know.
std::vector<std::string> BaseFilesOf(const UpkeepFormat& format, const std::string& path) {
  if (std::string(format.name) == "jam") {
    return {path + ".jhr", path + ".jdt", path + ".jdx", path + ".jlr"};
  }
  return {path + ".sqd", path + ".sqi"};
}

bool IsLink(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// Someone who may write the base's directory plants links to a file of
// another directory where pack writes its new files and its marker's
// temporary file: pack removes the links (the names, not what they point
// at) and packs, the victim is untouched and every file of the base is a
// regular file of its own. A link planted as the marker itself is no
// marker of ours: pack and repair refuse it, changing nothing.
TEST(QuibPackTest, LinksPlantedAsItsFilesAreNeverFollowed) {
  for (const UpkeepFormat* format : PackFormats()) {
    SCOPED_TRACE(format->name);
    const TempDir root;
    ASSERT_TRUE(std::filesystem::create_directory(root.File("base")));
    ASSERT_TRUE(std::filesystem::create_directory(root.File("victim")));
    const std::string victim = root.File("victim/file");
    ASSERT_TRUE(testing::WriteFile(victim, "secret\n"));
    const std::string path = root.File("base/") + format->baseName;
    const std::string base = Argument(*format, path);
    MakeBase(*format, path, {2}, 1, {});
    const std::vector<nlohmann::json> before = LiveMessages(base);
    for (const std::string& file : BaseFilesOf(*format, path)) {
      std::filesystem::create_symlink("../victim/file", file + ".new");
    }
    std::filesystem::create_symlink("../victim/file", path + ".pack.tmp");

    const ProgramResult r = RunQuib({"pack", base});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(testing::ReadFile(victim), "secret\n");
    for (const std::string& file : BaseFilesOf(*format, path)) {
      EXPECT_FALSE(IsLink(file)) << file;
      EXPECT_FALSE(IsLink(file + ".new")) << file;
    }
    EXPECT_TRUE(LiveMessages(base) == before);
    EXPECT_EQ(RunQuib({"check", base}).exitCode, 0);

    std::filesystem::create_symlink("../victim/file", path + ".pack");
    const std::vector<std::string> packed = BaseBytes(*format, path);
    EXPECT_NE(RunQuib({"pack", base}).exitCode, 0);
    EXPECT_NE(RunQuib({"check", "--repair", base}).exitCode, 0);
    EXPECT_EQ(BaseBytes(*format, path), packed);
    EXPECT_EQ(testing::ReadFile(victim), "secret\n");
  }
}

// Bases whose names hold a line end, or are 250 bytes long (too long for
// the ".new" and ".pack.tmp" names beside them), pack; a pack of them
// stopped after one of its file operations (any of them, for the line end)
// is finished or undone by check --repair, the live messages read the same
// and no other file is left beside the base.
TEST(QuibPackTest, ANameWithALineEndOrOf250BytesPacksAndRepairs) {
  struct Name {
    std::string name;
    int stopEvery;  // the steps a pack is stopped after: every stopEvery-th
  };
  const Name kNames[] = {{"echo\narea", 1}, {std::string(250, 'x'), 4}};
  for (const UpkeepFormat* format : PackFormats()) {
    for (const Name& n : kNames) {
      SCOPED_TRACE(std::string(format->name) + ": a name of " + std::to_string(n.name.size()) +
                   " bytes");
      const TempDir made;
      const std::string madePath = made.File(n.name);
      MakeBase(*format, madePath, {2, 5}, 1, {});
      const std::vector<nlohmann::json> before = LiveMessages(Argument(*format, madePath));
      ASSERT_EQ(before.size(), kMessages - 2U);
      const std::vector<std::string> files = FilesIn(made.path());
      int stops = 0;
      for (int k = 0; k < 40; k += n.stopEvery) {
        SCOPED_TRACE("stopped after " + std::to_string(k));
        const TempDir dir;
        const std::string path = dir.File(n.name);
        const std::string base = Argument(*format, path);
        for (const std::string& file : files) {
          ASSERT_TRUE(testing::CopyFile(made.File(file), dir.File(file)));
        }
        if (k > 0) setenv("QUIB_PACK_FAIL_AFTER", std::to_string(k).c_str(), 1);
        const ProgramResult r = RunQuib({"pack", base});
        unsetenv("QUIB_PACK_FAIL_AFTER");
        if (r.exitCode == 0) {
          EXPECT_TRUE(LiveMessages(base) == before);
          EXPECT_EQ(FilesIn(dir.path()), files);
          if (k > 0) break;
          continue;
        }
        ASSERT_EQ(r.signal, SIGKILL) << r.err;
        ++stops;
        const ProgramResult repair = RunQuib({"check", "--repair", base});
        EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
        EXPECT_TRUE(LiveMessages(base) == before);
        EXPECT_EQ(FilesIn(dir.path()), files);
      }
      EXPECT_GE(stops * n.stopEvery, 8);
    }
  }
}

}  // namespace
}  // namespace quib::cli
