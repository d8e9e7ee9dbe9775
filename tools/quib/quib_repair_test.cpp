// quib check --repair over damaged JAM bases, run as the binary: every
// message that read before the damage reads the same afterwards, with its
// reply links, the check is clean, and a repair that stops at any of its
// file operations and is run again gives the same files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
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
using testing::TempDir;
using testing::UpkeepFormat;
using testing::UpkeepFormats;
using testing::UpkeepMessage;
using testing::WriteUpkeepBase;

ProgramResult Quib(const std::vector<std::string>& args) {
  return RunProgram(QuibBinary(), args);
}

const UpkeepFormat& Jam() {
  for (const UpkeepFormat& f : UpkeepFormats()) {
    if (std::string(f.name) == "jam") return f;
  }
  std::abort();
}

std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

void PutU32At(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFFU);
}

// Every field of every message in number order, deleted ones included.
std::vector<nlohmann::json> Messages(const std::string& base) {
  const ProgramResult r = Quib({"show", "--json", base, "1-"});
  std::vector<nlohmann::json> all;
  if (r.exitCode != 0) return all;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json m = nlohmann::json::parse(line);
    if (!m["deleted"].get<bool>()) all.push_back(std::move(m));
  }
  return all;
}

// Six messages with reply links, message 2 deleted.
void MakeBase(const std::string& path) {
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
  ASSERT_TRUE(WriteUpkeepBase(Jam(), path, m));
  const std::string base = "jam:" + path;
  ASSERT_EQ(Quib({"link", base}).exitCode, 0);
  ASSERT_EQ(Quib({"delete", base, "2"}).exitCode, 0);
  ASSERT_EQ(Quib({"check", base}).exitCode, 0);
}

struct JamDamage {
  const char* name;
  const char* file;
  std::function<void(std::string&)> damage;
};

const std::vector<JamDamage>& JamDamages() {
  static const std::vector<JamDamage> damages = {
      {"index cut short", ".jdx", [](std::string& b) { b.resize(b.size() - 3); }},
      {"index emptied", ".jdx", [](std::string& b) { b.clear(); }},
      {"index garbage", ".jdx",
       [](std::string& b) {
         for (std::size_t i = 8; i < 24; ++i)
           b[i] = static_cast<char>(0x5A + i);
       }},
      {"index entry past the file", ".jdx", [](std::string& b) { PutU32At(b, 28, 0x00100000); }},
      {"active messages wrong", ".jhr", [](std::string& b) { PutU32At(b, 12, 17); }},
      {"garbage before the headers", ".jhr",
       [](std::string& b) { b.insert(1024, std::string("garbage!JAM\0xx", 14)); }},
      {"garbage behind the headers", ".jhr",
       [](std::string& b) { b += std::string("JAM\0junkjunk", 12); }},
  };
  return damages;
}

// Damages a fresh base; returns the messages and links it had before.
struct Before {
  std::vector<nlohmann::json> messages;
  std::vector<ReplyLinks> links;
};

Before MakeDamagedBase(const std::string& path, const JamDamage& d) {
  MakeBase(path);
  Before before{Messages("jam:" + path), Jam().links(path)};
  std::string bytes = testing::ReadFile(path + d.file);
  d.damage(bytes);
  EXPECT_TRUE(testing::WriteFile(path + d.file, bytes));
  return before;
}

