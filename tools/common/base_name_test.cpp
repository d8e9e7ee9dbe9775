/*
 * Checks NameBase, PresentFiles, ExitCodeFor and FailureText against files made in a temporary
 * directory. The table test runs each argument through NameBase and compares format, identifier
 * and present. Its cases cover each row of the table in base_name.h with bases that are there and
 * bases that are not. The other two tests check the list of present files and the mapping of
 * failures to exit codes and text.
 */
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
  // renamed.out has no packet extension, so only the header written by PacketBytes makes it a
  // packet.
  ASSERT_TRUE(WriteFile(at("renamed.out"),
                        quib::testing::PacketBytes(quib::testing::SamplePktHeader(), {})));
  ASSERT_TRUE(WriteFile(at("notes.txt"), "just text, no packet header at all"));
  ASSERT_TRUE(WriteFile(at("area.JHR"), ""));
  ASSERT_TRUE(WriteFile(at("echo.sqd"), ""));
  // A stem with dots of its own, which the identifier must keep.
  ASSERT_TRUE(WriteFile(at("ru.linux.chainik.sqd"), ""));
  ASSERT_EQ(mkdir(at("netmail").c_str(), 0755), 0);
  // A directory with a packet extension: the directory row comes first.
  ASSERT_EQ(mkdir(at("dir.pkt").c_str(), 0755), 0);
  struct Case {
    std::string argument;
    std::string identifier;  // empty for kUnknown
    BaseFormat format;
    bool present;
  };
  using enum BaseFormat;
  // "pkt:x" is a packet though x is absent, "squish:echo.sqd" drops .sqd, "new.pkt" and "new.sqi"
  // take their format from the extension alone, "$none" is kept with nothing there, and notes.txt
  // is unknown yet present.
  const Case kCases[] = {
      {"pkt:" + at("x"), 'P' + at("x"), kPacket, false},
      {"MSG:" + at("netmail"), '#' + at("netmail"), kMsgDir, true},
      {"jam:" + at("area"), '!' + at("area"), kJam, true},
      {"squish:" + at("echo.sqd"), '$' + at("echo"), kSquish, true},
      {at("in.PKT"), 'P' + at("in.PKT"), kPacket, true},
      {at("new.pkt"), 'P' + at("new.pkt"), kPacket, false},
      {at("netmail"), '#' + at("netmail"), kMsgDir, true},
      {at("dir.pkt"), '#' + at("dir.pkt"), kMsgDir, true},
      {at("newdir/"), '#' + at("newdir/"), kMsgDir, false},
      {at("area.jdx"), '!' + at("area"), kJam, true},
      {at("ru.linux.chainik.sqd"), '$' + at("ru.linux.chainik"), kSquish, true},
      {at("area"), '!' + at("area"), kJam, true},
      {at("echo"), '$' + at("echo"), kSquish, true},
      {at("new.sqi"), '$' + at("new"), kSquish, false},
      {at("renamed.out"), 'P' + at("renamed.out"), kPacket, true},
      {'!' + at("area"), '!' + at("area"), kJam, true},
      {'$' + at("none"), '$' + at("none"), kSquish, false},
      {'#' + at("netmail"), '#' + at("netmail"), kMsgDir, true},
      {'P' + at("renamed.out"), 'P' + at("renamed.out"), kPacket, true},
      {at("notes.txt"), "", kUnknown, true},
      {at("none"), "", kUnknown, false},
      {"pkt:", "", kUnknown, false},
      {"", "", kUnknown, false},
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
  // area.jhr comes before area.JDT because the order follows the JAM extension list, not the order
  // of writing; area.JDT is found only through the upper-case try.
  EXPECT_EQ(PresentFiles(NameBase(dir.File("area"))),
            (std::vector<std::string>{dir.File("area.jhr"), dir.File("area.JDT")}));
  EXPECT_EQ(PresentFiles(NameBase(dir.File("x.pkt"))), std::vector<std::string>{dir.File("x.pkt")});
  // y.pkt is a packet by its extension but has no file, so the list is empty.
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
  // The packet's phrase takes no " base", the Squish one does.
  EXPECT_EQ(FailureText(kDamaged, BaseFormat::kPacket), "not a packet, or damaged");
  EXPECT_EQ(FailureText(kDamaged, BaseFormat::kSquish), "not a Squish base, or damaged");
}

}  // namespace
}  // namespace kip
