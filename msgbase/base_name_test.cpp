/*
 * Tests naming through the public calls. A temporary directory is filled with a mislabelled
 * packet, JAM and Squish files, a dotted Squish stem and directories of differing contents. Case
 * tables then check the scheme, identifier and presence that NameBase reports, and the base path
 * that ResolveBaseName reports. Further tests check four things. OpenBase refuses a name of no
 * format and creates nothing. A jam: name creates files that the plain stem then opens.
 * PresentFiles lists only existing files. BasesInDirectory gives one sorted scheme name per JAM or
 * Squish base.
 */
#include "msgbase/base_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/packet_builder.h"

namespace quib {
namespace {

using testing::EntryNames;
using testing::TempDir;
using testing::WriteFile;

// prefix followed by name. (Built by appending: g++ 12 at -O3 takes a
// literal put before a temporary string for an overlapping copy.)
std::string Prefixed(std::string_view prefix, const std::string& name) {
  std::string text(prefix);
  text += name;
  return text;
}

// The scheme of the format a name resolved to; "" for none.
std::string_view SchemeOf(const BaseName& name) {
  // Maps a null format to "" so case tables can compare schemes directly.
  return name.format == nullptr ? "" : name.format->scheme;
}

TEST(BaseNameTest, TellsTheFormatFromSchemesPathsContentsAndLetters) {
  TempDir dir;
  const auto at = [&](const std::string& name) { return dir.File(name); };
  // "x" is no packet header, so this packet is known by its extension alone, and in upper case.
  ASSERT_TRUE(WriteFile(at("in.PKT"), "x"));
  // Real packet bytes under a non-packet extension exercise the content check.
  ASSERT_TRUE(WriteFile(at("renamed.out"), testing::PacketBytes(testing::SamplePktHeader(), {})));
  ASSERT_TRUE(WriteFile(at("notes.txt"), "just text, no packet header at all"));
  // An empty header file is enough to make the stem "area" present.
  ASSERT_TRUE(WriteFile(at("area.JHR"), ""));
  ASSERT_TRUE(WriteFile(at("echo.sqd"), ""));
  // The dotted stem checks that only the last extension is stripped.
  ASSERT_TRUE(WriteFile(at("ru.linux.chainik.sqd"), ""));
  ASSERT_TRUE(WriteFile(at("ru.linux.chainik.sqi"), ""));
  ASSERT_EQ(mkdir(at("netmail").c_str(), 0755), 0);
  // An upper-case .MSG file still makes netmail a message directory.
  ASSERT_TRUE(WriteFile(at("netmail/1.MSG"), "x"));
  // An empty directory named like a packet checks that the directory test comes before extensions.
  ASSERT_EQ(mkdir(at("dir.pkt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("inbound").c_str(), 0755), 0);
  // A packet file, not *.msg, makes inbound a directory of other files: no format unless named
  // msg:.
  ASSERT_TRUE(WriteFile(at("inbound/0000ffff.pkt"), "x"));
  ASSERT_EQ(mkdir(at("echoes").c_str(), 0755), 0);
  // JAM and Squish files in a directory likewise give it no format.
  ASSERT_TRUE(WriteFile(at("echoes/area.jhr"), ""));
  ASSERT_TRUE(WriteFile(at("echoes/other.sqd"), ""));
  struct Case {
    std::string name;
    std::string_view scheme;  // "" for no format
    std::string identifier;   // empty for no format
    bool present;
  };
  // Each case fixes three things: the scheme, the identifier (with the stem stripped), and
  // presence from existing files. "pkt:" alone gives no format. "msg:" overrides the inbound
  // content check. "J" before a missing base gives no format, while "$" before one still names a
  // Squish base.
  const Case kCases[] = {
      // Schemes, in either case; a path behind them is taken as it is.
      {Prefixed("pkt:", at("x")), "pkt", Prefixed("P", at("x")), false},
      {Prefixed("MSG:", at("netmail")), "msg", Prefixed("#", at("netmail")), true},
      {Prefixed("msg:", at("inbound")), "msg", Prefixed("#", at("inbound")), true},
      {Prefixed("jam:", at("area")), "jam", Prefixed("!", at("area")), true},
      {Prefixed("Jam:", at("area.jdx")), "jam", Prefixed("!", at("area")), true},
      {Prefixed("squish:", at("echo.sqd")), "squish", Prefixed("$", at("echo")), true},
      {Prefixed("SQUISH:", at("ru.linux.chainik")), "squish", Prefixed("$", at("ru.linux.chainik")),
       true},
      {"pkt:", "", "", false},
      // Each extension, in both letter cases.
      {at("in.PKT"), "pkt", Prefixed("P", at("in.PKT")), true},
      {at("new.pkt"), "pkt", Prefixed("P", at("new.pkt")), false},
      {at("area.jhr"), "jam", Prefixed("!", at("area")), true},
      {at("area.JDT"), "jam", Prefixed("!", at("area")), true},
      {at("area.jdx"), "jam", Prefixed("!", at("area")), true},
      {at("new.JHR"), "jam", Prefixed("!", at("new")), false},
      {at("echo.SQD"), "squish", Prefixed("$", at("echo")), true},
      {at("echo.sqi"), "squish", Prefixed("$", at("echo")), true},
      {at("new.SQI"), "squish", Prefixed("$", at("new")), false},
      // A dotted stem keeps its dots, named with or without an extension.
      {at("ru.linux.chainik.sqd"), "squish", Prefixed("$", at("ru.linux.chainik")), true},
      {at("ru.linux.chainik"), "squish", Prefixed("$", at("ru.linux.chainik")), true},
      // A stem beside its files.
      {at("area"), "jam", Prefixed("!", at("area")), true},
      {at("echo"), "squish", Prefixed("$", at("echo")), true},
      // Directories: of *.msg files, empty, new; one of other files is no
      // message directory unless named so.
      {at("netmail"), "msg", Prefixed("#", at("netmail")), true},
      {at("dir.pkt"), "msg", Prefixed("#", at("dir.pkt")), true},
      {at("newdir/"), "msg", Prefixed("#", at("newdir/")), false},
      {at("inbound"), "", "", true},
      {at("echoes"), "", "", true},
      // Content.
      {at("renamed.out"), "pkt", Prefixed("P", at("renamed.out")), true},
      // The library's own letters and symbols.
      {Prefixed("!", at("area")), "jam", Prefixed("!", at("area")), true},
      {Prefixed("J", at("area")), "jam", Prefixed("!", at("area")), true},
      {Prefixed("j", at("area")), "jam", Prefixed("!", at("area")), true},
      {Prefixed("$", at("none")), "squish", Prefixed("$", at("none")), false},
      {Prefixed("S", at("echo")), "squish", Prefixed("$", at("echo")), true},
      {Prefixed("#", at("netmail")), "msg", Prefixed("#", at("netmail")), true},
      {Prefixed("F", at("netmail")), "msg", Prefixed("#", at("netmail")), true},
      {Prefixed("P", at("renamed.out")), "pkt", Prefixed("P", at("renamed.out")), true},
      // No format.
      {at("notes.txt"), "", "", true},
      {at("none"), "", "", false},
      {Prefixed("J", at("none")), "", "", false},
      {"", "", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case is checked through NameBase alone; the resolving rule is tested below.
    const BaseName name = NameBase(c.name);
    EXPECT_EQ(SchemeOf(name), c.scheme);
    EXPECT_EQ(name.identifier, c.identifier);
    EXPECT_EQ(name.present, c.present);
  }
}

TEST(BaseNameTest, OpenBaseTakesEveryNameAndTheLibrarysIdentifiers) {
  TempDir dir;
  const auto at = [&](const std::string& name) { return dir.File(name); };
  ASSERT_TRUE(WriteFile(at("area.jhr"), ""));
  struct Case {
    std::string name;
    std::string_view scheme;
    std::string basePath;
  };
  // Letters and symbols before missing bases resolve to identifiers, since their path readings
  // find no format or their directory is missing. "!base.jdt" is relative, and the symbol strips
  // the extension to "base".
  const Case kCases[] = {
      {Prefixed("jam:", at("new")), "jam", at("new")},
      {at("x.pkt"), "pkt", at("x.pkt")},
      // Letters and symbols before a base that is not there yet: the
      // identifier form, as library callers create bases.
      {Prefixed("J", at("new")), "jam", at("new")},
      {Prefixed("P", at("new.pkt")), "pkt", at("new.pkt")},
      {Prefixed("f", at("newdir")), "msg", at("newdir")},
      {Prefixed("$", at("new.sqd")), "squish", at("new")},
      {"!base.jdt", "jam", "base"},
      // A name that tells no format.
      {at("none"), "", ""},
      {at("notes.txt"), "", ""},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const BaseName name = ResolveBaseName(c.name);
    EXPECT_EQ(SchemeOf(name), c.scheme);
    EXPECT_EQ(name.basePath, c.basePath);
  }
}

TEST(BaseNameTest, ANameOfNoFormatOpensAndCreatesNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("notes.txt"), "text"));
  ASSERT_EQ(mkdir(dir.File("inbound").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir.File("inbound/0000ffff.pkt"), "x"));
  // "new/deeper" also checks that a missing parent directory is not created.
  for (const std::string& name :
       {dir.File("none"), dir.File("notes.txt"), dir.File("inbound"), dir.File("new/deeper")}) {
    SCOPED_TRACE(name);
    OpenFailure failure = OpenFailure::kNone;
    EXPECT_EQ(OpenBase(name, kDenyAll, BaseAccess::kReadWrite, &failure), nullptr);
    // Each name must fail with kUnknownFormat, not as a missing or locked base.
    EXPECT_EQ(failure, OpenFailure::kUnknownFormat);
  }
  // The directory still holds only what the test wrote.
  EXPECT_EQ(EntryNames(dir), (std::vector<std::string>{"inbound", "notes.txt"}));
}

TEST(BaseNameTest, AJamNameOpensTheBaseThatTheToolsPrint) {
  TempDir dir;
  const std::string name = Prefixed("jam:", dir.File("area"));
  {
    // Opening a jam: name that is not there creates the base; the scope closes it before the files
    // are listed.
    std::unique_ptr<MsgBase> base = OpenBase(name, kDenyAll);
    ASSERT_NE(base, nullptr);
  }
  // All three JAM files were created, under the stem as named.
  EXPECT_EQ(EntryNames(dir), (std::vector<std::string>{"area.jdt", "area.jdx", "area.jhr"}));
  // The plain stem now finds area.jhr beside it and opens the same base read-only.
  EXPECT_NE(OpenBase(dir.File("area"), kDenyWrite, BaseAccess::kReadOnly), nullptr);
}

TEST(BaseNameTest, ListsTheFilesOfABaseThatAreThere) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("area.jhr"), ""));
  ASSERT_TRUE(WriteFile(dir.File("area.JDT"), ""));
  ASSERT_TRUE(WriteFile(dir.File("x.pkt"), ""));
  // area.JDT is listed under the case it has on disk; x.pkt is not listed with the JAM base.
  EXPECT_EQ(PresentFiles(NameBase(dir.File("area"))),
            (std::vector<std::string>{dir.File("area.jhr"), dir.File("area.JDT")}));
  EXPECT_EQ(PresentFiles(NameBase(dir.File("x.pkt"))), std::vector<std::string>{dir.File("x.pkt")});
  // A packet that is not there has no files.
  EXPECT_TRUE(PresentFiles(NameBase(dir.File("y.pkt"))).empty());
}

TEST(BaseNameTest, NamesTheBasesInADirectory) {
  TempDir dir;
  // The packet and the text file name no stem-named base, and each base with two files yields one
  // name.
  for (const char* file : {"b.jhr", "b.jdt", "a.SQD", "a.sqi", "0000ffff.pkt", "notes.txt"}) {
    ASSERT_TRUE(WriteFile(dir.File(file), ""));
  }
  EXPECT_EQ(BasesInDirectory(dir.path()),
            (std::vector<std::string>{Prefixed("jam:", dir.File("b")),
                                      Prefixed("squish:", dir.File("a"))}));
}

}  // namespace
}  // namespace quib
