// kip beside other mail programs: packets that are locked, read by a second
// kip at the same time, or named by long paths are read whole and never
// written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/packet_builder.h"
#include "testing/run_program.h"

namespace kip {
namespace {

using quib::testing::FlockHolder;
using quib::testing::KipBinary;
using quib::testing::PackedMessage;
using quib::testing::PacketBytes;
using quib::testing::ProgramResult;
using quib::testing::ReadFile;
using quib::testing::RunProgram;
using quib::testing::TempDir;
using quib::testing::WriteFile;

// A packet of echomail messages, one per origin text.
std::string PacketWithOrigins(const std::vector<std::string>& origins) {
  std::vector<PackedMessage> messages;
  for (const std::string& origin : origins) {
    PackedMessage m;
    m.header = quib::testing::SampleMessageHeader();
    m.text = "AREA:TEST\rHello\r--- \r * Origin: " + origin + " (2:5020/1)\r";
    messages.push_back(m);
  }
  return PacketBytes(quib::testing::SamplePktHeader(), messages);
}

// The list file kip writes for these texts, given in byte order.
std::string ListOf(const std::vector<std::string>& sorted) {
  std::string list;
  for (const std::string& line : sorted)
    list += line + "\r\n";
  return list;
}

std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KipPacketSafetyTest, LockedPacketIsReadOnceReleasedAndNeverWritten) {
  TempDir dir;
  const std::string packet = PacketWithOrigins({"Locked One", "Locked Two"});
  ASSERT_TRUE(WriteFile(dir.File("a.pkt"), packet));

  {  // The writer lets go while kip waits for it.
    FlockHolder lock(dir.File("a.pkt"));
    ASSERT_TRUE(lock.held());
    std::thread release([&lock] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock.Release();
    });
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", "list.txt"}, dir.path());
    release.join();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("processing packet [a.pkt]... done!\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir.File("list.txt")), ListOf({"Locked One", "Locked Two"}));
  }
  {  // The writer keeps it: kip gives up on that packet alone.
    FlockHolder lock(dir.File("a.pkt"));
    ASSERT_TRUE(lock.held());
    const ProgramResult r = RunProgram(KipBinary(), {"*.pkt", "other.txt"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("processing packet [a.pkt]... failed!\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir.File("other.txt")), "");
  }
  EXPECT_EQ(ReadFile(dir.File("a.pkt")), packet);
  EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"a.pkt", "list.txt", "other.txt"}));
}

TEST(KipPacketSafetyTest, TwoRunsAtOnceOnTheSamePacketsBothCollectEveryOrigin) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0755), 0);
  std::vector<std::string> packets;
  std::vector<std::string> all;
  for (int p = 0; p < 4; ++p) {
    std::vector<std::string> origins;
    origins.reserve(50);
    for (int m = 0; m < 50; ++m) {
      origins.push_back("Node " + std::to_string(p) + "-" + std::to_string(100 + m));
    }
    all.insert(all.end(), origins.begin(), origins.end());
    packets.push_back(PacketWithOrigins(origins));
    ASSERT_TRUE(WriteFile(dir.File("in/" + std::to_string(p) + ".pkt"), packets.back()));
  }
  std::sort(all.begin(), all.end());
  const std::string expected = ListOf(all);

  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE(pair);
    const std::string listA = 'a' + std::to_string(pair) + ".txt";
    const std::string listB = 'b' + std::to_string(pair) + ".txt";
    ProgramResult a;
    ProgramResult b;
    std::thread first([&] { a = RunProgram(KipBinary(), {"in/*.pkt", listA}, dir.path()); });
    std::thread second([&] { b = RunProgram(KipBinary(), {"in/*.pkt", listB}, dir.path()); });
    first.join();
    second.join();
    EXPECT_EQ(a.exitCode, 0) << a.out << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.out << b.err;
    EXPECT_EQ(a.out.find("failed!"), std::string::npos) << a.out;
    EXPECT_EQ(b.out.find("failed!"), std::string::npos) << b.out;
    EXPECT_EQ(ReadFile(dir.File(listA)), expected);
    EXPECT_EQ(ReadFile(dir.File(listB)), expected);
  }
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(ReadFile(dir.File("in/" + std::to_string(p) + ".pkt")), packets[p]) << p;
  }
  EXPECT_EQ(EntriesOf(dir.File("in")).size(), 4U);
}

// A packet the user may read but not write (another user's inbound) is
// read like any other: kip asks for nothing but reading.
TEST(KipPacketSafetyTest, PacketTheUserMayOnlyReadIsRead) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string work = dir.File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
  const std::string packet = PacketWithOrigins({"Read Only"});
  ASSERT_TRUE(WriteFile(work + "/a.pkt", packet));
  ASSERT_EQ(chown((work + "/a.pkt").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((work + "/a.pkt").c_str(), 0444), 0);

  const ProgramResult r = RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", KipBinary(), "*.pkt", "list.txt"}, work);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("processing packet [a.pkt]... done!\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(work + "/list.txt"), "Read Only\r\n");
  EXPECT_EQ(ReadFile(work + "/a.pkt"), packet);
}

// Makes the directories of a relative path of exactly length bytes below
// root, ending in a packet name, and returns the path.
std::string MakePacketPath(const std::string& root, std::size_t length) {
  std::string path;
  while (length - path.size() > 250) {
    path.append(200, static_cast<char>('a' + path.size() % 26)).append("/");
    EXPECT_EQ(mkdir((root + "/" + path).c_str(), 0755), 0);
  }
  path += std::string(length - path.size() - 4, 'p') + ".pkt";
  return path;
}

TEST(KipPacketSafetyTest, PacketPathsLongerThanAShortStringAreReadWhole) {
  for (const std::size_t length : {254U, 255U, 256U, 4000U}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string path = MakePacketPath(dir.path(), length);
    ASSERT_EQ(path.size(), length);
    const std::string packet = PacketWithOrigins({"Long Path"});
    ASSERT_TRUE(WriteFile(dir.File(path), packet));

    // The packet named by itself, and by a mask with a wildcard beside it.
    const std::string wildcard = path.substr(0, path.size() - 5) + "?.pkt";
    for (const std::string& mask : {path, wildcard}) {
      const ProgramResult r = RunProgram(KipBinary(), {mask, "list.txt"}, dir.path());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("processing packet [" + path + "]... done!\n"), std::string::npos);
      EXPECT_EQ(ReadFile(dir.File("list.txt")), "Long Path\r\n");
    }
    EXPECT_EQ(ReadFile(dir.File(path)), packet);
    // Nothing beside the packet: no file under a shortened name.
    const std::string leaf = dir.File(path.substr(0, path.rfind('/')));
    EXPECT_EQ(EntriesOf(leaf), std::vector<std::string>{path.substr(path.rfind('/') + 1)});
    EXPECT_EQ(EntriesOf(dir.path()).size(), 2U);  // the list and the first directory
  }
}

}  // namespace
}  // namespace kip
