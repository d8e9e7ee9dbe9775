// quib run from the outside over a table of commands and formats: what it
// prints, its exit code, and what it leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/platform/stream.h"
#include "testing/fixtures.h"
#include "testing/lock_holder.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::RunProgram;
using testing::TempDir;
using testing::ToolFormat;
using testing::ToolFormats;

// Every file and directory below dir, by path relative to it, with the
// bytes of each file.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // A std::map keeps the entries sorted by path, so two snapshots compare equal regardless of the
  // order the iterator visits them in.
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(entry.path(), dir).string();
    // Directories are recorded as "<dir>", so even a new empty directory makes the snapshot
    // differ.
    entries[relative] = entry.is_regular_file() ? testing::ReadFile(entry.path()) : "<dir>";
  }
  return entries;
}

// text with every "{BASE}" replaced by base.
std::string WithBase(std::string text, const std::string& base) {
  // The search resumes after the inserted text, so a base path that itself contains "{BASE}"
  // cannot make the loop repeat forever; 6 is the length of "{BASE}".
  for (std::size_t at = text.find("{BASE}"); at != std::string::npos;
       at = text.find("{BASE}", at + base.size())) {
    text.replace(at, 6, base);
  }
  return text;
}

std::vector<std::string> WithBase(const std::vector<std::string>& args, const std::string& base) {
  std::vector<std::string> result;
  result.reserve(args.size());
  for (const std::string& arg : args)
    result.push_back(WithBase(arg, base));
  return result;
}

// Expected standard output by format name; "*" stands for every format
// without an entry of its own.
using ByFormat = std::map<std::string, std::string, std::less<>>;

std::string For(const ByFormat& outputs, std::string_view format) {
  // A format with its own entry takes it; every other format falls back to "*", and at() throws
  // when there is no "*" entry either.
  if (const auto found = outputs.find(format); found != outputs.end()) return found->second;
  return outputs.at("*");
}

// A tool base of format written into a fresh directory.
class ToolBase {
 public:
  // The base is written at construction; a failed write is recorded as a test failure, but the
  // object is still built.
  explicit ToolBase(const ToolFormat& format) : format_(format) {
    EXPECT_TRUE(format.write(dir_.File(format.baseName))) << format.name;
  }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }
  [[nodiscard]] std::string base() const { return format_.baseName; }
  ProgramResult Run(const std::vector<std::string>& args) const {
    // quib runs inside the base's directory, so the relative name that replaces {BASE} finds the
    // base and every path the test checks afterwards.
    return RunProgram(QuibBinary(), WithBase(args, base()), dir());
  }
  // Run's program, started and left running.
  [[nodiscard]] std::unique_ptr<testing::StartedProgram> Start(
      const std::vector<std::string>& args) const {
    return std::make_unique<testing::StartedProgram>(QuibBinary(), WithBase(args, base()), dir());
  }

 private:
  TempDir dir_;
  // Only a reference to the format is kept, so the ToolFormat must outlive the ToolBase.
  const ToolFormat& format_;
};

// text with the two dates of odd seconds as a base gives them that keeps a
// date in its binary form, to two seconds (JAM; Squish for a message that
// came with one).
std::string TwoSecondDates(std::string text) {
  // Each odd second is moved one second down, for example 14:02:33 to 14:02:32; the replacement
  // has the same length and no longer matches, so the search can resume at the same offset.
  for (const auto& [from, to] : {std::pair{"14:02:33", "14:02:32"}, {"23:59:59", "23:59:58"}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, 8, to);
    }
  }
  return text;
}

// text with the first line that starts with after followed by line.
std::string WithLineAfter(std::string text, std::string_view after, std::string_view line) {
  // The new line goes just after the newline that ends the line holding after; in kShow3 it lands
  // after "@TOPT 5".
  const std::size_t at = text.find('\n', text.find(after));
  return text.insert(at + 1, std::string(line) + "\n");
}

// The three fixture messages in list's fixed columns, with each message's flags and size at the
// end of its line.
const std::string kList =
    "     1  05 Mar 99  14:02:33  Ivan Petrov           Sysop                 Привет              "
    "            Pvt,Cra  13\n"
    "     2  06 Mar 99  09:15:00  Anna                  All                   Unicode             "
    "            Loc  15\n"
    "     3  07 Mar 99  23:59:59  Sysop                 Ivan Petrov           Plain               "
    "            -  10\n";