TEST(QuibRepairTest, RebuildsAJamIndexKeepingEveryMessageAndLink) {
  for (const JamDamage& d : JamDamages()) {
    SCOPED_TRACE(d.name);
    const TempDir dir;
    const std::string path = dir.File(Jam().baseName);
    const std::string base = "jam:" + path;
    const Before before = MakeDamagedBase(path, d);
    ASSERT_EQ(before.messages.size(), 5U);
    EXPECT_NE(Quib({"check", base}).exitCode, 0);

    const ProgramResult r = Quib({"check", "--repair", base});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const ProgramResult check = Quib({"check", base});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_TRUE(Messages(base) == before.messages);
    EXPECT_TRUE(Jam().links(path) == before.links);
    EXPECT_EQ(U32At(testing::ReadFile(path + ".jhr"), 12), 5U);
    for (const char* ext : {".jhr.new", ".jdx.new", ".pack", ".pack.tmp"})
      EXPECT_FALSE(testing::PathExists(path + ext)) << ext;

    // A sound base is left as it is.
    const std::vector<std::string> sound = BaseBytes(Jam(), path);
    EXPECT_EQ(Quib({"check", "--repair", base}).exitCode, 0);
    EXPECT_EQ(BaseBytes(Jam(), path), sound);
  }
}

// The repair stopped after its k-th file operation for every k until a
// run completes; a second repair gives the files of an uninterrupted one.
TEST(QuibRepairTest, AStopAtAnyFileOperationThenRepairGivesTheSameBase) {
  const JamDamage& d = JamDamages()[2];
  const TempDir reference;
  const std::string refPath = reference.File(Jam().baseName);
  const Before before = MakeDamagedBase(refPath, d);
  ASSERT_EQ(Quib({"check", "--repair", "jam:" + refPath}).exitCode, 0);
  const std::string refJhr = testing::ReadFile(refPath + ".jhr");
  const std::string refJdx = testing::ReadFile(refPath + ".jdx");
  int stops = 0;
  for (int k = 1; k < 20; ++k) {
    SCOPED_TRACE("stopped after " + std::to_string(k));
    const TempDir dir;
    const std::string path = dir.File(Jam().baseName);
    const std::string base = "jam:" + path;
    MakeDamagedBase(path, d);
    setenv("QUIB_PACK_FAIL_AFTER", std::to_string(k).c_str(), 1);
    const ProgramResult r = Quib({"check", "--repair", base});
    unsetenv("QUIB_PACK_FAIL_AFTER");
    if (r.exitCode == 0) break;
    ASSERT_EQ(r.exitCode, 9) << r.out << r.err;
    ++stops;
    const ProgramResult again = Quib({"check", "--repair", base});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(Quib({"check", base}).exitCode, 0);
    EXPECT_TRUE(Messages(base) == before.messages);
    EXPECT_EQ(testing::ReadFile(path + ".jdx"), refJdx);
    // The header files differ only in the date of creation they copy.
    std::string jhr = testing::ReadFile(path + ".jhr");
    ASSERT_EQ(jhr.size(), refJhr.size());
    jhr.replace(4, 4, refJhr.substr(4, 4));
    EXPECT_EQ(jhr, refJhr);
    for (const char* ext : {".jhr.new", ".jdx.new", ".pack", ".pack.tmp"})
      EXPECT_FALSE(testing::PathExists(path + ext)) << ext;
  }
  EXPECT_GE(stops, 6);
}

// A base header without its signature, a lock held elsewhere: refused, no
// byte changed.
TEST(QuibRepairTest, RefusesWhatItCannotUnderstandAndALockedBase) {
  const TempDir dir;
  const std::string path = dir.File(Jam().baseName);
  const std::string base = "jam:" + path;
  MakeDamagedBase(path, JamDamages()[2]);
  {
    const std::vector<std::string> damaged = BaseBytes(Jam(), path);
    const LockHolder holder(path + ".jhr");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(Quib({"check", "--repair", base}).exitCode, 75);
    EXPECT_EQ(BaseBytes(Jam(), path), damaged);
  }
  std::string jhr = testing::ReadFile(path + ".jhr");
  jhr[0] = 'X';
  ASSERT_TRUE(testing::WriteFile(path + ".jhr", jhr));
  const std::vector<std::string> broken = BaseBytes(Jam(), path);
  EXPECT_EQ(Quib({"check", "--repair", base}).exitCode, 65);
  EXPECT_EQ(BaseBytes(Jam(), path), broken);
}

}  // namespace
}  // namespace quib::cli
