// JamBase beside independent JAM software, run as black boxes: Debian's
// crashmail tosses packets into JAM areas that the library reads, the npm
// package fidonet-jam reads a base that the library wrote, and smapi-write
// appends to a base that the library holds open. Each test skips
// when its tool is not installed (KIP_REQUIRE_INTEROP=1 makes that a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/base_report.h"
#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/address.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::CrashmailArea;
using testing::Entries;
using testing::JsonString;
using testing::Latin1ToUtf8;
using testing::SamplePath;
using testing::SourcePath;
using testing::TempDir;
using testing::WriteFile;

// What a message read through the library holds in the fields that a tosser
// carries from a packet into a JAM base.
struct Carried {
  std::uint16_t origZone = 0;
  std::string from;
  std::string to;
  std::string subject;
  std::string msgId;
  std::string origin;
  std::string tearLine;
  std::string originAddress;
  std::string body;
  std::vector<std::string> seenBy;
  std::vector<std::string> path;
};

Carried CarriedOf(const MsgRecord& r) {
  return {r.origZone,         r.fromName.str(),      r.toName.str(),
          r.subject.str(),    r.msgId.str(),         r.origin.str(),
          r.tearLine.str(),   OrigAddrText(r).str(), std::string(r.text->view()),
          Entries(*r.seenBy), Entries(*r.path)};
}

// The messages of the packets, by area tag (empty for netmail), in packet
// order, read through the packet base.
std::map<std::string, std::vector<Carried>> ReadPackets(const std::vector<std::string>& packets) {
  std::map<std::string, std::vector<Carried>> areas;
  for (const std::string& packet : packets) {
    std::unique_ptr<MsgBase> base = OpenBase("p" + packet, kDenyWrite, BaseAccess::kReadOnly);
    if (base == nullptr) {
      ADD_FAILURE() << "cannot open " << packet;
      continue;
    }
    MsgRecord r;
    for (std::int32_t n = 1; n <= base->count; ++n) {
      if (base->ReadMsg(&r, n) != kStatusOk) {
        ADD_FAILURE() << packet << " message " << n;
        continue;
      }
      areas[r.area.str()].push_back(CarriedOf(r));
    }
  }
  return areas;
}

// A SEEN-BY or PATH entry as the library reads it from the address of a
// system (zone:net/node): JAM and packets keep net/node only.
std::string ListEntry(std::string_view aka) {
  return std::to_string(kRecordListZone) + ":" + std::string(aka.substr(aka.find(':') + 1));
}

std::vector<std::string> SortedUnique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The message text that a JAM base holds for a message: the body, the tear
// line and the origin line; SEEN-BY, PATH and kludges are subfields.
std::string JamText(std::string_view body, std::string_view tearLine, std::string_view origin,
                    std::string_view originAddress, bool echomail) {
  std::string text(body);
  if (!tearLine.empty()) text.append("--- ").append(tearLine).append("\r");
  if (!origin.empty() || echomail) {
    text.append(" * Origin: ").append(origin).append("(").append(originAddress).append(")\r");
  }
  return text;
}

// One line of read_jam.js's output. The strings are UTF-8; text has CR line
// ends, which fidonet-jam turns into LF.
std::string JsonLine(std::int32_t number, std::string_view from, std::string_view to,
                     std::string_view subject, std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return "{\"number\":" + std::to_string(number) + ",\"from\":" + JsonString(from) +
         ",\"to\":" + JsonString(to) + ",\"subject\":" + JsonString(subject) +
         ",\"text\":" + JsonString(text) + "}";
}

std::string JsonArray(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? "\n" : ",\n") + lines[i];
  }
  return out + "\n]\n";
}

struct Tossed {
  std::map<std::string, std::vector<Carried>> packets;  // by area tag
  std::map<std::string, CrashmailArea> areas;           // by area tag
};