std::string JsonListLine(int n, std::string_view area) {
  // The lines are indexed by the 1-based message number n.
  static const char* const kLines[] = {
      R"({"number":1,"deleted":false,"date":"05 Mar 99  14:02:33","written":"1999-03-05T14:02:33","from":"Ivan Petrov","to":"Sysop","subject":"Привет","area":"","origAddress":"2:5020/100.5","destAddress":"2:5020/200","flags":["Pvt","Cra"],"attr":3,"size":13})",
      R"({"number":2,"deleted":false,"date":"06 Mar 99  09:15:00","written":"1999-03-06T09:15:00+03:00","from":"Anna","to":"All","subject":"Unicode","area":"AREA","origAddress":"2:5020/100","destAddress":"2:5020/200","flags":["Loc"],"attr":256,"size":15})",
      R"({"number":3,"deleted":false,"date":"07 Mar 99  23:59:59","written":"1999-03-07T23:59:59","from":"Sysop","to":"Ivan Petrov","subject":"Plain","area":"","origAddress":"2:5020/200","destAddress":"2:5020/100.5","flags":[],"attr":0,"size":10})",
  };
  std::string line = kLines[n - 1];
  // Only the second message carries "AREA", which is replaced by the area tag: RU.TEST for formats
  // that keep an area tag, and empty for the others.
  if (const std::size_t at = line.find("AREA"); at != std::string::npos) {
    line.replace(at, 4, area);
  }
  return line + "\n";
}

const std::string kShow1 =
    "Message:  1 of 3\n"
    "From:     Ivan Petrov, 2:5020/100.5\n"
    "To:       Sysop, 2:5020/200\n"
    "Subject:  Привет\n"
    "Date:     05 Mar 99  14:02:33\n"
    "Flags:    Pvt Cra\n"
    "Charset:  CP866\n"
    "\n"
    "@FMPT 5\n"
    "@INTL 2:5020/200 2:5020/100\n"
    "@MSGID: 2:5020/100.5 1a2b3c4d\n"
    "@PID: quib test\n"
    "@CHRS: CP866 2\n"
    "Текст письма\n"
    "--- test\n";

std::string Show2(bool withArea) {
  // The Area line appears only for formats that keep the area tag.
  return std::string("Message:  2 of 3\n") + (withArea ? "Area:     RU.TEST\n" : "") +
         "From:     Anna, 2:5020/100\n"
         "To:       All, 2:5020/200\n"
         "Subject:  Unicode\n"
         "Date:     06 Mar 99  09:15:00\n"
         "Flags:    Loc\n"
         "Charset:  UTF-8\n"
         "\n"
         "@MSGID: 2:5020/100 1a2b3c4e\n"
         "@CHRS: UTF-8 4\n"
         "@TZUTC: 0300\n"
         "Grüße — ok\n"
         "--- test\n"
         " * Origin: Test BBS (2:5020/100)\n"
         "SEEN-BY: 5020/100 200 5030/1\n"
         "@PATH: 5020/100\n";
}

const std::string kShow3 =
    "Message:  3 of 3\n"
    "From:     Sysop, 2:5020/200\n"
    "To:       Ivan Petrov, 2:5020/100.5\n"
    "Subject:  Plain\n"
    "Date:     07 Mar 99  23:59:59\n"
    "Charset:  CP437\n"
    "\n"
    "@TOPT 5\n"
    "Just text\n";

// A JAM netmail message gets its INTL from its address subfields.
const std::string kShow3Jam =
    TwoSecondDates(WithLineAfter(kShow3, "@TOPT", "@INTL 2:5020/100 2:5020/200"));

