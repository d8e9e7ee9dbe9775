// quib copy between every two formats and back, compared field by field,
// and quib check over bases damaged in one way each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "testing/squish_builder.h"
#include "testing/tool_bases.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::QuibBinary;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::ToolFormat;
using testing::ToolFormats;
using testing::WriteFile;

// Cuts a field of a message to the part of it that some format keeps; a
// field that another format dropped stays dropped.
void KeepPart(std::string_view field, nlohmann::json& message) {
  if (!message.contains(field)) return;
  if (field == "replies") {  // the first reply
    for (std::size_t i = 1; i < message["replies"].size(); ++i)
      message["replies"][i] = 0;
  } else if (field == "timesRead") {  // read or not
    message["timesRead"] = message["timesRead"].get<int>() == 0 ? 0 : 1;
  } else if (field == "dateText" || field == "written") {  // to two seconds
    std::string date = message[field].get<std::string>();
    if (date.size() >= 19 && (date[18] - '0') % 2 == 1) --date[18];
    message[field] = date;
  } else if (field == "flags") {  // without the audit and update requests
    nlohmann::json flags = nlohmann::json::array();
    for (const nlohmann::json& flag : message["flags"]) {
      if (flag != "ARq" && flag != "URq") flags.push_back(flag);
    }
    message["flags"] = flags;
    message["attr"] =
        message["attr"].get<std::uint32_t>() & ~(kAttrAuditRequest | kAttrFileUpdateRequest);
  } else {
    ADD_FAILURE() << "no part of " << field;
  }
}

// What a format keeps of a message as show --json gives it, applied to a
// message: the fields it does not store are erased, those it stores in part
// are cut to that part. (The man page's table of fields says the same.)
void KeepAs(std::string_view format, nlohmann::json& message) {
  struct Keeping {
    const char* format;
    std::vector<std::string_view> dropped;
    std::vector<std::string_view> partly;  // KeepPart
  };
  static const Keeping kKeeping[] = {
      {"packet",
       {"timesRead", "dateArrived", "arrived", "replyTo", "replies", "utcOffset", "uniqueId"},
       {}},
      {"msgdir",
       {"cost", "dateArrived", "arrived", "replyTo", "replies", "utcOffset", "uniqueId"},
       {}},
      // A JAM message keeps its addresses in subfields and gets its INTL
      // from them when it is netmail, which a message without an area is.
      {"jam",
       {"area", "utcOffset", "uniqueId", "intl", "hadIntl"},
       {"replies", "dateText", "written", "flags"}},
      // A Squish base numbers its messages itself.
      {"squish", {"area", "cost", "uniqueId"}, {"timesRead", "dateText", "written"}},
  };
  for (const Keeping& k : kKeeping) {
    if (format != k.format) continue;
    for (const std::string_view field : k.dropped)
      message.erase(field);
    for (const std::string_view field : k.partly)
      KeepPart(field, message);
  }
}

