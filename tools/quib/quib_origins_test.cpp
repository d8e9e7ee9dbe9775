// quib origins against kip: the same packets give the same origin list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::KipBinary;
using testing::ProgramResult;
using testing::QuibBinary;
using testing::ReadFile;
using testing::RunProgram;
using testing::SourcePath;
using testing::TempDir;

// The example packets, as the shell would expand examples/*.pkt.
std::vector<std::string> ExamplePackets() {
  std::vector<std::string> packets;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("examples"))) {
    if (entry.path().extension() == ".pkt") packets.push_back(entry.path().string());
  }
  // directory_iterator yields entries in no fixed order, so sorting gives quib the packets in a
  // set order, as a shell expansion would.
  std::sort(packets.begin(), packets.end());
  return packets;
}

TEST(QuibOriginsTest, GivesTheListKipGivesForTheExamplePackets) {
  TempDir dir;
  const ProgramResult kip =
      RunProgram(KipBinary(), {SourcePath("examples") + "/*.pkt", dir.File("kip.txt")});
  ASSERT_EQ(kip.exitCode, 0) << kip.out;

  // The arguments are "origins", then each packet path, then "--into" and the list file.
  std::vector<std::string> args = {"origins"};
  const std::vector<std::string> packets = ExamplePackets();
  args.insert(args.end(), packets.begin(), packets.end());
  args.insert(args.end(), {"--into", dir.File("quib.txt")});
  const ProgramResult quib = RunProgram(QuibBinary(), args);
  // The example that is no packet is reported, and the others are stored.
  EXPECT_EQ(quib.exitCode, 65);
  EXPECT_EQ(quib.err,
            "quib: " + SourcePath("examples/notapacket.pkt") + ": not a packet, or damaged\n");
  // The list file does not exist before the run, so all 7 origins read from the good packets count
  // as new.
  EXPECT_EQ(quib.out, dir.File("quib.txt") + ": 7 origins, 7 new\n");
  // Both lists are compared byte for byte, with each other and with the stored expected list.
  EXPECT_EQ(ReadFile(dir.File("quib.txt")), ReadFile(dir.File("kip.txt")));
  EXPECT_EQ(ReadFile(dir.File("quib.txt")), ReadFile(SourcePath("examples/expected-origins.txt")));
}

TEST(QuibOriginsTest, MergesTheOriginsOfEveryFormatIntoAnExistingList) {
  for (const testing::ToolFormat& format : testing::ToolFormats()) {
    SCOPED_TRACE(format.name);
    TempDir dir;
    ASSERT_TRUE(format.write(dir.File(format.baseName)));
    // The list starts with one origin, "Zeta", ended by CR LF as the merged list must be.
    ASSERT_TRUE(testing::WriteFile(dir.File("list.txt"), "Zeta\r\n"));
    const ProgramResult r =
        RunProgram(QuibBinary(), {"origins", format.baseName, "--into", "list.txt"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each base holds the origin "Test BBS", so the merge gives 2 origins of which 1 is new, and
    // the file lists them in order, each ended by CR LF.
    EXPECT_EQ(r.out, "list.txt: 2 origins, 1 new\n");
    EXPECT_EQ(ReadFile(dir.File("list.txt")), "Test BBS\r\nZeta\r\n");
  }
}

TEST(QuibOriginsTest, RefusesAListThatIsOneOfTheBases) {
  TempDir dir;
  const testing::ToolFormat& packet = testing::ToolFormats()[0];
  ASSERT_TRUE(packet.write(dir.File(packet.baseName)));
  const std::string before = ReadFile(dir.File(packet.baseName));
  // The same name is passed as base and as "--into" list.
  const ProgramResult r =
      RunProgram(QuibBinary(), {"origins", packet.baseName, "--into", packet.baseName}, dir.path());
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err,
            std::string("quib: ") + packet.baseName + ": the origin list is one of the bases\n");
  // The base keeps every byte, so the refusal came before anything was written to it.
  EXPECT_EQ(ReadFile(dir.File(packet.baseName)), before);
}

}  // namespace
}  // namespace quib::cli
