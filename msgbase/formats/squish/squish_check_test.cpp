/*
 * Tests CheckSquishBase on bases built in memory by the test builder. The first test covers a
 * sound three-message base, an empty base, and spare index records. A table then applies one
 * damage at a time to a fresh three-message base and expects the exact findings in file order.
 * Each damaged case is rerun with finding limits of 1 and 2. A 300-frame chain linked out of file
 * order is then bent into loops of several shapes.
 */
#include "msgbase/formats/squish/squish_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::BuildSquishBase;
using testing::PutU16;
using testing::PutU32;
using testing::SquishFiles;
using testing::SquishMessage;
using testing::U32At;
namespace sq = testing::squish;

// Putting the second message at 3000 lets cases name that frame by its offset, while the first and
// third are read from the index through Frame.
SquishFiles ThreeMessages() {
  std::vector<SquishMessage> messages(3);
  messages[1].at = 3000;
  return BuildSquishBase(messages);
}

// Index records are 12 bytes with the frame offset in their first four, so entry n is read at (n -
// 1) * 12; entry 3 is read at byte 24.
std::uint32_t Frame(const SquishFiles& f, int n) {
  return U32At(f.index, (n - 1) * 12);
}

TEST(CheckSquishBaseTest, WalksTheChainsOfASoundBase) {
  const SquishFiles f = ThreeMessages();
  const SquishCheckReport report = CheckSquishBase(f.data, f.index);
  EXPECT_TRUE(report.sound()) << report.problem;
  EXPECT_EQ(report.messageChain, (std::vector<std::uint32_t>{Frame(f, 1), 3000, Frame(f, 3)}));
  EXPECT_TRUE(report.freeChain.empty());
  // A header alone with an empty index is sound: numMsg and lastFrame are 0, so MessageChain
  // starts at 0 and no frame is walked.
  const SquishCheckReport empty = CheckSquishBase(testing::EmptySquishHeader(), "");
  EXPECT_TRUE(empty.sound()) << empty.problem;

  // Spare records behind the counted ones, as other software leaves them.
  SquishFiles spared = ThreeMessages();
  // Two records of 0xFF bytes become records 4 and 5, behind the 3 that numMsg counts; zeroing
  // their offsets at bytes 36 and 48 makes both spares.
  spared.index.append(24, '\xff');
  PutU32(spared.index, 36, 0);
  PutU32(spared.index, 48, 0);
  const SquishCheckReport withSpares = CheckSquishBase(spared.data, spared.index);
  EXPECT_TRUE(withSpares.sound()) << withSpares.problem;
}

