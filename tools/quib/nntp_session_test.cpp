/*
 * Tests NntpSession by feeding it command lines one at a time and collecting its answers into one
 * string through a Writer. Each test builds a SessionFixture: a temporary message base in one tool
 * format, served as the groups test, net and ro, with a stub post function that records each
 * request. Most command cases are a table of lines plus substrings that must be present in or
 * absent from the answers, and that table runs over every served format. Separate tests cover POST
 * parsing and refusals, a base changed by another program while a session is open, overlong lines,
 * and wildmat matching.
 */
#include "tools/quib/nntp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/tool_bases.h"
#include "tools/quib/users.h"

namespace quib::cli {
namespace {

using testing::TempDir;
using testing::ToolFormat;

// A server configuration over one base of the tool messages (three: a
// CP866 netmail, a UTF-8 echomail with origin and SEEN-BY, a plain
// netmail) as area TEST, a netmail area NET over the same base and an area
// RO in which nobody may post.
class SessionFixture {
 public:
  // Writes the format's base into the temporary directory. ok records whether that worked, and
  // every test asserts it before running a session.
  explicit SessionFixture(const ToolFormat& format) {
    basePath = dir.File(format.baseName);
    ok = format.write(basePath);
    baseName = std::string(format.word) + basePath;
    auto config = std::make_shared<ServerConfig>();
    Area test{"TEST", baseName, "The test area", AreaKind::kEcho, "", {}, {}};
    // TEST may be read by anonymous clients and by users, and posted to only by users.
    test.read.anonymous = true;
    test.read.users = true;
    test.post.users = true;
    // NET copies TEST, so it shares its base and rights, then loses anonymous reading. This is why
    // GROUP net gives 411 before login and "211 3 1 3 net" after it.
    Area net = test;
    net.tag = "NET";
    net.kind = AreaKind::kNetmail;
    net.read.anonymous = false;
    // RO copies TEST and clears its post rights to their defaults. The "group without post rights"
    // refusal relies on this.
    Area readOnly = test;
    readOnly.tag = "RO";
    readOnly.post = {};
    config->node.areas = {test, net, readOnly};
    config->node.address = "2:5020/1042";
    // The password is stored hashed, and the tests log in with the plain "secret".
    config->users.push_back({"alice", HashPassword("secret"), {}});
    config->groups = std::make_unique<GroupSet>(config->node, nullptr);
    // A limit of 4096 bytes lets the ordinary posts through, while the two 3000-byte lines of the
    // "over the size limit" case pass it.
    config->maxArticle = 4096;
    // This load time lies after the time in "NEWGROUPS 20000101 000000", so test is listed as a
    // new group.
    config->loadedAt = 1700000000;
    this->config = config;
    // The lambda captures this. The fixture must therefore stay in place for as long as any
    // session built from environment runs, because a copied or moved fixture would still hand out
    // the old fixture's config.
    environment.config = [this] { return this->config; };
    // The stub never writes to the base. It records the area tag and request, and always answers
    // number 4 with msgId "2:5020/1042 5f000001". The session reports that as
    // "<5f000001@2:5020/1042>" in its 240 line.
    environment.post = [this](const NodeConfig&, const Area& area, const PostRequest& request) {
      posted.push_back({area.tag, request});
      PostResult result;
      result.number = 4;
      result.msgId = "2:5020/1042 5f000001";
      return result;
    };
    // A no-op delay keeps the three-failure case from waiting.
    environment.authFailureDelay = [] {};
  }

  // The session's answers to lines, in one string.
  std::string Run(const std::vector<std::string>& lines) {
    // Each Run builds a new session, so login and the selected group do not carry over from one
    // Run to the next. No TLS is offered and tlsConfigured stays false, so AUTHINFO works over
    // this plain connection.
    NntpSession session(environment, "test", false, false);
    std::string out;
    // The writer always returns true, so the session never sees the client as gone.
    const Writer writer = [&out](std::string_view bytes) {
      out.append(bytes);
      return true;
    };
    for (const std::string& line : lines) {
      // Stopping at kClose means lines after QUIT or the third failed password are never handled.
      // The cases check this through the missing or single "111 " answer.
      if (session.HandleLine(line, writer) == NntpSession::Next::kClose) break;
    }
    return out;
  }

