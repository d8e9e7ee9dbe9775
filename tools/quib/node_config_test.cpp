/*
 * Tests the node configuration parsers. Most tests are tables: each case feeds text to
 * ParseAreasText, ParseFidoconfigText or ParseAreasBbsText. It then compares the areas, flattened
 * by Describe into one pipe-separated line each, with the expected lines, or checks that the error
 * starts with the expected text. Includes are tested through an injected reader callback that
 * fails or invents files, and through real files under a TempDir via LoadFidoconfig. The last
 * tests cover load errors, the MayRead/MayPost rights checks and FindArea.
 */
#include "tools/quib/node_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib::cli {
namespace {

using quib::testing::TempDir;
using quib::testing::WriteFile;

// One area as a line of text: tag, base, kind letter (e l n), charset,
// read and post rights ("A" anonymous, "U" users, then ",group"...),
// description.
std::string Describe(const Area& a) {
  // Worked example: read=sysop sets neither flag, so it prints ",sysop"; the echo default prints
  // "AU" for reading and "U" for posting.
  const auto rights = [](const AreaRight& r) {
    std::string s = std::string(r.anonymous ? "A" : "") + (r.users ? "U" : "");
    for (const std::string& g : r.groups)
      s += "," + g;
    return s;
  };
  // Any kind that is neither echo nor local prints as 'n', so a further kind would read as netmail
  // here.
  const char kind = a.kind == AreaKind::kEcho ? 'e' : a.kind == AreaKind::kLocal ? 'l' : 'n';
  return a.tag + "|" + a.baseName + "|" + kind + "|" + a.charset + "|" + rights(a.read) + "|" +
         rights(a.post) + "|" + a.description;
}

std::vector<std::string> DescribeAll(const NodeConfig& config) {
  std::vector<std::string> out;
  for (const Area& a : config.areas)
    out.push_back(Describe(a));
  return out;
}

// A reader that fails every include; the parser is expected to put file and line before this text,
// as in "fc:1: include other: not found".
bool NoIncludes(const std::string& path, std::string& /*text*/, std::string& why) {
  why = path + ": not found";
  return false;
}

// One table row shared by the three table-driven tests; the default empty error means the parse
// must succeed.
struct Case {
  const char* name;
  const char* text;
  std::vector<std::string> areas;  // empty with error set: the parse fails
  const char* error = "";
};

TEST(NodeConfigTest, AreasFileLines) {
  const std::vector<Case> cases = {
      {"plain",
       "RU.TEST jam:/srv/ru.test Russian tests\n",
       {"RU.TEST|jam:/srv/ru.test|e||AU|U|Russian tests"}},
      {"comments and blanks", "# all areas\n\n  \nA msg:/a # the a area\n", {"A|msg:/a|e||AU|U|"}},
      {"options",
       "N squish:/n netmail read=sysop post=sysop,staff charset=866 \"Net mail\"\n",
       {"N|squish:/n|n|CP866|,sysop|,sysop,staff|Net mail"}},
      {"netmail never anonymous", "N /n netmail read=all\n", {"N|/n|n||U||"}},
      {"netmail default", "N /n netmail\n", {"N|/n|n||||"}},
      {"local read users", "L /l local read=users post=none\n", {"L|/l|l||U||"}},
      {"quoted description that looks like an option",
       "A /a \"read=me\"\n",
       {"A|/a|e||AU|U|read=me"}},
      {"crlf", "A /a x\r\nB /b\r\n", {"A|/a|e||AU|U|x", "B|/b|e||AU|U|"}},
      {"no base", "A\n", {}, "t.areas:1: area A has no base"},
      {"unknown option", "A /a\nB /b colour=red\n", {}, "t.areas:2: unknown option 'colour=red'"},
      {"post all", "A /a post=all\n", {}, "t.areas:1: posting always needs a user"},
      {"empty group", "A /a read=x,,y\n", {}, "t.areas:1: empty name in a list of groups"},
      {"bad charset", "A /a charset=EBCDIC\n", {}, "t.areas:1: unknown charset 'EBCDIC'"},
      {"twice", "A /a\na /b\n", {}, "t.areas:2: area a is configured twice"},
      {"setting", "@address 2:5020/1\n@origin \"My node\"\nA /a\n", {"A|/a|e||AU|U|"}},
      {"unknown setting", "@colour red\n", {}, "t.areas:1: unknown setting '@colour'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeConfig config;
    std::string error;
    const bool ok = ParseAreasText(c.text, "t.areas", config, error);
    // Only a prefix is compared: rfind(c.error, 0) is 0 just when the error starts with the
    // expected text, so a parser may add detail after it.
    if (*c.error != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
      continue;
    }
    // ASSERT returns from the whole test, so a failing success case also skips the cases after it.
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(DescribeAll(config), c.areas);
  }
}

TEST(NodeConfigTest, AreasFileSettings) {
  NodeConfig config;
  std::string error;
  ASSERT_TRUE(ParseAreasText(
      "@address 2:5020/1.4\n@origin \"My node\"\n@echotosslog /l/toss\n@charset cp866\n", "t",
      config, error))
      << error;
  // The quotes around the origin are stripped, and "cp866" is stored in its canonical spelling
  // "CP866".
  EXPECT_EQ(config.address, "2:5020/1.4");
  EXPECT_EQ(config.origin, "My node");
  EXPECT_EQ(config.echoTossLog, "/l/toss");
  EXPECT_EQ(config.defaultCharset, "CP866");
}

TEST(NodeConfigTest, FidoconfigLines) {
  const std::vector<Case> cases = {
      {"formats and default Msg",
       "EchoArea RU.A /f/ru.a -b Squish 2:5020/2\n"
       "echoarea RU.B /f/ru.b -d \"Area B\" -b jam -a 2:5020/1\n"
       "ECHOAREA RU.C /f/ru.c\n",
       {"RU.A|squish:/f/ru.a|e||AU|U|", "RU.B|jam:/f/ru.b|e||AU|U|Area B",
        "RU.C|msg:/f/ru.c|e||AU|U|"}},
      {"passthrough skipped",
       "EchoArea P1 Passthrough\nEchoArea P2 /f/p2 -pass\nEchoArea P3 /f/p3 -b passthrough\n",
       {}},
      {"kinds",
       "NetmailArea NETMAIL /f/net -b Squish\nLocalArea LOC /f/loc -b Jam # note\n",
       {"NETMAIL|squish:/f/net|n||||", "LOC|jam:/f/loc|l||AU|U|"}},
      {"unknown keywords ignored", "Sysop Somebody\nLink 2:5020/2\n", {}},
      {"area without path", "EchoArea RU.A\n", {}, "fc:1: an area needs a tag and a path"},
      {"unknown type",
       "\nEchoArea RU.A /a -b Hudson\n",
       {},
       "fc:2: unknown message base type 'Hudson'"},
      {"-b without value", "EchoArea RU.A /a -b\n", {}, "fc:1: option -b needs a value"},
      {"missing include", "include other\n", {}, "fc:1: include other: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeConfig config;
    std::string error;
    // NoIncludes is passed as the reader, so any include line in these cases fails.
    const bool ok = ParseFidoconfigText(c.text, "fc", config, error, NoIncludes);
    if (*c.error != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(DescribeAll(config), c.areas);
  }
}

TEST(NodeConfigTest, FidoconfigIncludesRelativeToTheirFile) {
  const TempDir dir;
  // The sub directory lets the test show that "include more" inside sub/areas resolves to
  // sub/more, next to the including file, not next to config.
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFile(dir.File("config"),
                        "Address 2:5020/1\nAddress 2:5020/2\nOrigin \"My BBS\"\n"
                        "include sub/areas\nEchoTossLog /var/log/toss\n"));
  ASSERT_TRUE(WriteFile(dir.File("sub/areas"), "include more\nEchoArea ONE /b/one -b Jam\n"));
  ASSERT_TRUE(WriteFile(dir.File("sub/more"), "EchoArea TWO /b/two -b Squish\n"));
  NodeConfig config;
  std::string error;
  ASSERT_TRUE(LoadFidoconfig(dir.File("config"), config, error)) << error;
  // The config gives two Address lines; the first one is kept.
  EXPECT_EQ(config.address, "2:5020/1");
  EXPECT_EQ(config.origin, "My BBS");
  EXPECT_EQ(config.echoTossLog, "/var/log/toss");
  // TWO comes before ONE because sub/areas reads its include before its own EchoArea line: areas
  // are listed in the order they are read.
  EXPECT_EQ(DescribeAll(config),
            (std::vector<std::string>{"TWO|squish:/b/two|e||AU|U|", "ONE|jam:/b/one|e||AU|U|"}));
}

TEST(NodeConfigTest, FidoconfigIncludeLoopIsAnError) {
  const TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("config"), "include second\n"));
  ASSERT_TRUE(WriteFile(dir.File("second"), "\n\ninclude config\n"));
  NodeConfig config;
  std::string error;
  EXPECT_FALSE(LoadFidoconfig(dir.File("config"), config, error));
  EXPECT_EQ(error,
            dir.File("second") + ":3: include loop: " + dir.File("config") + " includes itself");
}

TEST(NodeConfigTest, FidoconfigIncludeDepthIsBounded) {
  // Each file includes a file of a longer name: no loop, only depth.
  const auto reader = [](const std::string& path, std::string& text, std::string&) {
    // From "/c/a" this yields "include ax", then "axx" and so on. Every name is new, so no loop is
    // ever seen and only the depth bound can stop the parse.
    text = "include " + path.substr(path.rfind('/') + 1) + "x\n";
    return true;
  };
  NodeConfig config;
  std::string error;
  EXPECT_FALSE(ParseFidoconfigText("include a\n", "/c/f", config, error, reader));
  EXPECT_NE(error.find("include files nested too deeply"), std::string::npos) << error;
}

TEST(NodeConfigTest, FidoconfigIncludesAreBoundedInAll) {
  // Each file down to the fifth level includes eight files one level
  // deeper: never deeper than 5, but 8^5 files in all.
  const auto reader = [](const std::string& path, std::string& text, std::string&) {
    // Names of five or more characters include nothing. Shorter names include eight files whose
    // names are one letter longer: "a" includes "aa" to "ah", each of those includes eight more,
    // and so on. That makes thousands of files, so the 256-file bound must trip first.
    const std::string name = path.substr(path.rfind('/') + 1);
    text.clear();
    if (name.size() >= 5) return true;
    for (const char c : std::string("abcdefgh"))
      text += "include " + name + c + "\n";
    return true;
  };
  NodeConfig config;
  std::string error;
  EXPECT_FALSE(ParseFidoconfigText("include a\n", "/c/f", config, error, reader));
  EXPECT_NE(error.find("more than 256 include files"), std::string::npos) << error;
}

TEST(NodeConfigTest, AreasBbs) {
  const std::vector<Case> cases = {
      {"formats",
       "My BBS ! John Sysop\n$/f/sq RU.SQ 2:5020/2\n!/f/jam RU.JAM\n/f/dir RU.DIR\n",
       {"RU.SQ|squish:/f/sq|e||AU|U|", "RU.JAM|jam:/f/jam|e||AU|U|", "RU.DIR|msg:/f/dir|e||AU|U|"}},
      {"comments and options",
       "Origin\n; note\n-SEEN-BY x\n\n$/f/a A\n",
       {"A|squish:/f/a|e||AU|U|"}},
      {"passthrough", "Origin\nP RU.PASS 2:5020/2\n", {}},
      {"no tag", "Origin\n$/f/a\n", {}, "bbs:2: an area line needs a path and a tag"},
      {"empty path", "Origin\n$ A\n", {}, "bbs:2: area A has an empty path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeConfig config;
    std::string error;
    const bool ok = ParseAreasBbsText(c.text, "bbs", config, error);
    if (*c.error != '\0') {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(DescribeAll(config), c.areas);
  }
  NodeConfig config;
  std::string error;
  // In an AREAS.BBS first line, the text before " ! " is taken as the origin, giving "My BBS".
  ASSERT_TRUE(ParseAreasBbsText("My BBS ! John Sysop\n", "bbs", config, error));
  EXPECT_EQ(config.origin, "My BBS");
}

TEST(NodeConfigTest, UnreadableFileNamesIt) {
  const TempDir dir;
  NodeConfig config;
  std::string error;
  EXPECT_FALSE(LoadAreasFile(dir.File("none"), config, error));
  // A missing file reports the system's error text after the path; a directory is refused as not a
  // regular file.
  EXPECT_EQ(error, dir.File("none") + ": No such file or directory");
  EXPECT_FALSE(LoadAreasBbs(dir.path(), config, error));
  EXPECT_EQ(error, dir.path() + ": not a regular file");
}

TEST(NodeConfigTest, Rights) {
  NodeConfig config;
  std::string error;
  ASSERT_TRUE(ParseAreasText("E /e\nG /g read=staff post=staff\nN /n netmail read=all post=users\n",
                             "t", config, error));
  // Areas keep file order, so indexes 0, 1 and 2 are E, G and N.
  const Area& echo = config.areas[0];
  const Area& group = config.areas[1];
  const Area& net = config.areas[2];
  const std::vector<std::string> none;
  const std::vector<std::string> staff = {"staff"};
  // An empty user name stands for an anonymous reader: the echo default lets anyone read, but only
  // a named user may post.
  EXPECT_TRUE(MayRead(echo, "", none));
  EXPECT_FALSE(MayPost(echo, "", none));
  EXPECT_TRUE(MayPost(echo, "joe", none));
  // With read=staff, a named user without the group is refused just like an anonymous one.
  EXPECT_FALSE(MayRead(group, "", none));
  EXPECT_FALSE(MayRead(group, "joe", none));
  EXPECT_TRUE(MayRead(group, "joe", staff));
  EXPECT_FALSE(MayPost(group, "joe", none));
  EXPECT_TRUE(MayPost(group, "joe", staff));
  // Netmail with read=all still refuses an anonymous reader, matching the "netmail never
  // anonymous" case in which read=all yields only "U".
  EXPECT_FALSE(MayRead(net, "", none));
  EXPECT_TRUE(MayRead(net, "joe", none));
  EXPECT_TRUE(MayPost(net, "joe", none));
  // The lookup ignores case: "n" finds the area tagged "N", just as the "twice" case rejects "a"
  // after "A".
  EXPECT_EQ(FindArea(config, "n"), &net);
  EXPECT_EQ(FindArea(config, "x"), nullptr);
}

}  // namespace
}  // namespace quib::cli
