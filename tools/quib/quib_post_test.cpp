// quib post run as a program: a message posted into an area of every
// format that keeps areas is read back through the library and through
// another program's library (smapi-list, a black box) with its kludges,
// tear and origin lines, local and unsent; each option of the command; a
// base that another program holds locked; the tosser's echo-toss log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"
#include "tools/common/exit_codes.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::RunQuib;
using testing::TempDir;
using testing::ToolFormat;
using testing::WriteFile;

// "Привет, мир" in UTF-8 and in CP866.
constexpr std::string_view kCyrillicUtf8 =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";
// The body the post should store: the UTF-8 text of the message file turned into the area's CP866
// code page; it is compared byte for byte with what is read back.
constexpr std::string_view kCyrillicCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";

// One row per base format; the parameterized tests run once for each row of kFormats.
struct Format {
  const char* word;       // quib's format word
  const char* smapiType;  // smapi-list's TYPE
  char typeChar;          // the library's type character
  // False for the message-directory format, where the test skips the reply-link checks and still
  // compares text and MSGID.
  bool linksInRecord;     // a read gives the stored reply links in the record
};

// The typeChar of each row is put in front of the base path when ReadBack opens the base.
constexpr Format kFormats[] = {
    {"msg:", "msg", '#', false},
    {"jam:", "jam", 'J', true},
    {"squish:", "squish", 'S', true},
};

// The kludge value of record that starts with keyword, or empty.
std::string Kludge(const MsgRecord& record, std::string_view keyword) {
  // The first kludge whose value starts with keyword wins and null entries are skipped; for a
  // value "CHRS: CP866 2" and keyword "CHRS: " the result is "CP866 2".
  for (const KludgePair* pair : *record.kludges) {
    if (pair != nullptr && pair->value().starts_with(keyword)) {
      return std::string(pair->value().substr(keyword.size()));
    }
  }
  // Empty both when no kludge matches and when the matching kludge has nothing after the keyword,
  // so callers cannot tell these apart.
  return {};
}

// Opens the base read-only while denying writers, reports its message count if asked, and reads
// message n; the base is closed when the function returns, so the record outlives it.
std::unique_ptr<MsgRecord> ReadBack(char typeChar, const std::string& path, std::int32_t n,
                                    std::int32_t* count = nullptr) {
  std::unique_ptr<MsgBase> base =
      OpenBase(std::string(1, typeChar) + path, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) return nullptr;
  // Set before the n check, so a call with n of 0 still gives the count; the tests use that to
  // prove nothing was added.
  if (count != nullptr) *count = base->count;
  auto record = std::make_unique<MsgRecord>();
  // n of 0 means count only and returns null, as does a failed read; a failed open also leaves
  // count untouched.
  if (n == 0 || base->ReadMsg(record.get(), n) != kStatusOk) return nullptr;
  return record;
}

// Each test starts from a base of three tool messages, so the first post becomes message 4.
class QuibPostTest : public ::testing::TestWithParam<Format> {
 protected:
  // The message file is UTF-8 with LF line ends, and the area line asks for CP866, so every post
  // here goes through a code-page conversion.
  void SetUp() override {
    ASSERT_TRUE(testing::WriteToolMessages(GetParam().typeChar, base_));
    ASSERT_TRUE(WriteFile(dir_.File("text"), std::string(kCyrillicUtf8) + "\nsecond line\n"));
    ASSERT_TRUE(WriteFile(dir_.File("areas"),
                          "@address 2:5020/1.4\n@origin \"My node\"\n@echotosslog " +
                              dir_.File("echotoss.log") + "\n@serialfile " + dir_.File("serial") +
                              "\nRU.TEST " + GetParam().word + base_ + " charset=CP866\n"));
  }