  TempDir dir;
  std::string basePath;
  std::string baseName;
  bool ok = false;
  std::shared_ptr<const ServerConfig> config;
  SessionEnvironment environment;
  std::vector<std::pair<std::string, PostRequest>> posted;
};

// The formats a server serves in these tests.
std::vector<ToolFormat> ServedFormats() {
  // Every tool format except packet is served.
  std::vector<ToolFormat> formats;
  for (const ToolFormat& format : testing::ToolFormats()) {
    if (std::string_view(format.name) != "packet") formats.push_back(format);
  }
  return formats;
}

// Checks are substring searches over all answers together, so order and position are not tested.
struct Case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> present;  // each must be in the answers
  std::vector<std::string> absent;   // none may be
};

// Some expectations follow from session state. GROUP test makes article 1 current, so LAST gives
// 422 and three NEXTs give 2, 3 and then 421. An ARTICLE by message-id with no group selected
// reports number 0.
const Case kCases[] = {
    {"greeting commands before MODE READER work",
     {"LIST", "MODE READER"},
     {"215 ", "test 3 1 y\r\n", "ro 3 1 y\r\n", "201 "},
     {"net "}},
    {"group and its counts", {"GROUP test"}, {"211 3 1 3 test\r\n"}, {}},
    {"group names are lower case tags", {"GROUP TEST"}, {"411 "}, {"211 "}},
    {"a path is an unknown group", {"GROUP ../test", "GROUP /etc"}, {"411 ", "411 "}, {"211"}},
    {"netmail is not served to anonymous users",
     {"GROUP net", "LIST NEWSGROUPS"},
     {"411 ", "test\tThe test area\r\n"},
     {"net\t"}},
    {"article: CP866 text arrives as UTF-8",
     {"GROUP test", "ARTICLE 1"},
     {"220 1 <1a2b3c4d@2:5020/100.5>\r\n", "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?=\r\n",
      "From: \"Ivan Petrov\" <2-5020-100.5@fidonet>\r\n",
      "\r\n\r\nТекст письма\r\n--- test\r\n.\r\n", "Content-Type: text/plain; charset=utf-8\r\n",
      "X-FTN-PID: quib test\r\n", "Date: Fri, 5 Mar 1999 14:02:3", "Newsgroups: test\r\n"},
     {}},
    {"echomail kludges as X-FTN headers",
     {"GROUP test", "HEAD 2"},
     {"221 2 <1a2b3c4e@2:5020/100>\r\n", "X-FTN-Origin: Test BBS \r\n",
      "X-FTN-SEEN-BY: 2:5020/100 2:5020/200 2:5030/1\r\n", "X-FTN-PATH: 2:5020/100\r\n",
      "Date: Sat, 6 Mar 1999 09:15:00 +0300\r\n", "X-FTN-Tearline: test\r\n"},
     {"Grüße"}},
    {"body alone",
     {"GROUP test", "BODY 2"},
     {"222 2 <", "Grüße — ok\r\n--- test\r\n * Origin: Test BBS \r\n.\r\n"},
     {"Subject:"}},
    {"a message without MSGID gets a hash id",
     {"GROUP test", "STAT 3"},
     {"@nomsgid.quib>\r\n"},
     {}},
    {"by message-id",
     {"ARTICLE <1a2b3c4e@2:5020/100>", "STAT <nothing@2:5020/1>"},
     {"220 0 <1a2b3c4e@2:5020/100>", "430 "},
     {}},
    {"numbers without a group", {"ARTICLE 1", "NEXT", "OVER"}, {"412 ", "412 ", "412 "}, {}},
    {"no such number", {"GROUP test", "ARTICLE 99", "ARTICLE x"}, {"423 ", "501 "}, {}},
    {"next and last walk the live numbers",
     {"GROUP test", "LAST", "NEXT", "NEXT", "NEXT"},
     {"422 ", "223 2 <1a2b3c4e@2:5020/100>", "223 3 <", "421 "},
     {}},
    {"overview",
     {"GROUP test", "OVER 1-", "LIST OVERVIEW.FMT"},
     {"224 ", "\r\n1\t=?UTF-8?B?0J/RgNC40LLQtdGC?=\t\"Ivan Petrov\" <2-5020-100.5@fidonet>\t",
      "\r\n2\tUnicode\t", "\r\n3\tPlain\t", "Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\n"},
     {}},
    {"xover of an empty range", {"GROUP test", "XOVER 10-20"}, {"423 "}, {}},
    {"hdr from the overview and from the article",
     {"GROUP test", "HDR Subject 2-3", "XHDR X-FTN-Origin 2", "HDR :lines 3"},
     {"225 ", "2 Unicode\r\n3 Plain\r\n", "221 ", "2 Test BBS \r\n", "3 1\r\n"},
     {}},
    {"listgroup", {"LISTGROUP test 2-3"}, {"211 3 1 3 test list follows\r\n2\r\n3\r\n.\r\n"}, {}},
    {"newnews and newgroups",
     {"NEWNEWS * 19990101 000000 GMT", "NEWNEWS * 19990307 000000", "NEWGROUPS 20000101 000000"},
     {"230 ", "<1a2b3c4d@2:5020/100.5>\r\n", "<1a2b3c4e@2:5020/100>\r\n", "231 ", "test 3 1 y"},
     {}},
    {"unknown and malformed commands",
     {"XYZZY", "", "\x01\xff\xfe", "MODE WRITER", "LIST NOPE"},
     {"500 ", "501 ", "503 "},
     {}},
    {"posting needs a user", {"POST"}, {"480 "}, {"340 "}},
    {"password without user, wrong password, no hint",
     {"AUTHINFO PASS secret", "AUTHINFO USER alice", "AUTHINFO PASS wrong", "AUTHINFO USER bob",
      "AUTHINFO PASS secret"},
     {"482 ", "381 ", "481 authentication failed\r\n"},
     {"281 "}},
    {"three failures close the connection",
     {"AUTHINFO USER alice", "AUTHINFO PASS a", "AUTHINFO USER alice", "AUTHINFO PASS b",
      "AUTHINFO USER alice", "AUTHINFO PASS c", "DATE"},
     {"481 "},
     {"111 "}},
    {"a user sees netmail",
     {"AUTHINFO USER alice", "AUTHINFO PASS secret", "GROUP net"},
     {"281 ", "211 3 1 3 net"},
     {}},
    {"date, help, capabilities, quit",
     {"DATE", "HELP", "CAPABILITIES", "QUIT", "DATE"},
     {"111 2", "100 ", "101 ", "VERSION 2\r\n", "READER\r\n", "AUTHINFO USER\r\n", "205 "},
     {}},
    {"dot-stuffing is not needed for these bodies",
     {"GROUP test", "BODY 3"},
     {"222 3 ", "Just text\r\n.\r\n"},
     {}},
};

// A fresh fixture per case and format keeps base changes and recorded posts from leaking between
// cases.
TEST(NntpSession, CommandTableOverEveryFormat) {
  for (const ToolFormat& format : ServedFormats()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.what);
      SessionFixture fixture(format);
      ASSERT_TRUE(fixture.ok);
      const std::string out = fixture.Run(c.lines);
      for (const std::string& text : c.present)
        EXPECT_NE(out.find(text), std::string::npos) << text << "\nin:\n" << out;
      for (const std::string& text : c.absent)
        EXPECT_EQ(out.find(text), std::string::npos) << text << "\nin:\n" << out;
    }
  }
}