// Tosses packets with crashmail into one JAM area per area tag found in
// them, below dir. Each area's AKA is the one of akas in the zone of the
// area's first message (crashmail puts the AKA into SEEN-BY and PATH, and
// replaces the SEEN-BY of a message from another zone), else akas[0].
Tossed Toss(const TempDir& dir, const std::vector<std::string>& packets,
            const std::vector<std::string>& akas) {
  Tossed tossed;
  tossed.packets = ReadPackets(packets);
  std::vector<CrashmailArea> areas;
  int serial = 0;
  for (const auto& [tag, messages] : tossed.packets) {
    std::string aka = akas.front();
    for (const std::string& candidate : akas) {
      if (candidate.substr(0, candidate.find(':')) == std::to_string(messages.front().origZone)) {
        aka = candidate;
      }
    }
    const std::string stem =
        tag.empty() ? dir.File("netmail") : dir.File("area" + std::to_string(++serial));
    areas.push_back({tag, aka, stem});
    tossed.areas[tag] = areas.back();
  }
  testing::TossWithCrashmail(dir, areas, packets);
  EXPECT_FALSE(testing::PathExists(dir.File("bad.jhr")))
      << "crashmail put messages into its BAD area\n"
      << testing::ReadFile(dir.File("crashmail.log"));
  return tossed;
}

// crashmail tosses the packets into JAM areas; the library reads every area
// and finds the messages of the packets, in packet order, with the same
// names, subject, MSGID, origin, tear line and body, the SEEN-BY addresses
// (which crashmail sorts) plus the area's AKA, and the PATH with the AKA
// appended.
void ExpectLibraryReadsTossedAreas(const std::vector<std::string>& packets,
                                   const std::vector<std::string>& akas) {
  TempDir dir;
  const Tossed tossed = Toss(dir, packets, akas);
  ASSERT_FALSE(tossed.packets.empty());
  for (const auto& [tag, want] : tossed.packets) {
    const CrashmailArea& area = tossed.areas.at(tag);
    SCOPED_TRACE("area " + (tag.empty() ? std::string("NETMAIL") : tag));
    ASSERT_TRUE(testing::PathExists(area.pathStem + ".jhr"));
    std::unique_ptr<MsgBase> base =
        OpenBase("!" + area.pathStem, kDenyWrite, BaseAccess::kReadOnly);
    ASSERT_NE(base, nullptr) << "the library cannot open crashmail's base " << area.pathStem;
    ASSERT_EQ(base->count, static_cast<std::int32_t>(want.size()));
    MsgRecord r;
    for (std::int32_t n = 1; n <= base->count; ++n) {
      const Carried& w = want[static_cast<std::size_t>(n - 1)];
      SCOPED_TRACE("message " + std::to_string(n) + ", MSGID " + w.msgId);
      ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
      const Carried got = CarriedOf(r);
      EXPECT_EQ(got.from, w.from);
      EXPECT_EQ(got.to, w.to);
      EXPECT_EQ(got.subject, w.subject);
      EXPECT_EQ(got.msgId, w.msgId);
      EXPECT_EQ(got.origin, w.origin);
      EXPECT_EQ(got.tearLine, w.tearLine);
      EXPECT_EQ(got.body, w.body);
      if (tag.empty()) {
        EXPECT_EQ(got.seenBy, std::vector<std::string>{});
        EXPECT_EQ(got.path, std::vector<std::string>{});
        continue;
      }
      std::vector<std::string> seenBy = w.seenBy;
      seenBy.push_back(ListEntry(area.aka));
      EXPECT_EQ(SortedUnique(got.seenBy), SortedUnique(seenBy));
      std::vector<std::string> path = w.path;
      if (path.empty() || path.back() != ListEntry(area.aka)) path.push_back(ListEntry(area.aka));
      EXPECT_EQ(got.path, path);
    }
  }
}