std::string ShowJson3(std::string_view uniqueId, std::string_view intl, bool hadIntl) {
  // uniqueId differs by format, for example 4 for Squish and 0 otherwise; intl and hadIntl
  // describe the INTL that a JAM base rebuilds from its address subfields.
  return R"({"number":3,"deleted":false,"area":"","fromName":"Sysop","toName":"Ivan Petrov","subject":"Plain",)"
         R"("dateText":"07 Mar 99  23:59:59","dateWritten":644333437,"dateArrived":0,"written":"1999-03-07T23:59:59","arrived":null,"timesRead":0,)"
         R"("replyTo":0,"replies":[0,0,0,0,0,0,0,0,0],"uniqueId":)" +
         std::string(uniqueId) +
         R"(,"utcOffset":0,"cost":0,"attr":0,)"
         R"("flags":[],"otherFlags":"","orig":{"zone":2,"net":5020,"node":200,"point":0,"domain":""},)"
         R"("origAddress":"2:5020/200","dest":{"zone":2,"net":5020,"node":100,"point":5,"domain":""},)"
         R"("destAddress":"2:5020/100.5","msgId":"","replyId":"","intl":")" +
         std::string(intl) +
         R"(","pid":"","tid":"",)"
         R"("hadMsgId":false,"hadIntl":)" +
         (hadIntl ? "true" : "false") +
         R"(,"kludges":[],"tearLine":"","origin":"","traceLines":[],)"
         R"("seenBy":[],"path":[],"charset":"CP437","text":"Just text\r","textBase64":"SnVzdCB0ZXh0DQ=="})"
         "\n";
}

// The expected outcome of one command against the fixture base, with the output looked up by
// format name through For.
struct CommandCase {
  const char* what;
  std::vector<std::string> args;  // "{BASE}" stands for the base's path
  int exitCode;
  ByFormat out;
  std::string err;  // the same for every format
};

const std::vector<CommandCase>& ReadCases() {
  // Built once on first use and shared by every format's run; "{BASE}" in out and err is replaced
  // by the base's name before comparing.
  static const std::vector<CommandCase> kCases = {
      {"info",
       {"info", "{BASE}"},
       0,
       {{"packet",
         "format:       packet\n"
         "file:         {BASE} (539 bytes)\n"
         "messages:     3\n"
         "live:         3\n"
         "deleted:      0\n"
         "origin:       2:5020/100\n"
         "destination:  2:5020/200\n"
         "date:         1999-03-05 14:02:33\n"
         "product code: 0x00FE\n"
         "revision:     0.2\n"
         "capability:   0x0001\n"
         "password:     ********\n"},
        {"msgdir",
         "format:    message directory\n"
         "directory: {BASE}\n"
         "size:      878 bytes\n"
         "messages:  3\n"
         "live:      3\n"
         "lowest:    1\n"
         "highest:   3\n"
         "gaps:      0\n"},
        {"jam",
         "format:              JAM\n"
         "file:                {BASE}.jhr (1663 bytes)\n"
         "file:                {BASE}.jdt (89 bytes)\n"
         "file:                {BASE}.jdx (24 bytes)\n"
         "messages:            3\n"
         "live:                3\n"
         "deleted:             0\n"
         "created:             1999-03-05 14:02:33\n"
         "mod counter:         4\n"
         "active messages:     3\n"
         "base message number: 1\n"},
        {"squish",
         "format:      Squish\n"
         "file:        {BASE}.sqd (1346 bytes)\n"
         "file:        {BASE}.sqi (36 bytes)\n"
         "messages:    3\n"
         "live:        3\n"
         "deleted:     0\n"
         "num msg:     3\n"
         "high msg:    3\n"
         "high water:  0\n"
         "next uid:    5\n"
         "free frames: 0\n"}},
       ""},
      {"list", {"list", "{BASE}"}, 0, {{"*", kList}, {"jam", TwoSecondDates(kList)}}, ""},
      {"list of a range",
       {"list", "{BASE}", "3,1-2"},
       0,
       {{"*", kList.substr(kList.find("     3")) + kList.substr(0, kList.find("     3"))},
        {"jam", TwoSecondDates(kList.substr(kList.find("     3")) +
                               kList.substr(0, kList.find("     3")))}},
       ""},
      {"list as JSON",
       {"list", "--json", "{BASE}"},
       0,
       {{"*", JsonListLine(1, "") + JsonListLine(2, "") + JsonListLine(3, "")},
        {"packet", JsonListLine(1, "") + JsonListLine(2, "RU.TEST") + JsonListLine(3, "")},
        {"msgdir", JsonListLine(1, "") + JsonListLine(2, "RU.TEST") + JsonListLine(3, "")},
        {"jam", TwoSecondDates(JsonListLine(1, "") + JsonListLine(2, "") + JsonListLine(3, ""))}},
       ""},
      {"show of a netmail in code page 866",
       {"show", "{BASE}", "1"},
       0,
       {{"*", kShow1}, {"jam", TwoSecondDates(kShow1)}},
       ""},
      {"show of two messages",
       {"show", "{BASE}", "2-3"},
       0,
       {{"*", Show2(false) + "\n" + kShow3},
        {"packet", Show2(true) + "\n" + kShow3},
        {"msgdir", Show2(true) + "\n" + kShow3},
        {"jam", Show2(false) + "\n" + kShow3Jam}},
       ""},
      {"show as JSON",
       {"show", "--json", "{BASE}", "3"},
       0,
       {{"*", ShowJson3("0", "", false)},
        {"jam", TwoSecondDates(ShowJson3("0", "2:5020/100 2:5020/200", true))},
        {"squish", ShowJson3("4", "", false)}},
       ""},
      {"show of a number without a message",
       {"show", "{BASE}", "4", "3"},
       65,
       {{"*", kShow3}, {"jam", kShow3Jam}},
       "quib: {BASE}: message 4: no such message\n"},
      {"check of a sound base", {"check", "{BASE}"}, 0, {{"*", "{BASE}: no problems found\n"}}, ""},
      {"delete as a dry run",
       {"delete", "--dry-run", "{BASE}", "1,3"},
       0,
       {{"*",
         "would delete 1: Ivan Petrov -> Sysop: Привет\n"
         "would delete 3: Sysop -> Ivan Petrov: Plain\n"}},
       ""},
      {"list of no range",
       {"list", "{BASE}", "2-1"},
       64,
       {{"*", ""}},
       "quib: 2-1: not a message range\n"},
      {"list in an unknown code page",
       {"list", "--charset", "EBCDIC", "{BASE}"},
       64,
       {{"*", ""}},
       "quib: EBCDIC: unknown code page\n"},
  };
  return kCases;
}