// The lines of a POST exchange after logging in.
std::vector<std::string> Posting(const std::vector<std::string>& article) {
  // Logs in as alice first, since POST needs a user. The closing "." is appended after the article
  // lines.
  std::vector<std::string> lines = {"AUTHINFO USER alice", "AUTHINFO PASS secret", "POST"};
  lines.insert(lines.end(), article.begin(), article.end());
  lines.emplace_back(".");
  return lines;
}

// Checks that POST decodes the encoded-word Subject and the ISO-8859-1 body into UTF-8, takes the
// name from From, and removes one leading dot from a stuffed line.
TEST(NntpSession, PostTakesNameSubjectReplyAndCharset) {
  SessionFixture fixture(ServedFormats().front());
  ASSERT_TRUE(fixture.ok);
  const std::string out = fixture.Run(Posting({
      "From: Alice Liddell <alice@example.org>",
      "Newsgroups: test",
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= again",
      "References: <x@y> <1a2b3c4e@2:5020/100>",
      "Content-Type: text/plain; charset=ISO-8859-1",
      "Content-Transfer-Encoding: 8bit",
      "",
      "K\xE4se",
      "..a dotted line",
  }));
  EXPECT_NE(out.find("340 "), std::string::npos) << out;
  EXPECT_NE(out.find("240 article received <5f000001@2:5020/1042>"), std::string::npos) << out;
  // The last References id is message 2 of the base, so the reply points at number 2. The expected
  // toName "Anna" comes from that message.
  ASSERT_EQ(fixture.posted.size(), 1U);
  const auto& [tag, request] = fixture.posted.front();
  EXPECT_EQ(tag, "TEST");
  EXPECT_EQ(request.fromName, "Alice Liddell");
  EXPECT_EQ(request.subject, "Grüße again");
  EXPECT_EQ(request.replyNumber, 2);
  EXPECT_EQ(request.toName, "Anna");
  // Body lines come back joined with "\n". "..a dotted line" loses one dot.
  EXPECT_EQ(request.text, "Käse\n.a dotted line\n");
}