std::vector<std::string> ExamplePackets() {
  return {SourcePath("examples/5020ff01.pkt"), SourcePath("examples/5020ff02.pkt"),
          SourcePath("examples/5020ff03.pkt")};
}

TEST(JamInteropTest, CrashmailTossesTheExamplePackets) {
  SKIP_WITHOUT_INTEROP(testing::MissingCrashmail());
  ExpectLibraryReadsTossedAreas(ExamplePackets(), {"2:5020/1"});
}

// Real echomail of two zones, code page 866, long SEEN-BY lists.
TEST(JamInteropTest, CrashmailTossesRealPackets) {
  SKIP_WITHOUT_SAMPLES();
  SKIP_WITHOUT_INTEROP(testing::MissingCrashmail());
  ExpectLibraryReadsTossedAreas(
      {SamplePath("pkt/real/9e9f245c.pkt"), SamplePath("pkt/real/9e9f2d64.pkt"),
       SamplePath("pkt/real/9e9f3a5b.pkt"), SamplePath("pkt/real/9e9f9764.pkt"),
       SamplePath("pkt/real/jnode-echomail.pkt")},
      {"2:5020/1", "21:1/999"});
}

// The two tools agree with each other on the example packets: what
// fidonet-jam reads from crashmail's areas is what the packets hold. This
// checks the expected output that the next test builds against independent
// software on both sides.
TEST(JamInteropTest, FidonetJamReadsCrashmailAreas) {
  SKIP_WITHOUT_INTEROP(testing::MissingCrashmail());
  SKIP_WITHOUT_INTEROP(testing::MissingFidonetJam());
  TempDir dir;
  const Tossed tossed = Toss(dir, ExamplePackets(), {"2:5020/1"});
  ASSERT_FALSE(tossed.packets.empty());
  for (const auto& [tag, want] : tossed.packets) {
    SCOPED_TRACE("area " + (tag.empty() ? std::string("NETMAIL") : tag));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Carried& w = want[i];
      lines.push_back(JsonLine(
          static_cast<std::int32_t>(i + 1), Latin1ToUtf8(w.from), Latin1ToUtf8(w.to),
          Latin1ToUtf8(w.subject),
          Latin1ToUtf8(JamText(w.body, w.tearLine, w.origin, w.originAddress, !tag.empty()))));
    }
    const testing::ProgramResult run = testing::ReadWithFidonetJam(tossed.areas.at(tag).pathStem);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, JsonArray(lines));
  }
}

// A message that the library writes for fidonet-jam. Text fields are bytes;
// shown holds what fidonet-jam makes of them (UTF-8) when the message
// carries a CHRS kludge, and is absent when the bytes read as Latin-1.
struct Written {
  const char* what;
  std::string area;  // empty: netmail
  std::string from;
  std::string to;
  std::string subject;
  std::uint16_t origPoint;
  std::uint16_t destPoint;
  std::string body;
  std::string tearLine;
  std::string origin;
  std::string chrs;  // CHRS kludge value; empty for none
  struct Shown {
    std::string from;
    std::string subject;
    std::string body;
    std::string origin;
  };
  std::optional<Shown> shown;
};

// "Олег Смирнов", "Привет", "Привет всем!" and "Станция Ромашка, Тверь " in
// code page 866.
const char kOleg866[] = "\x8E\xAB\xA5\xA3 \x91\xAC\xA8\xE0\xAD\xAE\xA2";
const char kHello866[] = "\x8F\xE0\xA8\xA2\xA5\xE2";
const char kHelloAll866[] = "\x8F\xE0\xA8\xA2\xA5\xE2 \xA2\xE1\xA5\xAC!\r";
const char kRomashka866[] =
    "\x91\xE2\xA0\xAD\xE6\xA8\xEF \x90\xAE\xAC\xA0\xE8\xAA\xA0, \x92\xA2\xA5\xE0\xEC ";