// All cases run against the same base, and the directory is compared after each one, so a read
// command that wrote anything would fail its own case, and later cases would see the change too.
TEST(QuibCliTest, ReadCommandsPrintExactlyAndChangeNothing) {
  for (const ToolFormat& format : ToolFormats()) {
    const ToolBase base(format);
    // A read that fails with 65, such as "show 4 3", must still leave the files exactly as they
    // were.
    const std::map<std::string, std::string> before = Snapshot(base.dir());
    for (const CommandCase& c : ReadCases()) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.what);
      const ProgramResult r = base.Run(c.args);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.out, WithBase(For(c.out, format.name), base.base()));
      EXPECT_EQ(r.err, WithBase(c.err, base.base()));
      EXPECT_EQ(Snapshot(base.dir()), before);
    }
  }
}

TEST(QuibCliTest, DeleteRemovesTheMessagesAndKeepsTheOthers) {
  // A packet and a Squish base remove the message, and the numbers behind
  // it move down; JAM keeps its number as a deleted message, a message
  // directory keeps a gap, which is no message.
  const std::string moved =
      kList.substr(0, kList.find("     2")) + "     2" + kList.substr(kList.find("     3") + 6);
  // In kept, message 2 is listed as deleted; in moved, dropping the "     3" column that follows "
  // 2" renumbers the old third line as 2; in gap, message 2's line is simply missing.
  const std::string kept = kList.substr(0, kList.find("     2")) + "     2  (deleted)\n" +
                           kList.substr(kList.find("     3"));
  const std::string gap =
      kList.substr(0, kList.find("     2")) + kList.substr(kList.find("     3"));
  // JAM matches both "*" and its own entry, and its own entry wins, which adds the two-second
  // rounding of dates.
  const ByFormat kListAfter = {{"packet", moved},
                               {"squish", moved},
                               {"msgdir", gap},
                               {"*", kept},
                               {"jam", TwoSecondDates(kept)}};
  for (const ToolFormat& format : ToolFormats()) {
    SCOPED_TRACE(format.name);
    const ToolBase base(format);
    const ProgramResult r = base.Run({"delete", "{BASE}", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 2: Anna -> All: Unicode\n");
    EXPECT_EQ(base.Run({"list", "{BASE}"}).out, For(kListAfter, format.name));

    // A number without a message deletes nothing, not even the others.
    const std::map<std::string, std::string> before = Snapshot(base.dir());
    // The valid number 1 is not deleted either: one bad number fails the whole command with 65 and
    // no files change.
    const ProgramResult wrong = base.Run({"delete", "{BASE}", "1", "7"});
    EXPECT_EQ(wrong.exitCode, 65);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "quib: " + base.base() + ": message 7: no such message\n");
    EXPECT_EQ(Snapshot(base.dir()), before);
  }
}

// Deleting several messages deletes exactly those named, in whatever
// order they are given, also where each deletion moves the numbers behind
// it down.
TEST(QuibCliTest, DeleteOfSeveralTakesExactlyThoseNamed) {
  // second is the full line of message 2, including its newline.
  const std::string second =
      kList.substr(kList.find("     2"), kList.find("     3") - kList.find("     2"));
  // Replacing the six-character number column "     2" with "     1" gives the line as formats
  // that move numbers down list it.
  const std::string onlySecondMoved = "     1" + second.substr(6);
  // Formats that keep deleted numbers list message 1 and message 3 as deleted around the untouched
  // message 2.
  const std::string onlySecondKept = "     1  (deleted)\n" + second + "     3  (deleted)\n";
  // A message directory lists the files that are left.
  const ByFormat kListAfter = {{"packet", onlySecondMoved},
                               {"squish", onlySecondMoved},
                               {"msgdir", second},
                               {"*", onlySecondKept},
                               {"jam", TwoSecondDates(onlySecondKept)}};
  // The same deletion is given as two separate numbers in both orders and as one comma list, so
  // the result cannot depend on deleting from the back.
  for (const std::vector<std::string>& numbers :
       {std::vector<std::string>{"1", "3"}, {"3", "1"}, {"3,1"}}) {
    for (const ToolFormat& format : ToolFormats()) {
      SCOPED_TRACE(std::string(format.name) + " " + numbers.front());
      const ToolBase base(format);
      std::vector<std::string> args = {"delete", "{BASE}"};
      args.insert(args.end(), numbers.begin(), numbers.end());
      const ProgramResult r = base.Run(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(
          r.out,
          "deleted 1: Ivan Petrov -> Sysop: Привет\ndeleted 3: Sysop -> Ivan Petrov: Plain\n");
      EXPECT_EQ(base.Run({"list", "{BASE}"}).out, For(kListAfter, format.name));
    }
  }
}

TEST(QuibCliTest, CopyGoesToEveryFormatAndCreatesTheDestination) {
  for (const ToolFormat& from : ToolFormats()) {
    for (const ToolFormat& to : ToolFormats()) {
      SCOPED_TRACE(std::string(from.name) + " to " + to.name);
      const ToolBase base(from);
      // The format word selects the destination's format, and the copy/ directory does not exist
      // yet, so copy has to create it.
      const std::string destination = std::string(to.word) + "copy/" + to.baseName;
      // Echomail from a base that stores no area tag needs one in a packet.
      std::vector<std::string> args = {"copy", "{BASE}", destination};
      // The refused run must exit 64 and must not create the copy directory; the retry then adds
      // --area.
      if (std::string_view(to.name) == "packet" && !from.keepsArea) {
        const ProgramResult refused = base.Run(args);
        EXPECT_EQ(refused.exitCode, 64);
        EXPECT_EQ(refused.err, "quib: " + base.base() +
                                   ": message 2 is echomail and the base stores no area tag: "
                                   "name the area with --area TAG\n");
        EXPECT_FALSE(testing::PathExists(base.dir() + "/copy"));
        args.insert(args.begin() + 1, {"--area", "RU.TEST"});
      }
      const ProgramResult r = base.Run(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "copied 3 messages\n");
      EXPECT_EQ(r.err, "");
      // A JAM base keeps dates to two seconds, and so does a Squish base
      // when a message comes with its date in binary form, as a copied one
      // does.
      const std::string_view source = from.name;
      const std::string_view target = to.name;
      // Dates are rounded when the source keeps them in two-second binary form (JAM), or when the
      // target stores copied dates that way (JAM and Squish).
      const bool rounded = source == "jam" || target == "jam" || target == "squish";
      EXPECT_EQ(base.Run({"list", destination}).out, rounded ? TwoSecondDates(kList) : kList);
      std::vector<std::string> rangeArgs = {"copy", "--quiet", "{BASE}", destination, "2"};
      // args has more than three words only when --area was added above, so the range copy carries
      // the same area tag.
      if (args.size() > 3) rangeArgs.insert(rangeArgs.begin() + 1, {"--area", "RU.TEST"});
      const ProgramResult range = base.Run(rangeArgs);
      EXPECT_EQ(range.exitCode, 0) << range.err;
      EXPECT_EQ(range.out, "");
      std::string fourth =
          kList.substr(kList.find("     2"), kList.find("     3") - kList.find("     2"));
      // The number column is six characters wide and right-aligned, so index 5 is the last digit:
      // "     2" becomes "     4" for the message that the second copy appends after the first
      // three.
      fourth[5] = '4';
      EXPECT_EQ(base.Run({"list", destination, "4"}).out, fourth);
    }
  }
}

TEST(QuibCliTest, CopyRefusesABaseOntoItself) {
  const ToolBase base(ToolFormats()[0]);
  const std::map<std::string, std::string> before = Snapshot(base.dir());
  // "./{BASE}" names the same files by a different path, so the source is recognised by the files
  // themselves rather than by matching the text of the two names.
  const ProgramResult r = base.Run({"copy", "{BASE}", "./{BASE}"});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err, "quib: ./" + base.base() + ": is the source base\n");
  EXPECT_EQ(Snapshot(base.dir()), before);
}

// Writers wait for the lock up to 10 seconds before they give up: every
// command of every format runs at once, so that the test waits once.
TEST(QuibCliTest, ABaseAnotherProgramHoldsExits75AndStaysAsItWas) {
  const ToolBase source(ToolFormats()[0]);
  struct Held {
    std::unique_ptr<ToolBase> base;
    std::unique_ptr<FileStream> holder;
    std::map<std::string, std::string> before;
    std::vector<std::unique_ptr<testing::StartedProgram>> runs;
  };
  const std::vector<std::vector<std::string>> kCommands = {
      {"delete", "{BASE}", "1"},
      {"copy", source.dir() + "/" + source.base(), "{BASE}"},
  };
  std::vector<Held> held;
  for (const ToolFormat& format : ToolFormats()) {
    // Formats without a file to hold open are skipped.
    if (format.heldFile == nullptr) continue;
    Held h;
    h.base = std::make_unique<ToolBase>(format);
    // The file is held open with every kind of sharing denied, so quib's own attempt to open it
    // for writing finds it locked.
    h.holder = std::make_unique<FileStream>(h.base->dir() + "/" + h.base->base() + format.heldFile,
                                            kOpenReadWrite, kDenyAll);
    ASSERT_TRUE(h.holder->ok()) << format.name;
    h.before = Snapshot(h.base->dir());
    // Every command of every format is started before any is waited on, so their lock timeouts run
    // at the same time.
    for (const std::vector<std::string>& command : kCommands) {
      h.runs.push_back(h.base->Start(command));
    }
    held.push_back(std::move(h));
  }
  for (Held& h : held) {
    for (std::size_t c = 0; c < kCommands.size(); ++c) {
      SCOPED_TRACE(h.base->base() + " " + kCommands[c][0]);
      const ProgramResult r = h.runs[c]->Wait();
      EXPECT_EQ(r.exitCode, 75);
      EXPECT_EQ(r.err, "quib: " + h.base->base() + ": locked by another program\n");
    }
    // Neither of the two commands may have changed a file of the base.
    EXPECT_EQ(Snapshot(h.base->dir()), h.before);
  }
}

// The writer lock of JAM and Squish software (fcntl on the header or data
// file), held by another process while quib opens the base fine and then
// wants to change it. The formats run at once, so that the test waits once
// per command.
TEST(QuibCliTest, AWriterLockHeldElsewhereExits75AndChangesNothing) {
  const ToolBase source(ToolFormats()[0]);
  struct Held {
    std::string name;
    std::unique_ptr<ToolBase> base;
    std::unique_ptr<testing::LockHolder> holder;
    std::map<std::string, std::string> before;
  };
  std::vector<Held> held;
  for (const ToolFormat& format : ToolFormats()) {
    const std::string name = format.name;
    if (name != "jam" && name != "squish") continue;
    Held h{name, std::make_unique<ToolBase>(format), nullptr, {}};
    // The lock is taken on the JAM header file or the Squish data file.
    h.holder = std::make_unique<testing::LockHolder>(h.base->dir() + "/" + h.base->base() +
                                                     (name == "jam" ? ".jhr" : ".sqd"));
    ASSERT_TRUE(h.holder->held());
    h.before = Snapshot(h.base->dir());
    held.push_back(std::move(h));
  }
  // Each command runs against all held bases at once, and is waited on before the next command
  // starts.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"delete", "{BASE}", "1", "3"},
        {"copy", source.dir() + "/" + source.base(), "{BASE}"}}) {
    std::vector<std::unique_ptr<testing::StartedProgram>> runs;
    runs.reserve(held.size());
    for (const Held& h : held) {
      runs.push_back(h.base->Start(command));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(held[i].name + " " + command[0]);
      const ProgramResult r = runs[i]->Wait();
      EXPECT_EQ(r.exitCode, 75);
      EXPECT_EQ(r.err, "quib: " + held[i].base->base() + ": locked by another program\n");
      // copy still prints its summary, with a count of 0, when the lock stops it.
      EXPECT_EQ(r.out, command[0] == "copy" ? "copied 0 messages\n" : "");
      EXPECT_EQ(Snapshot(held[i].base->dir()), held[i].before);
    }
  }
}