// Every message of base as show --json gives it, as both formats keep it.
// The attribute word is compared in its low 16 bits, the FTS-0001 word that
// every format keeps; the bits above are each format's own.
std::vector<nlohmann::json> Messages(const std::string& dir, const std::string& base,
                                     const ToolFormat& a, const ToolFormat& b) {
  const ProgramResult r = RunProgram(QuibBinary(), {"show", "--json", base, "1-"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> messages;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json message = nlohmann::json::parse(line);
    KeepAs(a.name, message);
    KeepAs(b.name, message);
    message["attr"] = message["attr"].get<std::uint32_t>() & 0xFFFFU;
    messages.push_back(std::move(message));
  }
  return messages;
}

TEST(QuibCopyTest, CopyThereAndBackKeepsEveryFieldBothFormatsStore) {
  for (const ToolFormat& a : ToolFormats()) {
    for (const ToolFormat& b : ToolFormats()) {
      SCOPED_TRACE(std::string(a.name) + " through " + b.name);
      TempDir dir;
      ASSERT_TRUE(a.write(dir.File(a.baseName)));
      ASSERT_TRUE(testing::AppendRichToolMessage(a, dir.File(a.baseName)));
      const std::string there = std::string(b.word) + "there/" + b.baseName;
      const std::string back = std::string(a.word) + "back/" + a.baseName;
      // A packet needs the tag of echomail from a base that stores none.
      const auto copy = [&](const std::string& from, const std::string& to, bool needsArea) {
        std::vector<std::string> args = {"copy", "-q", from, to};
        if (needsArea) args.insert(args.begin() + 2, {"--area", "RU.TEST"});
        return RunProgram(QuibBinary(), args, dir.path()).exitCode;
      };
      const bool toPacket = std::string_view(b.name) == "packet";
      const bool backToPacket = std::string_view(a.name) == "packet";
      ASSERT_EQ(copy(a.baseName, there, toPacket && !a.keepsArea), 0);
      ASSERT_EQ(copy(there, back, backToPacket && !b.keepsArea), 0);
      const std::vector<nlohmann::json> original = Messages(dir.path(), a.baseName, a, b);
      ASSERT_EQ(original.size(), 4U);
      EXPECT_EQ(Messages(dir.path(), there, a, b), original);
      EXPECT_EQ(Messages(dir.path(), back, a, b), original);
    }
  }
}

// A way to damage a tool base, and the problems check reports for it, one
// line each after "BASE: ".
struct Damage {
  const char* format;  // ToolFormat::name
  const char* what;
  std::function<void(const std::string& base)> apply;
  std::vector<std::string> report;
};

void Cut(const std::string& path, std::size_t bytes) {
  const std::string all = ReadFile(path);
  EXPECT_TRUE(WriteFile(path, all.substr(0, all.size() - bytes)));
}

// Writes the little-endian value at offset of the file at path.
void Put32(const std::string& path, std::size_t offset, std::uint32_t value) {
  std::string bytes = ReadFile(path);
  testing::PutU32(bytes, offset, value);
  EXPECT_TRUE(WriteFile(path, bytes));
}

// Where the parts of the tool bases lie. JAM: the message headers at 1024,
// 1251 and 1504 in mail.jhr, with their subfieldLen at +8 and txtLen at +64;
// the index records at 0, 8 and 16 of mail.jdx, hdrOffset at +4. Squish:
// the frames at 256, 638 and 1061 in mail.sqd, nextFrame at +4; the index
// records at 0, 12 and 24 of mail.sqi, frameOffset first.
constexpr std::size_t kJamHeader2 = 1251;
constexpr std::size_t kJamHeader3 = 1504;
constexpr std::uint32_t kSquishFrame1 = 256;
constexpr std::uint32_t kSquishFrame2 = 638;
constexpr std::uint32_t kSquishFrame3 = 1061;

// Deletes message 2 of the Squish tool base at stem: its frame at 638 goes
// into the free chain, and message 3 becomes message 2.
void DeleteSquishMessage2(const std::string& stem) {
  std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyAll, BaseAccess::kReadWriteExisting);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> kDamages = {
      {"packet",
       "end mark cut short",
       [](const std::string& b) { Cut(b, 1); },
       {"offset 537: end mark cut short (1 of 2 bytes)"}},
      {"packet",
       "end mark missing",
       [](const std::string& b) { Cut(b, 2); },
       {"offset 537: missing end mark"}},
      {"packet",
       "bytes behind the end mark",
       [](const std::string& b) { WriteFile(b, ReadFile(b) + "junk"); },
       {"offset 539: 4 bytes behind the end mark"}},
      {"packet",
       "last message cut short",
       [](const std::string& b) { Cut(b, 8); },
       {"message 3 (offset 460): truncated message: the file ends inside its text"}},
      {"msgdir",
       "short file",
       [](const std::string& b) { WriteFile(b + "/2.msg", std::string(100, '\0')); },
       {"file 2.msg: short file: 100 of 190 header bytes"}},
      {"msgdir",
       "name without a number",
       [](const std::string& b) { WriteFile(b + "/notes.msg", ReadFile(b + "/1.msg")); },
       {"file notes.msg: name is no message number"}},
      {"msgdir",
       "directory in place of a message",
       [](const std::string& b) { mkdir((b + "/4.msg").c_str(), 0755); },
       {"file 4.msg: not a regular file"}},
      {"msgdir",
       "two files of one number",
       [](const std::string& b) { WriteFile(b + "/3.MSG", ReadFile(b + "/3.msg")); },
       {"file 3.msg: another file holds message 3 too"}},
      {"jam",
       "index entry past the header file",
       [](const std::string& b) { Put32(b + ".jdx", 12, 0x7FFFFFF0); },
       {"base header: active messages 3, but 2 messages are live",
        "header at offset 1251: a live message header that no index entry names",
        "index entry 2: points past the end of the header file (offset 2147483632 of 1663 "
        "bytes)"}},
      {"jam",
       "index entry where no header starts",
       [](const std::string& b) { Put32(b + ".jdx", 12, kJamHeader2 + 4); },
       {"base header: active messages 3, but 2 messages are live",
        "header at offset 1251: a live message header that no index entry names",
        "index entry 2: points at offset 1255, where no message header starts"}},
      {"jam",
       "header with a bad signature",
       [](const std::string& b) { Put32(b + ".jhr", kJamHeader2, 0x004D414B); },
       {"message 2 (offset 1251): bad signature (bytes 4B 41 4D 00)"}},
      {"jam",
       "text past the text file",
       [](const std::string& b) { Put32(b + ".jhr", kJamHeader3 + 64, 100); },
       {"message 3 (offset 1504): its text (100 bytes at offset 79) runs past the end of the "
        "text file (89 bytes)"}},
      {"jam",
       "subfields past the header file",
       [](const std::string& b) { Put32(b + ".jhr", kJamHeader3 + 8, 5000); },
       {"message 3 (offset 1504): its subfields (5000 bytes) run past the end of the header "
        "file (1663 bytes)"}},
      {"jam",
       "active messages not the live count",
       [](const std::string& b) { Put32(b + ".jhr", 12, 9); },
       {"base header: active messages 9, but 3 messages are live"}},
      {"squish",
       "a broken message chain",
       [](const std::string& b) { Put32(b + ".sqd", kSquishFrame2 + 4, 700); },
       {"frame at offset 638: the message chain goes on to offset 700, where no frame starts"}},
      {"squish",
       "a looping message chain",
       [](const std::string& b) { Put32(b + ".sqd", kSquishFrame3 + 4, kSquishFrame1); },
       {"frame at offset 1061: the message chain loops back to the frame at offset 256"}},
      {"squish",
       "a free frame still indexed",
       [](const std::string& b) {
         DeleteSquishMessage2(b);
         Put32(b + ".sqi", 12, kSquishFrame2);
       },
       {"frame at offset 1061: a message frame that no index entry names",
        "index entry 2: points at the free frame at offset 638"}},
      {"squish",
       "an index entry not in the message chain",
       [](const std::string& b) { Put32(b + ".sqi", 12, 300); },
       {"frame at offset 638: a message frame that no index entry names",
        "index entry 2: points at offset 300, which is not in the message chain"}},
      {"squish",
       "num msg above the index's",
       [](const std::string& b) { Put32(b + ".sqd", 4, 4); },
       {"base header: num msg 4, but the index holds 3 entries"}},
  };
  return kDamages;
}

