// RepairBase over JAM and Squish bases damaged at random: no message that
// read whole before the repair is lost or changed by it, and the repaired
// base is sound and packs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/base_report.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"
#include "testing/upkeep_bases.h"

namespace quib {
namespace {

// Every field of a message as read, but its unique number: a umsgid that
// two messages share after the damage is given anew to one of them.
std::string Image(const MsgRecord& r) {
  std::string s;
  const auto add = [&s](std::string_view key, std::string_view value) {
    s.append(key).append("=").append(value).append("\n");
  };
  // Every number field is rendered as decimal text, so images compare as strings.
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  add("from", r.fromName.view());
  add("to", r.toName.view());
  add("subject", r.subject.view());
  add("date", r.dateText.view());
  add("written", number(r.dateWritten));
  add("arrived", number(r.dateArrived));
  add("attr", number(r.attr));
  // Both addresses are written as zone:net/node.point, so a change in any part changes the image.
  add("orig", number(r.origZone) + ":" + number(r.origNet) + "/" + number(r.origNode) + "." +
                  number(r.origPoint));
  add("dest", number(r.destZone) + ":" + number(r.destNet) + "/" + number(r.destNode) + "." +
                  number(r.destPoint));
  add("msgid", r.msgId.view());
  add("reply", r.replyId.view());
  add("area", r.area.view());
  add("pid", r.pid.view());
  add("tear", r.tearLine.view());
  add("origin", r.origin.view());
  add("flags", r.flagsText.view());
  add("replyTo", number(r.replyTo));
  // One line per reply number, in order, so a reordered reply list counts as a change.
  for (const std::uint32_t reply : r.replies)
    add("replies", number(reply));
  for (const std::string& line : testing::Lines(*r.kludges))
    add("kludge", line);
  for (const std::string& line : testing::Lines(*r.traceLines))
    add("trace", line);
  for (const std::string& a : testing::Entries(*r.seenBy))
    add("seenby", a);
  for (const std::string& a : testing::Entries(*r.path))
    add("path", a);
  add("text", r.text->view());
  return s;
}

// The images of the messages that read, by number (empty for one that does
// not read).
std::vector<std::string> ReadAll(const std::string& identifier) {
  // An image is empty when the message does not read, which keeps each index at number minus one.
  std::vector<std::string> images;
  // A base that cannot be opened gives no images, so every later count is zero.
  std::unique_ptr<MsgBase> base = OpenBase(identifier, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) return images;
  MsgRecord r;
  // Message numbers run from 1 to count.
  for (std::int32_t n = 1; n <= base->count; ++n) {
    images.push_back(base->ReadMsg(&r, n) == kStatusOk ? Image(r) : std::string());
  }
  return images;
}

BaseProblems Problems(const std::string& identifier) {
  BaseProblems problems;
  std::unique_ptr<MsgBase> base = OpenBase(identifier, kDenyWrite, BaseAccess::kReadOnly);
  if (base == nullptr) {
    // A base that cannot be opened counts as one problem, so the emptiness check fails.
    problems.push_back({"base", "cannot be opened"});
  } else {
    base->Check(problems);
  }
  return problems;
}

// Counts exact matches, since a damaged base may hold a message twice.
std::size_t CountOf(const std::vector<std::string>& images, const std::string& image) {
  std::size_t n = 0;
  for (const std::string& i : images)
    n += i == image ? 1 : 0;
  return n;
}

TEST(RepairBaseTest, RandomDamageLosesNoMessageThatReadWhole) {
  struct Format {
    const char* name;
    std::vector<const char*> files;
    // Leaving the base header whole keeps the base recognisable; damage there is a separate
    // kDamaged case.
    std::size_t baseHeader;  // bytes of the first file that are not damaged
  };
  const Format kFormats[] = {
      {"jam", {".jhr", ".jdx", ".jdt"}, 1024},
      {"squish", {".sqd", ".sqi"}, 256},
  };
  constexpr int kRounds = 150;
  // A fixed seed makes every round repeat exactly.
  std::mt19937 random(20261217);
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const testing::UpkeepFormat* upkeep = nullptr;
    for (const testing::UpkeepFormat& f : testing::UpkeepFormats()) {
      // Finds the test helpers' entry for this format by name.
      if (f.name == std::string_view(format.name)) upkeep = &f;
    }
    ASSERT_NE(upkeep, nullptr);
    const testing::TempDir made;
    const std::string original = made.File("base");
    // Six messages with bodies of 30, 70, …, 230 bytes, each of its own letter, so each image is
    // distinct.
    std::vector<testing::UpkeepMessage> messages(6);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      messages[i].subject = "Message " + std::to_string(i + 1);
      messages[i].msgId = "2:5020/1 " + std::to_string(i + 1);
      messages[i].text =
          std::string(30 + 40 * i, static_cast<char>('a' + i)) + "\rSEEN-BY: 5020/1\r";
    }
    ASSERT_TRUE(testing::WriteUpkeepBase(*upkeep, original, messages));
    // The identifier is the format's type character followed by the path.
    const std::string originalId = std::string(1, upkeep->typeChar) + original;
    const std::vector<std::string> whole = ReadAll(originalId);
    ASSERT_EQ(whole.size(), messages.size());
    // The undamaged files are read once and copied into a fresh directory each round.
    std::vector<std::string> bytes;
    for (const char* ext : format.files)
      bytes.push_back(testing::ReadFile(original + ext));

    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const testing::TempDir dir;
      const std::string path = dir.File("base");
      const std::string id = std::string(1, upkeep->typeChar) + path;
      // Only one file is damaged per round.
      const std::size_t which = random() % bytes.size();
      for (std::size_t f = 0; f < bytes.size(); ++f) {
        std::string b = bytes[f];
        // In the first file, damage starts after the protected header bytes; other files may be
        // damaged anywhere.
        const std::size_t from = f == 0 ? format.baseHeader : 0;
        if (f == which && b.size() > from) {
          // One to three bytes change, each at a random position in [from, size) and to a random
          // value.
          const int changes = 1 + static_cast<int>(random() % 3);
          for (int c = 0; c < changes; ++c) {
            b[from + random() % (b.size() - from)] = static_cast<char>(random() & 0xFF);
          }
        }
        ASSERT_TRUE(testing::WriteFile(path + format.files[f], b));
      }
      // The messages that read as they were written.
      std::vector<std::string> kept;
      // Only messages that still read exactly as written must survive; damaged reads are left out.
      for (const std::string& image : ReadAll(id)) {
        if (CountOf(whole, image) > 0) kept.push_back(image);
      }

      const PackResult repaired = RepairBase(id);
      // Repair must succeed on any damage past the base header.
      ASSERT_EQ(repaired.outcome, PackOutcome::kDone) << repaired.detail;
      const BaseProblems problems = Problems(id);
      EXPECT_TRUE(problems.empty()) << problems.front().location << ": " << problems.front().text;
      const std::vector<std::string> after = ReadAll(id);
      for (const std::string& image : kept) {
        // At least as many copies as were readable, since repair may keep a message more than
        // once.
        EXPECT_GE(CountOf(after, image), CountOf(kept, image)) << image;
      }
      // A repaired base must also pack, and packing must keep the same messages.
      const PackResult packed = PackBase(id, false);
      ASSERT_EQ(packed.outcome, PackOutcome::kDone) << packed.detail;
      const std::vector<std::string> afterPack = ReadAll(id);
      for (const std::string& image : kept) {
        EXPECT_GE(CountOf(afterPack, image), CountOf(kept, image)) << image;
      }
    }
  }
}

}  // namespace
}  // namespace quib