const std::vector<Written>& WrittenMessages() {
  static const std::vector<Written> kMessages = {
      {"echomail", "RU.LINUX", "Dmitry Ivanov", "All", "Kernel 2.0.36", 0, 0,
       "Has anyone built 2.0.36 on a 486?\r\rIt panics at boot.\r", "Quib", "Moscow Linux Station ",
       "", std::nullopt},
      {"netmail between points", "", "Pavel Point", "Sysop", "Access", 7, 3,
       "Please give me access to the file area.\r", "", "", "", std::nullopt},
      {"echomail to be deleted", "FIDOTEST", "Anna Koshkina", "All", "test", 0, 0,
       "Test, please ignore.\r", "Quib", "The Black Cat BBS ", "", std::nullopt},
      {"code page 866 with a CHRS kludge", "SU.GENERAL", kOleg866, "All", kHello866, 0, 0,
       kHelloAll866, "Quib", kRomashka866, "CP866 2",
       Written::Shown{"Олег Смирнов", "Привет", "Привет всем!\r", "Станция Ромашка, Тверь "}},
      {"echomail to be replaced", "RU.LINUX", "Oleg Smirnov", "All", "Re: Kernel 2.0.36", 0, 0,
       "Works here.\r", "Quib", "Tver ", "", std::nullopt},
      {"bytes above 0x7F without a CHRS kludge", "FIDOTEST", "J\xF6rg M\xFCller", "All",
       "Gr\xFC\xDF\x65", 0, 0, "\xC4\xD6\xDC \xE4\xF6\xFC\r", "Quib", "Caf\xE9 BBS ", "",
       std::nullopt},
      {"names and subject at their longest", "FIDOTEST", std::string(36, 'F'), std::string(36, 'T'),
       std::string(72, 'S'), 0, 0, "Long header fields.\r", "", "Long ", "", std::nullopt},
      {"netmail with an empty body", "", "Sysop", "Pavel Point", "Re: Access", 0, 7, "", "", "", "",
       std::nullopt},
  };
  return kMessages;
}

constexpr std::int32_t kDeletedNumber = 3;
constexpr std::int32_t kReplacedNumber = 5;

const Written& Replacement() {
  static const Written kReplacement = {
      "replacement, longer than the message it replaces",
      "RU.LINUX",
      "Oleg Smirnov",
      "All",
      "Re: Kernel 2.0.36 (corrected)",
      0,
      0,
      "Works here too, after a second try.\rThe first build ran out of memory.\r",
      "Quib",
      "Tver, corrected ",
      "",
      std::nullopt};
  return kReplacement;
}

// Fills r with w; serial makes the MSGID of each message its own.
void Fill(const Written& w, std::uint32_t serial, MsgRecord& r) {
  r.Reset();
  r.area = w.area;
  r.fromName = w.from;
  r.toName = w.to;
  r.subject = w.subject;
  r.dateText = "14 Dec 98  21:30:00";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = w.area.empty() ? 1042 : 100;
  r.origPoint = w.origPoint;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = w.area.empty() ? 100 : 1;
  r.destPoint = w.destPoint;
  char id[16];
  std::snprintf(id, sizeof id, " %08x", 0x36750000U + serial);
  r.msgId = OrigAddrText(r).str() + id;
  r.tearLine = w.tearLine;
  r.origin = w.origin;
  r.flagSet[kFlagLocal] = true;
  if (w.area.empty()) {
    r.intl = "2:5020/100 2:5020/1042";
    r.flagSet[kFlagPrivate] = true;
  } else {
    r.seenBy->items->Insert("2:5020/1");
    r.seenBy->items->Insert("2:5020/100");
    r.path->items->Insert("2:5020/100");
  }
  if (!w.chrs.empty()) r.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: " + w.chrs));
  r.text->Assign(w.body);
}

