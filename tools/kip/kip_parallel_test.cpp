// kip on several threads: whatever the number of threads, it prints the same
// lines in the same order and stores the same list as on one, also when
// packets fail, vanish or are locked while the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/packet_builder.h"
#include "testing/run_program.h"

namespace kip {
namespace {

namespace fs = std::filesystem;

using quib::testing::FlockHolder;
using quib::testing::KipBinary;
using quib::testing::PackedMessage;
using quib::testing::PacketWithOrigins;
using quib::testing::ProgramResult;
using quib::testing::ReadFile;
using quib::testing::RunProgram;
using quib::testing::StartedProgram;
using quib::testing::TempDir;
using quib::testing::WriteFile;

// The thread choices every corpus is run with; the first is the reference.
const std::vector<std::vector<std::string>> kThreadChoices = {
    {"-j", "1"}, {}, {"-j", "2"}, {"-j8"}};

// The names of the entries of dir in directory order: the order in which
// kip meets the packets.
std::vector<std::string> DirectoryOrder(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// The lines kip prints for the packets of in, in order, each done or failed.
std::string PacketLines(const std::vector<std::string>& order,
                        const std::set<std::string>& failed) {
  std::string lines;
  for (const std::string& name : order) {
    lines += "processing packet [in/" + name + "]... " +
             (failed.contains(name) ? "failed!" : "done!") + "\n";
  }
  return lines;
}

// The "processing packet" lines of a run's output.
std::string PacketLinesOf(const std::string& out) {
  std::string lines;
  for (std::size_t at = out.find("processing packet ["); at != std::string::npos;
       at = out.find("processing packet [", at + 1)) {
    lines += out.substr(at, out.find('\n', at) + 1 - at);
  }
  return lines;
}

// The list file kip writes for a set of texts.
std::string ListOf(const std::set<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts)
    list += text + "\r\n";
  return list;
}

// Runs kip over dir/in/*.pkt with every thread choice, each into a list of
// its own, and expects the output and the list of the first choice from all.
// Returns the first run's output and list.
std::pair<std::string, std::string> ExpectSameOnEveryThreadCount(const TempDir& dir) {
  std::string referenceOut;
  std::string referenceList;
  for (std::size_t c = 0; c < kThreadChoices.size(); ++c) {
    std::vector<std::string> args = kThreadChoices[c];
    const std::string list = "list" + std::to_string(c) + ".txt";
    args.insert(args.end(), {"in/*.pkt", list});
    const ProgramResult r = RunProgram(KipBinary(), args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    if (c == 0) {
      referenceOut = r.out;
      referenceList = ReadFile(dir.File(list));
      continue;
    }
    EXPECT_EQ(r.out, referenceOut) << kThreadChoices[c].size();
    EXPECT_EQ(ReadFile(dir.File(list)), referenceList) << kThreadChoices[c].size();
  }
  return {referenceOut, referenceList};
}

// Copies the .pkt files of from into dir/in; false when none was there.
bool CopyPackets(const std::string& from, const TempDir& dir) {
  fs::create_directory(dir.File("in"));
  bool any = false;
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().extension() != ".pkt") continue;
    EXPECT_TRUE(quib::testing::CopyFile(entry.path().string(),
                                        dir.File("in/" + entry.path().filename().string())));
    any = true;
  }
  return any;
}

// A packet of count echomail messages whose texts are body, each with an
// origin of its own ("Node tag-N") and one that every packet shares.
std::string GeneratedPacket(const std::string& tag, int count, const std::string& body,
                            std::set<std::string>& origins) {
  std::vector<PackedMessage> messages;
  for (int m = 0; m < count; ++m) {
    const std::string origin =
        m % 3 == 0 ? "Shared origin" : "Node " + tag + "-" + std::to_string(m);
    origins.insert(origin);
    PackedMessage message;
    message.header = quib::testing::SampleMessageHeader();
    message.text = "AREA:TEST\r" + body;
    message.text += "--- test\r * Origin: " + origin;
    message.text += " (2:5020/" + std::to_string(m) + ")\r";
    messages.push_back(std::move(message));
  }
  return quib::testing::PacketBytes(quib::testing::SamplePktHeader(), messages);
}

// Packets of many sizes (one without messages, one longer than the reader's
// 1 MB window) and one file that is no packet.
TEST(KipParallelTest, GeneratedPacketsGiveTheSameRunOnEveryThreadCount) {
  TempDir dir;
  fs::create_directory(dir.File("in"));
  std::set<std::string> origins;
  for (int p = 0; p < 24; ++p) {
    const std::string tag = std::to_string(p);
    const int count = p == 7 ? 2500 : (p * 37) % 90 + 1;
    const std::string body = p == 7 ? std::string(500, 'b') + "\r" : "Hello\r";
    ASSERT_TRUE(
        WriteFile(dir.File("in/" + tag + ".pkt"), GeneratedPacket(tag, count, body, origins)));
  }
  ASSERT_TRUE(WriteFile(dir.File("in/empty.pkt"),
                        quib::testing::PacketBytes(quib::testing::SamplePktHeader(), {})));
  ASSERT_TRUE(WriteFile(dir.File("in/junk.pkt"), std::string(200, 'j')));
  ASSERT_GT(fs::file_size(dir.File("in/7.pkt")), 1024U * 1024U);

  const auto [out, list] = ExpectSameOnEveryThreadCount(dir);
  EXPECT_EQ(PacketLinesOf(out), PacketLines(DirectoryOrder(dir.File("in")), {"junk.pkt"}));
  EXPECT_EQ(list, ListOf(origins));
}

TEST(KipParallelTest, ExamplesGiveTheSameRunOnEveryThreadCount) {
  TempDir dir;
  ASSERT_TRUE(CopyPackets(quib::testing::SourcePath("examples"), dir));
  const auto [out, list] = ExpectSameOnEveryThreadCount(dir);
  EXPECT_EQ(PacketLinesOf(out), PacketLines(DirectoryOrder(dir.File("in")), {"notapacket.pkt"}));
  EXPECT_EQ(list, ReadFile(quib::testing::SourcePath("examples/expected-origins.txt")));
}

TEST(KipParallelTest, SamplePacketsGiveTheSameRunOnEveryThreadCount) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* folder : {"pkt/real", "pkt/peers"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    ASSERT_TRUE(CopyPackets(quib::testing::SamplePath(folder), dir));
    const auto [out, list] = ExpectSameOnEveryThreadCount(dir);
    EXPECT_EQ(PacketLinesOf(out), PacketLines(DirectoryOrder(dir.File("in")), {}));
    EXPECT_NE(list, "");
  }
}

