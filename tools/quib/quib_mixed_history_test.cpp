// A base kept by two programs in turn, as real areas are: another Squish,
// JAM and *.msg library (smapi, run as a black box through smapi-write and
// smapi-list) appends, deletes, replaces a message and rewrites a header in
// place; quib copies messages in, deletes, packs, purges and links. The
// turns follow a random history per seed. After every step both programs
// succeed, both list exactly the messages the history left alive, in the
// same order, and quib check finds the base sound. A failing step names its
// seed and the history that led to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"
#include "tools/common/exit_codes.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::RunQuib;
using testing::TempDir;
using testing::WriteFile;

constexpr int kSeeds = 3;
constexpr int kStepsPerSeed = 30;

struct HistoryFormat {
  const char* word;       // the format word of quib names, without the colon
  const char* smapiType;  // the smapi programs' type word
  char typeChar;          // the library's type character
  const char* packArgs;   // what follows "pack": a message directory renumbers
};

constexpr HistoryFormat kFormats[] = {
    {"jam", "jam", 'J', ""},
    {"squish", "squish", 'S', ""},
    {"msg", "msg", 'F', "--renumber"},
};

// One live message as smapi lists it.
struct SmapiEntry {
  int msgn = 0;     // the number smapi-write's @replace and @update take
  std::string uid;  // the number @killuid takes
  std::string subject;
};

// Subjects carry a serial that nothing else shares: "m0007". The same
// serial gives the date, one hour apart, so that purge --keep has no ties.
std::string SubjectOf(int serial) {
  char text[16];
  std::snprintf(text, sizeof text, "m%04d", serial);
  return text;
}

DateTime DateOf(int serial) {
  return DateTime{
      2024, 1, 1 + static_cast<std::uint32_t>(serial / 24), static_cast<std::uint32_t>(serial % 24),
      0,    0};
}

std::string MsgIdOf(int serial) {
  char text[32];
  std::snprintf(text, sizeof text, "2:5020/1 %08x", static_cast<unsigned>(serial));
  return text;
}

class MixedHistory {
 public:
  MixedHistory(const HistoryFormat& format, unsigned seed)
      : format_(format), seed_(seed), random_(seed), base_(dir_.File("area")) {}

  // Runs the whole history; false after the first step that failed, which
  // has then added a gtest failure.
  bool Run() {
    if (!OtherAppends()) return false;
    for (int step = 1; step <= kStepsPerSeed; ++step) {
      if (!Step() || !Verify()) return false;
    }
    return true;
  }

 private:
  std::string QuibName() const { return std::string(format_.word) + ":" + base_; }

  void Log(const std::string& line) { history_ += "  " + line + "\n"; }

  bool Fail(const std::string& what) {
    ADD_FAILURE() << format_.word << " seed " << seed_ << ": " << what << "\nhistory:\n"
                  << history_;
    return false;
  }

  bool Expect(const ProgramResult& r, const std::string& what) {
    if (r.exitCode == 0) return true;
    return Fail(what + " exited " + std::to_string(r.exitCode) + "\n" + r.out + r.err);
  }

  int NewSerial() {
    const int serial = nextSerial_++;
    dateSerial_.resize(nextSerial_);
    dateSerial_[serial] = serial;
    return serial;
  }