// read_jam.js's line for message number written as w.
std::string ExpectedLine(std::int32_t number, const Written& w) {
  MsgRecord r;
  Fill(w, 0, r);
  const std::string address = OrigAddrText(r).str();
  if (w.shown) {
    return JsonLine(number, w.shown->from, w.to, w.shown->subject,
                    JamText(w.shown->body, w.tearLine, w.shown->origin, address, !w.area.empty()));
  }
  return JsonLine(number, Latin1ToUtf8(w.from), Latin1ToUtf8(w.to), Latin1ToUtf8(w.subject),
                  Latin1ToUtf8(JamText(w.body, w.tearLine, w.origin, address, !w.area.empty())));
}

// The library writes the messages into a new base, deletes one and replaces
// another; fidonet-jam reports every live message with its number, from,
// to, subject and text as they were written.
// Writes the messages into a new base at stem, deletes one and replaces
// another.
void WriteDeleteAndReplace(const std::string& stem) {
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kDenyWrite);
  ASSERT_NE(base, nullptr) << "the library cannot create a JAM base at " << stem;
  MsgRecord r;
  std::uint32_t serial = 0;
  for (const Written& w : WrittenMessages()) {
    SCOPED_TRACE(w.what);
    Fill(w, ++serial, r);
    ASSERT_EQ(base->WriteMsg(&r, 0), kStatusOk);
  }
  ASSERT_EQ(base->count, static_cast<std::int32_t>(WrittenMessages().size()));
  ASSERT_EQ(base->DeleteMsg(kDeletedNumber), kStatusOk);
  Fill(Replacement(), ++serial, r);
  ASSERT_EQ(base->WriteMsg(&r, kReplacedNumber), kStatusOk);
}

TEST(JamInteropTest, FidonetJamReadsWhatTheLibraryWrote) {
  SKIP_WITHOUT_INTEROP(testing::MissingFidonetJam());
  TempDir dir;
  const std::string stem = dir.File("written");
  ASSERT_NO_FATAL_FAILURE(WriteDeleteAndReplace(stem));
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < WrittenMessages().size(); ++i) {
    const auto number = static_cast<std::int32_t>(i + 1);
    if (number == kDeletedNumber) continue;
    lines.push_back(
        ExpectedLine(number, number == kReplacedNumber ? Replacement() : WrittenMessages()[i]));
  }
  const testing::ProgramResult run = testing::ReadWithFidonetJam(stem);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, JsonArray(lines));
}

// The same base after two more deletions in one run and a pack: fidonet-jam
// reads the live messages, numbered again from 1 in their order.
TEST(JamInteropTest, FidonetJamReadsABaseThatWasPacked) {
  SKIP_WITHOUT_INTEROP(testing::MissingFidonetJam());
  TempDir dir;
  const std::string stem = dir.File("packed");
  ASSERT_NO_FATAL_FAILURE(WriteDeleteAndReplace(stem));
  const auto last = static_cast<std::int32_t>(WrittenMessages().size());
  {
    std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kDenyWrite);
    ASSERT_NE(base, nullptr);
    std::int32_t deleted = 0;
    ASSERT_EQ(base->DeleteMsgs({1, last}, nullptr, deleted), DeleteOutcome::kDone);
    ASSERT_EQ(deleted, 2);
  }
  const PackResult packed = PackBase("!" + stem, false);
  ASSERT_EQ(packed.outcome, PackOutcome::kDone) << packed.detail;

  std::vector<std::string> lines;
  std::int32_t number = 0;
  for (std::int32_t n = 1; n <= last; ++n) {
    if (n == kDeletedNumber || n == 1 || n == last) continue;
    const std::size_t i = static_cast<std::size_t>(n - 1);
    lines.push_back(
        ExpectedLine(++number, n == kReplacedNumber ? Replacement() : WrittenMessages()[i]));
  }
  ASSERT_EQ(packed.live, number);
  const testing::ProgramResult run = testing::ReadWithFidonetJam(stem);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, JsonArray(lines));
}