TEST(QuibCheckTest, ReportsEachKindOfDamageWithItsLocation) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(std::string(damage.format) + ": " + damage.what);
    const ToolFormat* format = nullptr;
    for (const ToolFormat& f : ToolFormats()) {
      if (std::string_view(f.name) == damage.format) format = &f;
    }
    ASSERT_NE(format, nullptr);
    TempDir dir;
    const std::string base = dir.File(format->baseName);
    ASSERT_TRUE(format->write(base));
    damage.apply(base);
    const ProgramResult r = RunProgram(QuibBinary(), {"check", format->baseName}, dir.path());
    EXPECT_EQ(r.exitCode, 65) << r.err;
    std::string out;
    for (const std::string& line : damage.report)
      out += std::string(format->baseName) + ": " + line + "\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(QuibCheckTest, ABaseTooDamagedToOpenExits65) {
  struct Case {
    const char* format;
    const char* file;  // behind the base's path, cut to 100 bytes
    const char* error;
  };
  const Case kCases[] = {
      {"jam", ".jhr", "not a JAM base, or damaged"},
      {"squish", ".sqd", "not a Squish base, or damaged"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    for (const ToolFormat& format : ToolFormats()) {
      if (std::string_view(format.name) != c.format) continue;
      TempDir dir;
      const std::string file = dir.File(format.baseName) + c.file;
      ASSERT_TRUE(format.write(dir.File(format.baseName)));
      ASSERT_TRUE(WriteFile(file, ReadFile(file).substr(0, 100)));
      for (const char* command : {"info", "check"}) {
        const ProgramResult r = RunProgram(QuibBinary(), {command, format.baseName}, dir.path());
        EXPECT_EQ(r.exitCode, 65);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("quib: ") + format.baseName + ": " + c.error + "\n");
      }
    }
  }
}

}  // namespace
}  // namespace quib::cli