// True once the program printed text; waits up to 10 s for it.
bool AwaitOutput(const StartedProgram& program, const std::string& text) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (program.OutSoFar().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every thread waits on a locked packet while one packet further on is
// removed; then the locks go, except one on a packet behind it, which kip
// gives up on after its wait. Each packet keeps its line and its place.
TEST(KipParallelTest, PacketsThatFailVanishOrStayLockedKeepTheirPlaceOnEveryThreadCount) {
  for (const std::string threads : {"1", "2", "8"}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    fs::create_directory(dir.File("in"));
    std::set<std::string> origins;
    for (int p = 0; p < 16; ++p) {
      const std::string name = 'p' + std::to_string(p) + ".pkt";
      std::set<std::string> own;
      ASSERT_TRUE(WriteFile(dir.File("in/" + name), GeneratedPacket(name, 20, "Hi\r", own)));
    }
    const std::vector<std::string> order = DirectoryOrder(dir.File("in"));
    const std::string& vanishing = order[9];
    const std::string& junk = order[10];
    const std::string& locked = order[12];
    ASSERT_TRUE(WriteFile(dir.File("in/" + junk), std::string(200, 'j')));
    for (const std::string& name : order) {
      if (name == vanishing || name == junk || name == locked) continue;
      GeneratedPacket(name, 20, "Hi\r", origins);
    }

    std::vector<std::unique_ptr<FlockHolder>> first;
    for (int i = 0; i < 8; ++i) {
      first.push_back(std::make_unique<FlockHolder>(dir.File("in/" + order[i])));
      ASSERT_TRUE(first.back()->held());
    }
    FlockHolder held(dir.File("in/" + locked));
    ASSERT_TRUE(held.held());

    StartedProgram run(KipBinary(), {"-j", threads, "in/*.pkt", "list.txt"}, dir.path());
    ASSERT_GT(run.pid(), 0);
    // The packets are listed before the first line starts, and the first
    // packet's line ends only once its lock goes.
    const bool waiting = AwaitOutput(run, "processing packet [in/" + order[0] + "]... ");
    ASSERT_EQ(unlink(dir.File("in/" + vanishing).c_str()), 0);
    first.clear();
    const ProgramResult r = run.Wait();
    held.Release();
    ASSERT_TRUE(waiting) << "kip never started on the first packet";

    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(PacketLinesOf(r.out), PacketLines(order, {vanishing, junk, locked}));
    EXPECT_NE(r.out.find("storing origins... done!\nmemory leak - 0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(dir.File("list.txt")), ListOf(origins));
  }
}

}  // namespace
}  // namespace kip