// A base of ours is open (count 3) when another program appends a message;
// an append of ours after that goes behind it: the number is decided under
// the writer lock, from the files as they are then, so the other program's
// message is neither replaced nor deleted.
TEST(JamInteropTest, AnAppendBehindAnotherProgramsAppendKeepsItsMessage) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  TempDir dir;
  const std::string stem = dir.File("area");
  const auto message = [](MsgRecord& r, const std::string& subject) {
    r.Reset();
    r.fromName = "Our Writer";
    r.toName = "All";
    r.subject = subject;
    r.dateText = "03 Jan 24  11:18:52";
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 1;
    r.area = "RU.TEST";
    r.text->Assign("Body of " + subject + "\r");
    return &r;
  };
  std::unique_ptr<MsgBase> ours = OpenBase("!" + stem, kDenyAll);
  ASSERT_NE(ours, nullptr);
  MsgRecord r;
  for (const char* subject : {"ours 1", "ours 2", "ours 3"}) {
    ASSERT_EQ(ours->AppendMsg(message(r, subject)), kStatusOk);
  }
  ours.reset();

  ours = OpenBase("!" + stem, kDenyAll);
  ASSERT_NE(ours, nullptr);
  ASSERT_EQ(ours->count, 3);
  ASSERT_EQ(ours->AppendMsg(message(r, "ours 4")), kStatusOk);
  EXPECT_EQ(ours->lastWritten, 4);
  const std::string script = dir.File("script");
  ASSERT_TRUE(WriteFile(script,
                        "@msg\nfrom: Other Writer\nto: All\nsubject: theirs\n"
                        "date: 2024-01-03 11:20:00\ntext: Body of theirs\n@end\n"));
  const testing::ProgramResult other =
      testing::RunProgram(testing::SmapiProgram("smapi-write"), {"jam", stem, script});
  ASSERT_EQ(other.exitCode, 0) << other.out << other.err;
  EXPECT_EQ(ours->count, 4);  // what this base last saw
  ASSERT_EQ(ours->AppendMsg(message(r, "ours 5")), kStatusOk);
  EXPECT_EQ(ours->lastWritten, 6);
  ours.reset();

  std::unique_ptr<MsgBase> reader = OpenBase("!" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(reader, nullptr);
  std::vector<std::string> subjects;
  for (std::int32_t n = 1; n <= reader->count; ++n) {
    MsgRecord got;
    ASSERT_EQ(reader->ReadMsg(&got, n), kStatusOk) << n;
    EXPECT_EQ(got.attr & kAttrDeleted, 0u) << n;
    subjects.push_back(got.subject.str());
  }
  EXPECT_EQ(subjects,
            (std::vector<std::string>{"ours 1", "ours 2", "ours 3", "ours 4", "theirs", "ours 5"}));
  BaseProblems problems;
  reader->Check(problems);
  for (const BaseProblem& p : problems) {
    ADD_FAILURE() << p.location << ": " << p.text;
  }
}

// An echomail message as our writer stores it: with the address subfields
// that other JAM software leaves out in echo areas.
MsgRecord* EchoMessage(MsgRecord& r, const std::string& subject) {
  r.Reset();
  r.fromName = "Our Writer";
  r.toName = "All";
  r.subject = subject;
  r.dateText = "03 Jan 24  11:18:52";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 1;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 2;
  r.area = "RU.TEST";
  r.msgId = "2:5020/1 12345678";
  r.text->Assign("Body of " + subject + "\r");
  return &r;
}

// The subfieldLen of message n's header.
std::uint32_t SubfieldLen(const std::string& stem, std::int32_t n) {
  JamBase base;
  base.readOnly = true;
  MsgRecord r;
  if (base.Open(stem, kDenyWrite) != kStatusOk || base.ReadMsg(&r, n) != kStatusOk) {
    ADD_FAILURE() << "message " << n << " of " << stem << " does not read";
    return 0;
  }
  return base.workingHeader.subfieldLen;
}