// The referenced id matches no message, so replyNumber stays 0. replyMsgId is rebuilt from the
// id's two parts with the address first and "%20" decoded to a space: "<abc%20def@2:5020/9.1>"
// becomes "2:5020/9.1 abc def".
TEST(NntpSession, ReplyToAMessageNotInTheAreaKeepsItsMsgid) {
  SessionFixture fixture(ServedFormats().front());
  ASSERT_TRUE(fixture.ok);
  fixture.Run(Posting({"From: a@b", "Newsgroups: test", "Subject: s",
                       "References: <abc%20def@2:5020/9.1>", "", "text"}));
  ASSERT_EQ(fixture.posted.size(), 1U);
  EXPECT_EQ(fixture.posted.front().second.replyNumber, 0);
  EXPECT_EQ(fixture.posted.front().second.replyMsgId, "2:5020/9.1 abc def");
}

TEST(NntpSession, PostRefusals) {
  const struct {
    const char* what;
    std::vector<std::string> article;
  } kRefused[] = {
      {"two groups", {"From: a@b", "Newsgroups: test,ro", "Subject: s", "", "x"}},
      {"no group", {"From: a@b", "Subject: s", "", "x"}},
      {"unknown group", {"From: a@b", "Newsgroups: ../test", "Subject: s", "", "x"}},
      {"group without post rights", {"From: a@b", "Newsgroups: ro", "Subject: s", "", "x"}},
      {"multipart",
       {"From: a@b", "Newsgroups: test", "Subject: s", "Content-Type: multipart/mixed; boundary=x",
        "", "--x", "x", "--x--"}},
      {"html", {"From: a@b", "Newsgroups: test", "Subject: s", "Content-Type: text/html", "", "x"}},
      {"unknown charset",
       {"From: a@b", "Newsgroups: test", "Subject: s",
        "Content-Type: text/plain; charset=no-such-charset", "", "x"}},
      {"over the size limit",
       {"From: a@b", "Newsgroups: test", "Subject: s", "", std::string(3000, 'x'),
        std::string(3000, 'y')}},
  };
  // Every refusal must answer 441 without calling the post function. In the last case, 6000 body
  // bytes exceed the 4096 limit.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    SessionFixture fixture(ServedFormats().front());
    ASSERT_TRUE(fixture.ok);
    const std::string out = fixture.Run(Posting(c.article));
    EXPECT_NE(out.find("441 "), std::string::npos) << out;
    EXPECT_TRUE(fixture.posted.empty());
    // The session goes on after the refusal.
    EXPECT_NE(fixture.Run({"DATE"}).find("111 "), std::string::npos);
  }
}