TEST(CheckSquishBaseTest, FindsEachKindOfDamage) {
  // Frames: message 1 at 256, message 2 at 3000, message 3 at 3342.
  struct Case {
    const char* what;
    void (*damage)(SquishFiles& f);
    const char* findings;  // "location: text" lines
  };
  // Each case damages a fresh base and lists its findings as the sorted report gives them: data
  // file by offset, then index by entry.
  const Case kCases[] = {
      {"short data file", [](SquishFiles& f) { f.data.resize(100); },
       "data file: shorter than the base header (100 of 256 bytes)\n"},
      {"frame header size 0", [](SquishFiles& f) { PutU16(f.data, sq::kFrameHeaderSize, 0); },
       "base header: lengths 256 and 0, not 256 and 28\n"},
      {"numMsg other than the index", [](SquishFiles& f) { PutU32(f.data, sq::kNumMsg, 2); },
       "frame at offset 3342: a message frame that no index entry names\n"
       "index entry 3: behind the 2 that num msg counts, but not a spare entry (offset 3342)\n"},
      {"a record behind num msg that is almost a spare",
       [](SquishFiles& f) {
         // Record 4 is a spare except for its last four bytes, at 44, which get 0x7FFFFFFF instead
         // of 0xFFFFFFFF.
         f.index.append(12, '\xff');
         PutU32(f.index, 36, 0);
         PutU32(f.index, 44, 0x7FFFFFFF);
       },
       "index entry 4: behind the 3 that num msg counts, but not a spare entry (offset 0)\n"},
      {"index cut inside a record", [](SquishFiles& f) { f.index.resize(35); },
       "base header: num msg 3, but the index holds 2 entries\n"
       "frame at offset 3342: a message frame that no index entry names\n"
       "index entry 3: cut short (11 of 12 bytes)\n"},
      {"message chain that loops back",
       [](SquishFiles& f) { PutU32(f.data, Frame(f, 3) + sq::kNextFrame, Frame(f, 1)); },
       "frame at offset 3342: the message chain loops back to the frame at offset 256\n"},
      {"message chain that points at itself",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kNextFrame, 3000); },
       "frame at offset 3000: the message chain loops back to the frame at offset 3000\n"},
      {"a previous link that does not point back",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kPrevFrame, 0); },
       "frame at offset 3000: its previous frame is 0, not 256\n"},
      {"a link past the end of the file",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kNextFrame, 0x7FFFFFF0); },
       "frame at offset 3000: the message chain goes on to offset 2147483632, past the end of "
       "the data file\n"},
      {"a link to where no frame starts",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kNextFrame, 3010); },
       "frame at offset 3000: the message chain goes on to offset 3010, where no frame "
       "starts\n"},
      {"a link into the base header", [](SquishFiles& f) { PutU32(f.data, sq::kBeginFrame, 8); },
       "base header: the message chain goes on to offset 8, inside the base header\n"},
      {"lastFrame not the chain's end",
       [](SquishFiles& f) { PutU32(f.data, sq::kLastFrame, 3000); },
       "base header: the message chain ends at offset 3342, the header says 3000\n"},
      {"index order other than the chain's",
       [](SquishFiles& f) {
         // Only the index is changed: the chain is still whole, so ChainPlaces finds each frame
         // and each entry reports the other's place.
         const std::uint32_t first = Frame(f, 1);
         PutU32(f.index, 0, Frame(f, 2));
         PutU32(f.index, 12, first);
       },
       "index entry 1: points at the frame at place 2 of the message chain (offset 3000)\n"
       "index entry 2: points at the frame at place 1 of the message chain (offset 256)\n"},
      {"an index entry off the chain", [](SquishFiles& f) { PutU32(f.index, 12, 2000); },
       "frame at offset 3000: a message frame that no index entry names\n"
       "index entry 2: points at offset 2000, which is not in the message chain\n"},
      {"a free frame in the message chain",
       [](SquishFiles& f) { PutU16(f.data, 3000 + sq::kFrameType, 1); },
       "frame at offset 3000: a free frame in the message chain\n"},
      {"clen larger than the message",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kClen, 0x10000); },
       "frame at offset 3000: lengths that do not fit the frame or the file (frame 314, "
       "message 314, control 65536 bytes)\n"},
      {"msgLength past the end of the file",
       [](SquishFiles& f) {
         // Both lengths are raised so msgLength <= frameLength still holds; only the file bound
         // fails: 3342 + 28 + 65536 is past the 3684-byte file.
         PutU32(f.data, Frame(f, 3) + sq::kMsgLength, 0x10000);
         PutU32(f.data, Frame(f, 3) + sq::kFrameLength, 0x10000);
       },
       "frame at offset 3342: lengths that do not fit the frame or the file (frame 65536, "
       "message 65536, control 28 bytes)\n"},
      {"a free chain of a message frame",
       [](SquishFiles& f) {
         // The free walk stops at the type check before 3000 is pushed, so the free list stays
         // empty and entry 2 draws no finding.
         PutU32(f.data, sq::kFreeFrame, 3000);
         PutU32(f.data, sq::kLastFreeFrame, 3000);
       },
       "frame at offset 3000: a message frame in the free chain\n"},
      {"garbage behind the last frame", [](SquishFiles& f) { f.data += "garbage"; },
       "data file: 7 bytes behind the end of the last frame (offset 3684) in no chain\n"},
      {"a frame of no chain behind the last frame",
       [](SquishFiles& f) { f.data += f.data.substr(3000, 684); },
       "data file: 684 bytes behind the end of the last frame (offset 3684) in no chain\n"},
      {"a free chain head without a tail",
       [](SquishFiles& f) {
         // The message walk stops at 3000 on its type, so the message chain is not whole and entry
         // 3 draws no finding. The free walk takes 3000, whose previous link is 256, then reaches
         // the message frame 3342. Entry 2 then finds 3000 in the free list.
         PutU16(f.data, 3000 + sq::kFrameType, 1);
         PutU32(f.data, sq::kFreeFrame, 3000);
       },
       "frame at offset 3000: a free frame in the message chain\n"
       "frame at offset 3000: its previous frame is 256, not 0\n"
       "frame at offset 3342: a message frame in the free chain\n"
       "index entry 2: points at the free frame at offset 3000\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SquishFiles f = ThreeMessages();
    c.damage(f);
    const SquishCheckReport report = CheckSquishBase(f.data, f.index);
    std::string findings;
    for (const SquishFinding& finding : report.findings) {
      findings += finding.location + ": " + finding.text + "\n";
    }
    EXPECT_EQ(findings, c.findings);
    ASSERT_FALSE(report.sound());
    // problem is taken from the first finding after sorting, so it must match the first line.
    EXPECT_EQ(report.problem + "\n", findings.substr(0, findings.find('\n') + 1));

    // With a limit, as many are kept as it allows and the rest counted;
    // the base is unsound all the same.
    const auto total = static_cast<std::size_t>(std::count(findings.begin(), findings.end(), '\n'));
    // With limit 1 and the four findings of the last case, one is kept and three are counted in
    // unlisted.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}}) {
      const SquishCheckReport limited = CheckSquishBase(f.data, f.index, limit);
      EXPECT_EQ(limited.findings.size(), std::min(limit, total));
      EXPECT_EQ(limited.findings.size() + limited.unlisted, total);
      EXPECT_FALSE(limited.sound());
      EXPECT_FALSE(limited.problem.empty());
    }
  }
}