// Runs smapi-write over the JAM base stem with the script text.
void SmapiWrite(const TempDir& dir, const std::string& stem, const std::string& scriptText) {
  const std::string script = dir.File("script");
  ASSERT_TRUE(WriteFile(script, scriptText));
  const testing::ProgramResult run =
      testing::RunProgram(testing::SmapiProgram("smapi-write"), {"jam", stem, script});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
}

void ExpectSound(const std::string& stem) {
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseProblems problems;
  base->Check(problems);
  for (const BaseProblem& p : problems) {
    ADD_FAILURE() << p.location << ": " << p.text;
  }
}

// Another program that marks a message read rewrites its header in place
// with its own subfield set, shorter than ours in an echo area; the rest
// of the old header stays behind, reached by no index entry. Those bytes
// are no damage: check finds the base sound, pack and repair drop them and
// keep every message. Before, check reported a bad signature behind the
// rewritten header and pack refused the base.
TEST(JamInteropTest, AHeaderRewrittenShorterByAnotherProgramIsNoDamage) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  enum class Then : std::uint8_t { kCheck, kPack, kRepair };
  struct Case {
    const char* name;
    std::int32_t updated;
    Then then;
  };
  const std::vector<Case> cases = {
      {"first rewritten, check", 1, Then::kCheck},  {"middle rewritten, check", 2, Then::kCheck},
      {"last rewritten, check", 3, Then::kCheck},   {"middle rewritten, pack", 2, Then::kPack},
      {"last rewritten, pack", 3, Then::kPack},     {"middle rewritten, repair", 2, Then::kRepair},
      {"last rewritten, repair", 3, Then::kRepair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string stem = dir.File("area");
    {
      std::unique_ptr<MsgBase> ours = OpenBase("!" + stem, kDenyAll);
      ASSERT_NE(ours, nullptr);
      MsgRecord r;
      for (const char* subject : {"one", "two", "three"}) {
        ASSERT_EQ(ours->AppendMsg(EchoMessage(r, subject)), kStatusOk);
      }
    }
    const std::uint32_t ourLen = SubfieldLen(stem, c.updated);
    const std::string headersBefore = testing::ReadFile(stem + ".jhr");
    SmapiWrite(dir, stem, "@update " + std::to_string(c.updated) + "\nattr: read\n@end\n");
    // Rewritten in place, shorter: bytes that no header owns are left.
    ASSERT_EQ(testing::ReadFile(stem + ".jhr").size(), headersBefore.size());
    ASSERT_LT(SubfieldLen(stem, c.updated), ourLen);

    if (c.then == Then::kPack) {
      const PackResult packed = PackBase("!" + stem, false);
      ASSERT_EQ(packed.outcome, PackOutcome::kDone) << packed.detail;
      EXPECT_EQ(packed.live, 3);
      EXPECT_EQ(testing::ReadFile(stem + ".jhr").size(),
                headersBefore.size() - (ourLen - SubfieldLen(stem, c.updated)));
    } else if (c.then == Then::kRepair) {
      const PackResult repaired = RepairBase("!" + stem);
      ASSERT_EQ(repaired.outcome, PackOutcome::kDone) << repaired.detail;
      EXPECT_TRUE(repaired.dropped.empty());
      EXPECT_EQ(repaired.live, 3);
    }
    ExpectSound(stem);
    std::unique_ptr<MsgBase> reader = OpenBase("!" + stem, kDenyWrite, BaseAccess::kReadOnly);
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> subjects;
    for (std::int32_t n = 1; n <= reader->count; ++n) {
      MsgRecord got;
      ASSERT_EQ(reader->ReadMsg(&got, n), kStatusOk) << n;
      EXPECT_EQ((got.attr & kAttrReceived) != 0, n == c.updated) << n;
      subjects.push_back(got.subject.str());
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two", "three"}));
  }
}

// The AREA line of smapi-list over the JAM base stem.
std::string SmapiAreaLine(const std::string& stem) {
  const testing::ProgramResult run =
      testing::RunProgram(testing::SmapiProgram("smapi-list"), {"jam", stem});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out.substr(0, run.out.find('\n'));
}

// A record that carries the deleted bit is written live, so other JAM
// software counts it as a message. Before, smapi saw a high message number
// of 4294967295.
TEST(JamInteropTest, ARecordWithTheDeletedBitIsALiveMessageForAnotherProgram) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  for (const std::int32_t n : {0, 1}) {
    SCOPED_TRACE(n == 0 ? "appended" : "replacing message 1");
    TempDir dir;
    const std::string stem = dir.File("area");
    {
      std::unique_ptr<MsgBase> ours = OpenBase("!" + stem, kDenyAll);
      ASSERT_NE(ours, nullptr);
      MsgRecord r;
      ASSERT_EQ(ours->AppendMsg(EchoMessage(r, "one")), kStatusOk);
      EchoMessage(r, "marked deleted");
      r.attr |= kAttrDeleted;
      ASSERT_EQ(ours->WriteMsg(&r, n), kStatusOk);
    }
    // Checked first: smapi opens the base for writing and may mend
    // activeMsgs.
    ExpectSound(stem);
    const std::string count = n == 0 ? "2" : "1";
    EXPECT_EQ(SmapiAreaLine(stem), "AREA type=jam mode=echo num=" + count + " high=" + count);
  }
}