TEST(QuibCliTest, CommandsOnAPathWithoutABaseExit66AndCreateNothing) {
  const std::vector<std::string> kNames = {
      "none.pkt", "pkt:none.pkt", "msg:none", "none/",    "none",  "jam:none",      "jam:none.jdx",
      "none.JHR", "squish:none",  "none.sqi", "none.SQD", "!none", "squish:x/none", "$none"};
  const std::vector<std::vector<std::string>> kCommands = {
      {"info", "{BASE}"},
      {"list", "{BASE}"},
      {"list", "--json", "{BASE}"},
      {"show", "{BASE}", "1"},
      {"check", "{BASE}"},
      {"delete", "{BASE}", "1"},
      {"delete", "--dry-run", "{BASE}", "1"},
      {"copy", "{BASE}", "msg:out"},
      {"origins", "{BASE}", "--into", "list.txt"}};
  TempDir dir;
  for (const std::string& name : kNames) {
    for (const std::vector<std::string>& command : kCommands) {
      SCOPED_TRACE(name + ": " + command[0]);
      const ProgramResult r = RunProgram(QuibBinary(), WithBase(command, name), dir.path());
      EXPECT_EQ(r.exitCode, 66);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quib: " + name + ": no such base\n");
      // Nothing may be created, not even copy's destination msg:out.
      EXPECT_TRUE(Snapshot(dir.path()).empty());
    }
  }
}

TEST(QuibCliTest, WrongCommandLinesExit64AndHelpAndVersionExit0) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outHas;  // empty: nothing on standard output
    std::string errHas;  // empty: nothing on standard error
  };
  // An empty command line, an unknown command, a missing required argument and a missing required
  // option (--into) all exit 64; version and the help forms exit 0 and print to standard output.
  const Case kCases[] = {
      {{}, 64, "", "quib: usage: "},         {{"frobnicate"}, 64, "", "quib: usage: "},
      {{"list"}, 64, "", "quib: usage: "},   {{"origins", "a.pkt"}, 64, "", "--into"},
      {{"--version"}, 0, "quib 0.2\n", ""},  {{"--help"}, 0, "origins", ""},
      {{"show", "--help"}, 0, "--json", ""}, {{"delete", "--help"}, 0, "--dry-run", ""},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    const ProgramResult r = RunProgram(QuibBinary(), c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.outHas.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    }
    if (c.errHas.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
      // The error must be a single line: its only newline is its last character.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
  // No case may leave a file in the working directory.
  EXPECT_TRUE(Snapshot(dir.path()).empty());
}

}  // namespace
}  // namespace quib::cli