// Opens the base directly while the session holds its selected group. A message is appended and
// message 1 is deleted, then the second GROUP must report the new counts.
TEST(NntpSession, GroupNoticesMessagesThatAnotherProgramAdds) {
  for (const ToolFormat& format : ServedFormats()) {
    SCOPED_TRACE(format.name);
    SessionFixture fixture(format);
    ASSERT_TRUE(fixture.ok);
    NntpSession session(fixture.environment, "test", false, false);
    std::string out;
    const Writer writer = [&out](std::string_view bytes) {
      out.append(bytes);
      return true;
    };
    session.HandleLine("GROUP test", writer);
    EXPECT_NE(out.find("211 3 1 3 test"), std::string::npos) << out;
    {
      // The base handle lives only inside this block, so it is gone before the session looks
      // again.
      std::unique_ptr<MsgBase> base = OpenBase(fixture.baseName, kDenyAll);
      ASSERT_NE(base, nullptr);
      MsgRecord record;
      testing::FillToolMessage(3, record);
      record.subject = "Added";
      ASSERT_EQ(base->AppendMsg(&record), kStatusOk);
      ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
    }
    out.clear();
    session.HandleLine("GROUP test", writer);
    session.HandleLine("XOVER 1-", writer);
    // Squish numbers are positions: they close the gap of a deleted message.
    const bool positions = std::string_view(format.name) == "squish";
    EXPECT_NE(out.find(positions ? "211 3 1 3 test" : "211 3 2 4 test"), std::string::npos) << out;
    EXPECT_NE(out.find(positions ? "\r\n3\tAdded\t" : "\r\n4\tAdded\t"), std::string::npos) << out;
    // The encoded Subject of deleted message 1 must not reappear in the overview.
    EXPECT_EQ(out.find("0J/RgNC40LLQtdGC"), std::string::npos) << out;
  }
}

TEST(NntpSession, OverlongLines) {
  SessionFixture fixture(ServedFormats().front());
  ASSERT_TRUE(fixture.ok);
  NntpSession session(fixture.environment, "test", false, false);
  std::string out;
  const Writer writer = [&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  };
  // The overlong line is answered with 501, and the session keeps the connection.
  EXPECT_EQ(session.HandleOverlongLine(writer), NntpSession::Next::kContinue);
  EXPECT_EQ(out, "501 line too long\r\n");
}

TEST(Wildmat, Patterns) {
  const struct {
    const char* wildmat;
    const char* text;
    bool matches;
  } kCases[] = {
      {"*", "ru.test", true},         {"ru.*", "ru.test", true},
      {"ru.*", "fido.ru", false},     {"*,!ru.*", "ru.test", false},
      {"*,!ru.*", "fido.test", true}, {"r?.test", "ru.test", true},
      {"*test", "ru.test", true},     {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},     {"!*", "x", false},
  };
  // For "*,!ru.*" against "ru.test", "*" matches first, then "!ru.*" also matches and, being last,
  // decides false. "!*" alone matches nothing positively, so "x" gives false.
  for (const auto& c : kCases) {
    EXPECT_EQ(WildmatMatches(c.wildmat, c.text), c.matches) << c.wildmat << " " << c.text;
  }
}

}  // namespace
}  // namespace quib::cli