// JAM seconds are unsigned. Before, a message dated 2040-06-01 that other
// software wrote read as 26 Apr 32.
TEST(JamInteropTest, DatesAfter2038ReadTheSameOnBothSides) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  struct Case {
    DateTime date;
    const char* listed;   // as smapi-list and the script write it
    const char* ftsDate;  // the date text the library reads
  };
  const std::vector<Case> cases = {
      {{2024, 1, 3, 11, 18, 52}, "2024-01-03 11:18:52", "03 Jan 24  11:18:52"},
      {{2038, 1, 19, 3, 14, 8}, "2038-01-19 03:14:08", "19 Jan 38  03:14:08"},
      {{2040, 6, 1, 12, 0, 0}, "2040-06-01 12:00:00", "01 Jun 40  12:00:00"},
      {{2099, 12, 31, 23, 59, 58}, "2099-12-31 23:59:58", "31 Dec 99  23:59:58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    TempDir dir;
    const std::string theirs = dir.File("theirs");
    SmapiWrite(dir, theirs,
               std::string("@msg\nfrom: Other Writer\nto: All\nsubject: dated\ndate: ") + c.listed +
                   "\ntext: Body\n@end\n");
    {
      std::unique_ptr<MsgBase> reader = OpenBase("!" + theirs, kDenyWrite, BaseAccess::kReadOnly);
      ASSERT_NE(reader, nullptr);
      MsgRecord got;
      ASSERT_EQ(reader->ReadMsg(&got, 1), kStatusOk);
      EXPECT_EQ(UnpackDateTime(got.dateWritten), c.date);
      EXPECT_EQ(got.dateText.str(), c.ftsDate);
    }

    const std::string ours = dir.File("ours");
    {
      std::unique_ptr<MsgBase> base = OpenBase("!" + ours, kDenyAll);
      ASSERT_NE(base, nullptr);
      MsgRecord r;
      EchoMessage(r, "dated");
      r.dateWritten = PackDateTime(c.date);
      r.dateArrived = PackDateTime(c.date);
      ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
    }
    const testing::ProgramResult listed =
        testing::RunProgram(testing::SmapiProgram("smapi-list"), {"jam", ours});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(std::string("\nDATE: ") + c.listed + "\n"), std::string::npos)
        << listed.out;
  }
}

}  // namespace
}  // namespace quib