  // A message for smapi-write's script: an echomail with MSGID, sometimes a
  // REPLY to an earlier message.
  std::string SmapiMessage(int serial) {
    const DateTime d = DateOf(serial);
    char date[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:00:00", d.year, d.month, d.day, d.hour);
    std::string script =
        "from: Other Editor\nto: All\nsubject: " + SubjectOf(serial) + "\ndate: " + date +
        "\norig: 2:5020/1\ndest: 2:5020/2\nkludge: MSGID: " + MsgIdOf(serial) + "\n";
    if (serial > 1 && random_() % 2 == 0) {
      script += "kludge: REPLY: " + MsgIdOf(static_cast<int>(random_() % serial)) + "\n";
    }
    script += "text: Written by the other program.\ntear: Other\norigin: Other (2:5020/1)\n";
    return script;
  }

  bool RunSmapiWrite(const std::string& script, const std::string& what) {
    const std::string file = dir_.File("step.script");
    if (!WriteFile(file, script)) return Fail("cannot write " + file);
    return Expect(
        RunProgram(testing::SmapiProgram("smapi-write"), {format_.smapiType, base_, file}),
        "smapi-write (" + what + ")");
  }

  bool OtherAppends() {
    const int n = 1 + static_cast<int>(random_() % 3);
    std::string script;
    std::string names;
    for (int i = 0; i < n; ++i) {
      const int serial = NewSerial();
      script += "@msg\n" + SmapiMessage(serial) + "@end\n";
      live_.push_back(SubjectOf(serial));
      names += " " + SubjectOf(serial);
    }
    Log("other appends" + names);
    return RunSmapiWrite(script, "append");
  }

  bool OtherKills() {
    const std::size_t i = random_() % live_.size();
    SmapiEntry entry;
    if (!SmapiEntryOf(live_[i], entry)) return false;
    Log("other kills " + live_[i] + " (uid " + entry.uid + ")");
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
    return RunSmapiWrite("@killuid " + entry.uid + "\n", "kill");
  }

  bool OtherReplaces() {
    const std::size_t i = random_() % live_.size();
    SmapiEntry entry;
    if (!SmapiEntryOf(live_[i], entry)) return false;
    const int serial = NewSerial();
    Log("other replaces " + live_[i] + " (msgn " + std::to_string(entry.msgn) + ") by " +
        SubjectOf(serial));
    live_[i] = SubjectOf(serial);
    return RunSmapiWrite(
        "@replace " + std::to_string(entry.msgn) + "\n" + SmapiMessage(serial) + "@end\n",
        "replace");
  }

  // Rewrites a header in place: marks the message read and gives it a new
  // subject of the same length; its date stays.
  bool OtherUpdates() {
    const std::size_t i = random_() % live_.size();
    SmapiEntry entry;
    if (!SmapiEntryOf(live_[i], entry)) return false;
    const int oldSerial = std::stoi(live_[i].substr(1));
    const int serial = NewSerial();
    dateSerial_[serial] = dateSerial_[oldSerial];
    Log("other rewrites the header of " + live_[i] + " (msgn " + std::to_string(entry.msgn) +
        ") as read, subject " + SubjectOf(serial));
    live_[i] = SubjectOf(serial);
    return RunSmapiWrite("@update " + std::to_string(entry.msgn) +
                             "\nattr: read\nsubject: " + SubjectOf(serial) + "\n@end\n",
                         "update");
  }

  bool QuibCopiesIn() {
    const std::string packet = dir_.File("in.pkt");
    std::filesystem::remove(packet);
    std::unique_ptr<MsgBase> in = OpenBase("P" + packet, kDenyAll);
    if (in == nullptr) return Fail("cannot create " + packet);
    const int n = 1 + static_cast<int>(random_() % 3);
    std::string names;
    auto record = std::make_unique<MsgRecord>();
    for (int i = 0; i < n; ++i) {
      const int serial = NewSerial();
      record->Reset();
      record->fromName = "Quib User";
      record->toName = "All";
      record->subject = SubjectOf(serial);
      record->dateText = FormatFtsDate(DateOf(serial));
      record->area = "MIXED";
      record->origZone = record->destZone = 2;
      record->origNet = record->destNet = 5020;
      record->origNode = 2;
      record->destNode = 1;
      record->origPoint = record->destPoint = 0;
      record->msgId = "2:5020/2 " + MsgIdOf(serial).substr(9);
      if (random_() % 2 == 0) {
        record->replyId = MsgIdOf(static_cast<int>(random_() % serial));
      }
      record->text->Assign("Copied in by quib.\r");
      record->tearLine = "quib";
      record->origin = "Quib (2:5020/2)";
      if (in->AppendMsg(record.get()) != kStatusOk) return Fail("cannot write " + packet);
      live_.push_back(SubjectOf(serial));
      names += " " + SubjectOf(serial);
    }
    in.reset();
    Log("quib copies in" + names);
    return Expect(RunQuib({"copy", "-q", packet, QuibName()}), "quib copy");
  }

  bool QuibDeletes() {
    const std::size_t i = random_() % live_.size();
    std::vector<std::pair<std::int32_t, std::string>> ours;
    if (!ReadOurs(ours)) return false;
    const auto found =
        std::find_if(ours.begin(), ours.end(), [&](const auto& m) { return m.second == live_[i]; });
    if (found == ours.end()) return Fail("quib does not see " + live_[i]);
    Log("quib deletes " + live_[i] + " (number " + std::to_string(found->first) + ")");
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
    return Expect(RunQuib({"delete", QuibName(), std::to_string(found->first)}), "quib delete");
  }

  bool QuibPacks() {
    Log(std::string("quib pack ") + format_.packArgs);
    std::vector<std::string> args{"pack", QuibName()};
    if (*format_.packArgs != '\0') args.emplace_back(format_.packArgs);
    return Expect(RunQuib(args), "quib pack");
  }

  // Keeps the newest messages by date, one or two fewer than are live.
  bool QuibPurges() {
    const std::size_t drop = 1 + random_() % 2;
    const std::size_t keep = live_.size() > drop ? live_.size() - drop : 0;
    std::vector<std::string> byDate = live_;
    std::sort(byDate.begin(), byDate.end(), [&](const std::string& a, const std::string& b) {
      return DateSerial(a) > DateSerial(b);
    });
    byDate.resize(keep);
    std::erase_if(live_, [&](const std::string& s) {
      return std::find(byDate.begin(), byDate.end(), s) == byDate.end();
    });
    Log("quib purge --keep " + std::to_string(keep));
    return Expect(RunQuib({"purge", "--keep", std::to_string(keep), QuibName()}), "quib purge");
  }

  bool QuibLinks() {
    Log("quib link");
    return Expect(RunQuib({"link", QuibName()}), "quib link");
  }

  int DateSerial(const std::string& subject) const {
    return dateSerial_[static_cast<std::size_t>(std::stoi(subject.substr(1)))];
  }

  bool Step() {
    // With few messages left, appends come first, so that the other steps
    // have something to work on.
    if (live_.size() < 3) {
      return random_() % 2 == 0 ? OtherAppends() : QuibCopiesIn();
    }
    switch (random_() % 9) {
      case 0:
        return OtherAppends();
      case 1:
        return OtherKills();
      case 2:
        return OtherReplaces();
      case 3:
        return OtherUpdates();
      case 4:
        return QuibCopiesIn();
      case 5:
        return QuibDeletes();
      case 6:
        return QuibPacks();
      case 7:
        return QuibPurges();
      default:
        return QuibLinks();
    }
  }

  // The live messages as the library reads them: number and subject.
  bool ReadOurs(std::vector<std::pair<std::int32_t, std::string>>& ours) {
    std::unique_ptr<MsgBase> base =
        OpenBase(std::string(1, format_.typeChar) + base_, kDenyNone, BaseAccess::kReadOnly);
    if (base == nullptr) return Fail("the library cannot open the base");
    auto record = std::make_unique<MsgRecord>();
    for (std::int32_t n = base->NextMsg(0); n != 0; n = base->NextMsg(n)) {
      record->Reset();
      // A deleted JAM message has no header to read; a live one that
      // cannot be read is missing from the list, which the comparison
      // with the history then shows.
      if (base->ReadMsg(record.get(), n) == kStatusOk && (record->attr & kAttrDeleted) == 0) {
        ours.emplace_back(n, std::string(record->subject.view()));
      }
    }
    return true;
  }

  // The live messages as smapi lists them, listed from a copy of the base
  // since smapi opens what it lists for writing.
  bool ReadTheirs(std::vector<SmapiEntry>& theirs) {
    const std::filesystem::path copy = dir_.File("listed");
    std::filesystem::remove_all(copy);
    std::filesystem::create_directory(copy);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("area", 0) == 0) {
        std::filesystem::copy(entry.path(), copy / name, std::filesystem::copy_options::recursive,
                              error);
        if (error) return Fail("cannot copy " + name + ": " + error.message());
      }
    }
    const ProgramResult r = RunProgram(testing::SmapiProgram("smapi-list"),
                                       {format_.smapiType, (copy / "area").string()});
    if (!Expect(r, "smapi-list")) return false;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("MSGN: ", 0) == 0) {
        theirs.emplace_back();
        theirs.back().msgn = std::stoi(line.substr(6));
      } else if (!theirs.empty() && line.rfind("UID: ", 0) == 0) {
        theirs.back().uid = line.substr(5);
      } else if (!theirs.empty() && line.rfind("SUBJECT: ", 0) == 0) {
        theirs.back().subject = line.substr(9);
      }
    }
    return true;
  }

  bool SmapiEntryOf(const std::string& subject, SmapiEntry& entry) {
    std::vector<SmapiEntry> theirs;
    if (!ReadTheirs(theirs)) return false;
    for (const SmapiEntry& e : theirs) {
      if (e.subject == subject) {
        entry = e;
        return true;
      }
    }
    return Fail("smapi does not list " + subject);
  }

  static std::string Join(const std::vector<std::string>& subjects) {
    std::string text;
    for (const std::string& s : subjects)
      text += " " + s;
    return text;
  }

  bool Verify() {
    std::vector<std::pair<std::int32_t, std::string>> ours;
    if (!ReadOurs(ours)) return false;
    std::vector<std::string> ourSubjects;
    for (const auto& m : ours)
      ourSubjects.push_back(m.second);
    if (ourSubjects != live_) {
      return Fail("the library lists" + Join(ourSubjects) + "\nthe history left" + Join(live_));
    }
    std::vector<SmapiEntry> theirs;
    if (!ReadTheirs(theirs)) return false;
    std::vector<std::string> theirSubjects;
    for (const SmapiEntry& e : theirs)
      theirSubjects.push_back(e.subject);
    if (theirSubjects != live_) {
      return Fail("smapi lists" + Join(theirSubjects) + "\nthe history left" + Join(live_));
    }
    return Expect(RunQuib({"check", QuibName()}), "quib check");
  }

  const HistoryFormat& format_;
  unsigned seed_;
  std::mt19937 random_;
  TempDir dir_;
  std::string base_;
  std::vector<std::string> live_;  // subjects of the live messages, in base order
  std::vector<int> dateSerial_;    // per serial, the serial its date comes from
  int nextSerial_ = 1;
  std::string history_;
};

// Shown in test names and listings as the format word.
void PrintTo(const HistoryFormat& format, std::ostream* out) {
  *out << format.word;
}

class QuibMixedHistoryTest : public ::testing::TestWithParam<HistoryFormat> {};

TEST_P(QuibMixedHistoryTest, BothProgramsTakingTurnsKeepOneSoundBase) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    MixedHistory history(GetParam(), seed);
    history.Run();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, QuibMixedHistoryTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.word); });

}  // namespace
}  // namespace quib::cli