  // The extra options go after the fixed ones, so a test adds only the recipient, subject, reply
  // or dry-run it needs.
  ProgramResult Post(std::vector<std::string> extra) {
    std::vector<std::string> args = {"post",   "RU.TEST", "--areas", dir_.File("areas"),
                                     "--from", "Ivan",    "--file",  dir_.File("text")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunQuib(args);
  }

  TempDir dir_;
  // Declared after dir_ so that dir_ exists when this initializer calls dir_.File.
  std::string base_ = dir_.File("area");
};

TEST_P(QuibPostTest, ReplyInTheAreasCodePageReadsBackEverywhere) {
  // Read before posting, so its reply list shows the state before quib links the answer.
  const std::unique_ptr<MsgRecord> original = ReadBack(GetParam().typeChar, base_, 2);
  ASSERT_NE(original, nullptr);
  ASSERT_TRUE(original->hadMsgId);
  // Replies to message 2 of the tool base.
  const ProgramResult r = Post({"--to", "Petr", "--subject", "Re: test", "--reply", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 is a starts-with test; the serial that follows the address varies.
  EXPECT_EQ(r.out.rfind("posted 4 to RU.TEST (2:5020/1.4 ", 0), 0U) << r.out;

  std::int32_t count = 0;
  const std::unique_ptr<MsgRecord> posted = ReadBack(GetParam().typeChar, base_, 4, &count);
  ASSERT_NE(posted, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(posted->fromName.view(), "Ivan");
  EXPECT_EQ(posted->toName.view(), "Petr");
  EXPECT_EQ(posted->subject.view(), "Re: test");
  // The address plus a space is 11 bytes; a total of 19 leaves 8 characters for the serial.
  EXPECT_EQ(posted->msgId.view().substr(0, 11), "2:5020/1.4 ");
  EXPECT_EQ(posted->msgId.size(), 19U);
  EXPECT_EQ(posted->replyId.view(), original->msgId.view());
  EXPECT_EQ(posted->pid.view(), "quib 0.2");
  EXPECT_EQ(Kludge(*posted, "CHRS: "), "CP866 2");
  EXPECT_FALSE(Kludge(*posted, "TZUTC: ").empty());
  EXPECT_EQ(posted->tearLine.view(), "quib 0.2");
  // The stored origin keeps the space before the address, which smapi-list later shows as
  // "(2:5020/1.4)".
  EXPECT_EQ(posted->origin.view(), "My node ");
  // Each LF of the file becomes CR, and the Cyrillic line is stored in CP866.
  EXPECT_EQ(posted->text->view(), std::string(kCyrillicCp866) + "\rsecond line\r");
  EXPECT_TRUE(TestAttr(*posted, kAttrLocal));
  EXPECT_FALSE(TestAttr(*posted, kAttrSent));
  EXPECT_FALSE(TestAttr(*posted, kAttrPrivate));
  // Posting into an echo area names its tag in the echo-toss log.
  EXPECT_EQ(testing::ReadFile(dir_.File("echotoss.log")), "RU.TEST\n");
  // The reply links, as the format stores them: JAM and message-directory
  // numbers (the tool bases count from 1), Squish unique numbers.
  const std::unique_ptr<MsgRecord> answered = ReadBack(GetParam().typeChar, base_, 2);
  ASSERT_NE(answered, nullptr);
  if (GetParam().linksInRecord) {
    // Squish records carry a nonzero unique number and store links by it; otherwise the message
    // number is the link, so a JAM original with uniqueId 0 gives 2.
    const auto stored = [](const MsgRecord& r, std::uint32_t n) {
      return r.uniqueId != 0 ? r.uniqueId : n;
    };
    // original was read before the post, so it had no reply link yet.
    EXPECT_EQ(original->replies[0], 0U);
    EXPECT_EQ(posted->replyTo, stored(*original, 2));
    EXPECT_EQ(answered->replies[0], stored(*posted, 4));
  }
  // Linking the reply changes only the links: the answered message keeps its text and MSGID.
  EXPECT_EQ(answered->text->view(), original->text->view());
  EXPECT_EQ(answered->msgId.view(), original->msgId.view());

  // Everything below needs smapi-list and is skipped without it.
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  const ProgramResult theirs =
      RunProgram(testing::SmapiProgram("smapi-list"), {GetParam().smapiType, base_});
  ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
  // The listing block of message 4, taken from its last MSGN header to the end of the output.
  const std::string block = theirs.out.substr(theirs.out.rfind("\nMSGN: 4\n"));
  // smapi-list shows kludges with their ^A prefix, the tear line in the body, the origin with its
  // address and the reply link as a number.
  for (const std::string& expected :
       {"CTRL: ^AMSGID: " + std::string(posted->msgId.view()),
        "CTRL: ^AREPLY: " + std::string(original->msgId.view()), std::string("CTRL: ^APID: quib"),
        std::string("CTRL: ^ACHRS: CP866 2"), std::string("\n--- quib 0.2\n"),
        std::string("ORIGIN: My node (2:5020/1.4)"), std::string("SUBJECT: Re: test"),
        "\nREPLYTO: " + std::to_string(original->uniqueId != 0 ? original->uniqueId : 2) + "\n"}) {
    EXPECT_NE(block.find(expected), std::string::npos) << expected << "\n" << block;
  }
  // The attribute word follows "ATTR: 0x" as eight hex digits; attr + 8 skips exactly that prefix.
  const std::size_t attr = block.find("ATTR: 0x");
  ASSERT_NE(attr, std::string::npos) << block;
  const unsigned long bits = std::stoul(block.substr(attr + 8, 8), nullptr, 16);
  EXPECT_NE(bits & kAttrLocal, 0U) << block;
  EXPECT_EQ(bits & kAttrSent, 0U) << block;
}

// A serial file ahead of the clock (posts faster than one a second) makes
// each serial one above the last, whatever the time.
TEST_P(QuibPostTest, EachPostGetsANewSerialAndTheLogListsTheTagOnce) {
  // Starting at 4000000000, the two posts must get 4000000001 and 4000000002, and the file then
  // holds the last one.
  ASSERT_TRUE(WriteFile(dir_.File("serial"), "4000000000\n"));
  ASSERT_EQ(Post({"--subject", "one"}).exitCode, 0);
  ASSERT_EQ(Post({"--subject", "two"}).exitCode, 0);
  const std::unique_ptr<MsgRecord> one = ReadBack(GetParam().typeChar, base_, 4);
  const std::unique_ptr<MsgRecord> two = ReadBack(GetParam().typeChar, base_, 5);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // substr(11) skips "2:5020/1.4 ", leaving the hex serial.
  const unsigned long first = std::stoul(std::string(one->msgId.view().substr(11)), nullptr, 16);
  const unsigned long second = std::stoul(std::string(two->msgId.view().substr(11)), nullptr, 16);
  EXPECT_EQ(first, 4000000001UL);
  EXPECT_EQ(second, 4000000002UL);
  EXPECT_EQ(testing::ReadFile(dir_.File("serial")), "4000000002\n");
  // Two posts into the same area still leave the tag only once in the log.
  EXPECT_EQ(testing::ReadFile(dir_.File("echotoss.log")), "RU.TEST\n");
}

TEST_P(QuibPostTest, DryRunShowsTheMessageAndWritesNothing) {
  const ProgramResult r = Post({"--subject", "dry", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The dry run prints the message as it would be numbered, with its kludges, tear and origin
  // lines, while the body stays in UTF-8.
  for (const char* expected :
       {"Message:  4 of 4\n", "Subject:  dry\n", "Charset:  CP866\n", "@MSGID: 2:5020/1.4 ",
        "@CHRS: CP866 2\n", "--- quib 0.2\n", " * Origin: My node (2:5020/1.4)\n"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  EXPECT_NE(r.out.find(kCyrillicUtf8), std::string::npos) << r.out;
  std::int32_t count = 0;
  // Count only: still 3 messages, and neither the serial file nor the echo-toss log was created.
  ReadBack(GetParam().typeChar, base_, 0, &count);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(testing::PathExists(dir_.File("serial")));
  EXPECT_FALSE(testing::PathExists(dir_.File("echotoss.log")));
}

// Each instance is named by its format word without the trailing colon, so "jam:" gives "jam".
INSTANTIATE_TEST_SUITE_P(Formats, QuibPostTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) {
                           std::string name(info.param.word);
                           name.pop_back();
                           return name;
                         });

// The options of quib post, one case each, into a JAM base of the tool
// messages without a configuration.
TEST(QuibPostOptionsTest, EachOption) {
  struct Case {
    const char* name;
    // These come after "post jam:BASE --from Ivan --file TEXT".
    std::vector<std::string> args;  // behind "post BASE --from Ivan"
    int exitCode;
    // Selects which part of message 4 is compared, or "error" to search stderr and check that no
    // message was added.
    std::string field;  // "to", "subject", "chrs", "text", "origin", "from-address", "error"
    std::string expected;
  };
  // Two of these make a 100-byte subject, which must be cut to 71.
  const std::string longName(50, 'x');
  // The 34 'a' plus a two-byte UTF-8 letter is 36 bytes; cutting at 35 would split the letter, so
  // it is dropped and 34 bytes remain. With CP437 each of the nine Cyrillic letters becomes '?',
  // and the CRLF text with no final line end comes back as CR-ended lines.
  const std::vector<Case> cases = {
      {"to", {"--address", "2:5020/1", "--subject", "s", "--to", "Petr"}, 0, "to", "Petr"},
      {"default to", {"--address", "2:5020/1", "--subject", "s"}, 0, "to", "All"},
      {"subject cut to 71 bytes",
       {"--address", "2:5020/1", "--subject", longName + longName},
       0,
       "subject",
       std::string(71, 'x')},
      {"from cut to 35 bytes on a character boundary",
       {"--address", "2:5020/1", "--subject", "s", "--charset", "UTF-8", "--to",
        std::string(34, 'a') + "\xD0\x9F"},
       0,
       "to",
       std::string(34, 'a')},
      {"charset UTF-8",
       {"--address", "2:5020/1", "--subject", "s", "--charset", "utf8"},
       0,
       "chrs",
       "UTF-8 4"},
      {"charset by default: the CHRS of the area's last messages",
       {"--address", "2:5020/1", "--subject", "s"},
       0,
       "chrs",
       "UTF-8 4"},
      {"a character the code page lacks",
       {"--address", "2:5020/1", "--subject", "s", "--charset", "CP437"},
       0,
       "text",
       "??????, ???\rsecond line\r"},
      {"origin",
       {"--address", "2:5020/1", "--subject", "s", "--origin", "Far away"},
       0,
       "origin",
       "Far away "},
      {"address with point",
       {"--address", "2:5020/1.7", "--subject", "s"},
       0,
       "from-address",
       "2:5020/1.7"},
      {"no address", {"--subject", "s"}, kip::kExUsage, "error", "--address is needed"},
      {"bad address",
       {"--address", "5020/1", "--subject", "s"},
       kip::kExUsage,
       "error",
       "not a node address"},
      {"bad charset",
       {"--address", "2:5020/1", "--subject", "s", "--charset", "X"},
       kip::kExUsage,
       "error",
       "unknown charset 'X'"},
      {"reply to no message",
       {"--address", "2:5020/1", "--subject", "s", "--reply", "9"},
       kip::kExDataErr,
       "error",
       "no message 9 to reply to"},
      {"no subject", {"--address", "2:5020/1"}, kip::kExUsage, "error", "--subject is required"},
  };
  // Each case gets its own directory and a fresh three-message JAM base, so the post is always
  // message 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.File("area");
    ASSERT_TRUE(testing::WriteToolMessages('J', base));
    ASSERT_TRUE(WriteFile(dir.File("text"), std::string(kCyrillicUtf8) + "\r\nsecond line"));
    ::setenv("QUIB_SERIAL_FILE", dir.File("serial").c_str(), 1);
    std::vector<std::string> args = {"post", "jam:" + base, "--from",
                                     "Ivan", "--file",      dir.File("text")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunQuib(args);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.field == "error") {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
      std::int32_t count = 0;
      // A failed option must leave the base at its three messages.
      ReadBack('J', base, 0, &count);
      EXPECT_EQ(count, 3);
      continue;
    }
    const std::unique_ptr<MsgRecord> posted = ReadBack('J', base, 4);
    ASSERT_NE(posted, nullptr);
    std::string actual;
    if (c.field == "to") actual = posted->toName.view();
    if (c.field == "subject") actual = posted->subject.view();
    if (c.field == "chrs") actual = Kludge(*posted, "CHRS: ");
    if (c.field == "text") actual = posted->text->view();
    if (c.field == "origin") actual = posted->origin.view();
    // Only the address prefix of the MSGID is compared, so "2:5020/1.7" checks that the point was
    // kept.
    if (c.field == "from-address") actual = posted->msgId.view().substr(0, c.expected.size());
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(QuibPostOptionsTest, StandardInputAndAreaTagOfABaseNamedAlone) {
  TempDir dir;
  const std::string base = dir.File("ru.chainik");
  ASSERT_TRUE(testing::WriteToolMessages('#', base));
  // In the shell script $1 is the quib binary and $2 the directory; "sh" fills $0. The body comes
  // from standard input since no --file is given.
  const ProgramResult r =
      RunProgram("/bin/sh", {"-c",
                             "printf 'from stdin\\n' | QUIB_SERIAL_FILE=\"$2/serial\" \"$1\" post "
                             "\"msg:$2/ru.chainik\" --address 2:5020/1 --from Ivan --subject s",
                             "sh", testing::QuibBinary(), dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With no areas file the tag comes from the base file name in upper case: ru.chainik gives
  // RU.CHAINIK.
  EXPECT_EQ(r.out.rfind("posted 4 to RU.CHAINIK (2:5020/1 ", 0), 0U) << r.out;
  const std::unique_ptr<MsgRecord> posted = ReadBack('#', base, 4);
  ASSERT_NE(posted, nullptr);
  // The single LF-ended line is stored ending in CR.
  EXPECT_EQ(posted->text->view(), "from stdin\r");
}

TEST(QuibPostOptionsTest, NetmailHasItsAddressesAndNoOrigin) {
  TempDir dir;
  const std::string base = dir.File("netmail");
  ASSERT_TRUE(testing::WriteToolMessages('S', base));
  ASSERT_TRUE(WriteFile(dir.File("areas"), "@address 2:5020/1\n@serialfile " + dir.File("serial") +
                                               "\nNETMAIL squish:" + base + " netmail\n"));
  ASSERT_TRUE(WriteFile(dir.File("text"), "hello\n"));
  const std::vector<std::string> args = {"post",   "netmail",        "--areas",   dir.File("areas"),
                                         "--from", "Ivan",           "--to",      "Petr",
                                         "--file", dir.File("text"), "--subject", "private"};
  // A netmail post without --to-address is refused as a usage error.
  ProgramResult r = RunQuib(args);
  EXPECT_EQ(r.exitCode, kip::kExUsage);
  EXPECT_NE(r.err.find("needs the destination address"), std::string::npos) << r.err;
  std::vector<std::string> addressed = args;
  addressed.insert(addressed.end(), {"--to-address", "2:463/5.1"});
  r = RunQuib(addressed);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::unique_ptr<MsgRecord> posted = ReadBack('S', base, 4);
  ASSERT_NE(posted, nullptr);
  // INTL holds destination then origin without points; the point of 2:463/5.1 goes to destPoint.
  EXPECT_EQ(posted->intl.view(), "2:463/5 2:5020/1");
  EXPECT_EQ(posted->destPoint, 1);
  // Netmail gets no origin, tear line or area kludge, and stays local and not private.
  EXPECT_TRUE(posted->origin.empty());
  EXPECT_TRUE(posted->tearLine.empty());
  EXPECT_TRUE(posted->area.empty());
  EXPECT_TRUE(TestAttr(*posted, kAttrLocal));
  EXPECT_FALSE(TestAttr(*posted, kAttrPrivate));
}

TEST(QuibPostOptionsTest, UnknownAreaAndMissingBase) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("areas"), "@address 2:5020/1\nA jam:" + dir.File("none") + "\n"));
  ASSERT_TRUE(WriteFile(dir.File("text"), "x\n"));
  ::setenv("QUIB_SERIAL_FILE", dir.File("serial").c_str(), 1);
  // B matches no area line and is a usage error.
  ProgramResult r = RunQuib({"post", "B", "--areas", dir.File("areas"), "--from", "I", "--subject",
                             "s", "--file", dir.File("text")});
  EXPECT_EQ(r.exitCode, kip::kExUsage);
  EXPECT_EQ(r.err, "quib: B: no such area in the configuration\n");
  // "a" finds area A, but its JAM base does not exist; quib fails without creating it.
  r = RunQuib({"post", "a", "--areas", dir.File("areas"), "--from", "I", "--subject", "s", "--file",
               dir.File("text")});
  EXPECT_EQ(r.exitCode, kip::kExNoInput);
  EXPECT_FALSE(testing::PathExists(dir.File("none.jhr")));
  // A missing areas file is a no-input error as well.
  r = RunQuib({"post", "a", "--areas", dir.File("missing"), "--from", "I", "--subject", "s"});
  EXPECT_EQ(r.exitCode, kip::kExNoInput);
  // An area line with a tag and no base is a data error naming the file and line.
  ASSERT_TRUE(WriteFile(dir.File("bad"), "A\n"));
  r = RunQuib({"post", "a", "--areas", dir.File("bad"), "--from", "I", "--subject", "s"});
  EXPECT_EQ(r.exitCode, kip::kExDataErr);
  EXPECT_EQ(r.err, "quib: configuration: " + dir.File("bad") + ":1: area A has no base\n");
}

// Another program changing the base holds the lock on byte 0 of the .jhr
// (a forked child here): quib post waits for it, then gives up with 75 and
// adds nothing.
TEST(QuibPostOptionsTest, LockedBaseWaitsThenTempFail) {
  TempDir dir;
  const std::string base = dir.File("area");
  ASSERT_TRUE(testing::WriteToolMessages('J', base));
  ASSERT_TRUE(WriteFile(dir.File("text"), "x\n"));
  ::setenv("QUIB_SERIAL_FILE", dir.File("serial").c_str(), 1);
  // Holds the lock on the .jhr while quib runs; held() confirms it was taken before quib starts.
  testing::LockHolder holder(base + ".jhr");
  ASSERT_TRUE(holder.held());
  const ProgramResult r = RunQuib({"post", "jam:" + base, "--address", "2:5020/1", "--from", "I",
                                   "--subject", "s", "--file", dir.File("text")});
  EXPECT_EQ(r.exitCode, kip::kExTempFail) << r.err;
  EXPECT_NE(r.err.find("locked by another program"), std::string::npos) << r.err;
  // Released before the count is read back.
  holder.Release();
  std::int32_t count = 0;
  ReadBack('J', base, 0, &count);
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace quib::cli
