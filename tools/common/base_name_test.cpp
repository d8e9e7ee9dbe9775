#include "tools/common/base_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/fixtures.h"
#include "testing/packet_builder.h"

namespace kip {
namespace {

using quib::testing::TempDir;
using quib::testing::WriteFile;

TEST(BaseNameTest, TellsTheFormatFromWordsPathsAndContents) {
  TempDir dir;
  const auto at = [&](const std::string& name) { return dir.File(name); };
  ASSERT_TRUE(WriteFile(at("in.PKT"), "x"));
  ASSERT_TRUE(WriteFile(at("renamed.out"),
                        quib::testing::PacketBytes(quib::testing::SamplePktHeader(), {})));
  ASSERT_TRUE(WriteFile(at("notes.txt"), "just text, no packet header at all"));
  ASSERT_TRUE(WriteFile(at("area.JHR"), ""));
  ASSERT_TRUE(WriteFile(at("echo.sqd"), ""));
  ASSERT_EQ(mkdir(at("netmail").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("dir.pkt").c_str(), 0755), 0);
  struct Case {
    std::string argument;
    BaseFormat format;
    std::string identifier;  // empty for kUnknown
    bool present;
  };
  using enum BaseFormat;
  const Case kCases[] = {
      {"pkt:" + at("x"), kPacket, "P" + at("x"), false},
      {"MSG:" + at("netmail"), kMsgDir, "#" + at("netmail"), true},
      {"jam:" + at("area"), kJam, "!" + at("area"), true},
      {"squish:" + at("echo.sqd"), kSquish, "$" + at("echo.sqd"), true},
      {at("in.PKT"), kPacket, "P" + at("in.PKT"), true},
      {at("new.pkt"), kPacket, "P" + at("new.pkt"), false},
      {at("netmail"), kMsgDir, "#" + at("netmail"), true},
      {at("dir.pkt"), kMsgDir, "#" + at("dir.pkt"), true},
      {at("newdir/"), kMsgDir, "#" + at("newdir/"), false},
      {at("area.jdx"), kJam, "!" + at("area.jdx"), true},
      {at("area"), kJam, "!" + at("area"), true},
      {at("echo"), kSquish, "$" + at("echo"), true},
      {at("new.sqi"), kSquish, "$" + at("new.sqi"), false},
      {at("renamed.out"), kPacket, "P" + at("renamed.out"), true},
      {"!" + at("area"), kJam, "!" + at("area"), true},
      {"$" + at("none"), kSquish, "$" + at("none"), false},
      {"#" + at("netmail"), kMsgDir, "#" + at("netmail"), true},
      {"P" + at("renamed.out"), kPacket, "P" + at("renamed.out"), true},
      {at("notes.txt"), kUnknown, "", true},
      {at("none"), kUnknown, "", false},
      {"pkt:", kUnknown, "", false},
      {"", kUnknown, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    const BaseName name = NameBase(c.argument);
    EXPECT_EQ(name.format, c.format);
    EXPECT_EQ(name.identifier, c.identifier);
    EXPECT_EQ(name.present, c.present);
  }
}

TEST(BaseNameTest, ListsTheFilesOfABaseThatAreThere) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("area.jhr"), ""));
  ASSERT_TRUE(WriteFile(dir.File("area.JDT"), ""));
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), ""));
  EXPECT_EQ(PresentFiles(NameBase(dir.File("area"))),
            (std::vector<std::string>{dir.File("area.jhr"), dir.File("area.JDT")}));
  EXPECT_EQ(PresentFiles(NameBase(dir.File("x.pkt"))), std::vector<std::string>{dir.File("x.pkt")});
  EXPECT_TRUE(PresentFiles(NameBase(dir.File("y.pkt"))).empty());
}

TEST(BaseNameTest, MapsEveryOpenFailureToItsExitCode) {
  using enum quib::OpenFailure;
  EXPECT_EQ(ExitCodeFor(kNone), 0);
  EXPECT_EQ(ExitCodeFor(kMissing), 66);
  EXPECT_EQ(ExitCodeFor(kLocked), 75);
  EXPECT_EQ(ExitCodeFor(kDamaged), 65);
  EXPECT_EQ(ExitCodeFor(kUnknownFormat), 65);
  EXPECT_EQ(ExitCodeFor(kUnreadable), 74);
  EXPECT_EQ(ExitCodeFor(kNotCreated), 73);
  EXPECT_EQ(FailureText(kDamaged, BaseFormat::kPacket), "not a packet, or damaged");
}

}  // namespace
}  // namespace kip