namespace quib::cli {
namespace {

// A text holding NUL bytes is valid in a Squish base. A packet ends a text
// at a NUL, so copy stores such texts without their NUL bytes, keeping what
// follows them, and says how many messages it changed so; a JAM base holds
// them as they are.
TEST(QuibCopyTest, NulBytesAreDroppedFromTextsCopiedIntoAPacketAndCounted) {
  const std::string bodies[] = {"plain\r", std::string("be\0fore\0after\r", 14),
                                std::string("\0lead\r", 6)};
  TempDir dir;
  {
    std::unique_ptr<MsgBase> squish = OpenBase('$' + dir.File("source"), kDenyAll);
    ASSERT_NE(squish, nullptr);
    for (const std::string& body : bodies) {
      MsgRecord r;
      r.fromName = "Sysop";
      r.toName = "All";
      r.subject = "test";
      r.text->Assign(body);
      ASSERT_EQ(squish->AppendMsg(&r), kStatusOk);
    }
  }
  // The texts of the messages of base, as show --json gives them.
  const auto texts = [&](const std::string& base) {
    const ProgramResult shown =
        RunProgram(QuibBinary(), {"show", "--json", base, "1-"}, dir.path());
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    std::vector<std::string> out;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
      out.push_back(nlohmann::json::parse(line)["text"].get<std::string>());
    }
    return out;
  };
  ASSERT_EQ(texts("squish:source"), std::vector<std::string>(std::begin(bodies), std::end(bodies)));
  struct Case {
    const char* destination;
    const char* summary;
    bool dropsNul;
  };
  const Case kCases[] = {
      {"pkt:out.pkt",
       "copied 3 messages (2 with NUL bytes dropped: the destination format cannot hold them)\n",
       true},
      {"jam:out", "copied 3 messages\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.destination);
    const ProgramResult copy =
        RunProgram(QuibBinary(), {"copy", "squish:source", c.destination}, dir.path());
    EXPECT_EQ(copy.exitCode, 0) << copy.err;
    EXPECT_EQ(copy.out, c.summary);
    EXPECT_EQ(RunProgram(QuibBinary(), {"check", c.destination}, dir.path()).exitCode, 0);
    std::vector<std::string> want(std::begin(bodies), std::end(bodies));
    for (std::string& text : want) {
      if (c.dropsNul) text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    }
    EXPECT_EQ(texts(c.destination), want);
  }
}

}  // namespace
}  // namespace quib::cli