// A chain of 300 frames linked out of file order (place k holds the frame
// of message k * 7 mod 300), then made to loop: the loop is reported once,
// at the frame whose link closes it, and nothing of the frames the walk
// passes again.
TEST(CheckSquishBaseTest, FindsALoopInALongChainOutOfFileOrder) {
  constexpr std::size_t kFrames = 300;
  const auto build = [] {
    SquishFiles f = BuildSquishBase(std::vector<SquishMessage>(kFrames));
    std::vector<std::uint32_t> chain(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
      // 7 and 300 share no factor, so each message appears once; place 43 holds message 1, since
      // 43 * 7 = 301. Offsets do not rise along the chain, so the walk must use FirstRepeat at its
      // looks.
      chain[k] = Frame(f, static_cast<int>(k * 7 % kFrames) + 1);
    }
    for (std::size_t k = 0; k < kFrames; ++k) {
      // The links both ways and the index are rewritten to the new order, so the unbent chain is
      // sound.
      PutU32(f.data, chain[k] + sq::kNextFrame, k + 1 < kFrames ? chain[k + 1] : 0);
      PutU32(f.data, chain[k] + sq::kPrevFrame, k > 0 ? chain[k - 1] : 0);
      PutU32(f.index, k * 12, chain[k]);
    }
    PutU32(f.data, sq::kBeginFrame, chain.front());
    PutU32(f.data, sq::kLastFrame, chain.back());
    return std::pair{f, chain};
  };
  {
    const auto [f, chain] = build();
    const SquishCheckReport report = CheckSquishBase(f.data, f.index);
    EXPECT_TRUE(report.sound()) << report.problem;
    EXPECT_EQ(report.messageChain, chain);
  }
  struct Case {
    std::size_t from;  // the place whose next link is bent back
    std::size_t to;
  };
  // Looks come at 64, 128, 256 and 512 frames walked. 70 to 69 is caught at 128 with the repeat at
  // place 71. 150 to 150 and 249 to 99 are caught at 256, at places 151 and 250. The whole ring,
  // 299 to 0, is caught at 512 with the repeat at place 300.
  for (const Case c : {Case{249, 99}, Case{299, 0}, Case{150, 150}, Case{70, 69}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    auto [f, chain] = build();
    PutU32(f.data, chain[c.from] + sq::kNextFrame, chain[c.to]);
    const SquishCheckReport report = CheckSquishBase(f.data, f.index);
    std::string findings;
    for (const SquishFinding& finding : report.findings) {
      findings += finding.location + ": " + finding.text + "\n";
    }
    // Frames walked again have previous links that do not point back, such as chain[99] reached
    // from chain[249]. Truncate drops those findings, so only the loop remains.
    EXPECT_EQ(findings, "frame at offset " + std::to_string(chain[c.from]) +
                            ": the message chain loops back to the frame at offset " +
                            std::to_string(chain[c.to]) + "\n");
    // The walk resizes its frames to the first repeat, which is from + 1, keeping the frame whose
    // link closes the loop as the last.
    chain.resize(c.from + 1);
    EXPECT_EQ(report.messageChain, chain);
  }
}

}  // namespace
}  // namespace quib
