#include "msgbase/formats/squish/squish_check.h"

#include <gtest/gtest.h>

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

SquishFiles ThreeMessages() {
  std::vector<SquishMessage> messages(3);
  messages[1].at = 3000;
  return BuildSquishBase(messages);
}

std::uint32_t Frame(const SquishFiles& f, int n) {
  return U32At(f.index, (n - 1) * 12);
}

TEST(CheckSquishBaseTest, WalksTheChainsOfASoundBase) {
  const SquishFiles f = ThreeMessages();
  const SquishCheckReport report = CheckSquishBase(f.data, f.index);
  EXPECT_TRUE(report.sound()) << report.problem;
  EXPECT_EQ(report.messageChain, (std::vector<std::uint32_t>{Frame(f, 1), 3000, Frame(f, 3)}));
  EXPECT_TRUE(report.freeChain.empty());
  const SquishCheckReport empty = CheckSquishBase(testing::EmptySquishHeader(), "");
  EXPECT_TRUE(empty.sound()) << empty.problem;
}

TEST(CheckSquishBaseTest, FindsEachKindOfDamage) {
  struct Case {
    const char* what;
    void (*damage)(SquishFiles& f);
  };
  const Case kCases[] = {
      {"short data file", [](SquishFiles& f) { f.data.resize(100); }},
      {"frame header size 0", [](SquishFiles& f) { PutU16(f.data, sq::kFrameHeaderSize, 0); }},
      {"numMsg other than the index", [](SquishFiles& f) { PutU32(f.data, sq::kNumMsg, 2); }},
      {"index cut inside a record", [](SquishFiles& f) { f.index.resize(35); }},
      {"message chain that loops back",
       [](SquishFiles& f) { PutU32(f.data, Frame(f, 3) + sq::kNextFrame, Frame(f, 1)); }},
      {"message chain that points at itself",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kNextFrame, 3000); }},
      {"a previous link that does not point back",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kPrevFrame, 0); }},
      {"a link past the end of the file",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kNextFrame, 0x7FFFFFF0); }},
      {"a link into the base header", [](SquishFiles& f) { PutU32(f.data, sq::kBeginFrame, 8); }},
      {"lastFrame not the chain's end",
       [](SquishFiles& f) { PutU32(f.data, sq::kLastFrame, 3000); }},
      {"index order other than the chain's",
       [](SquishFiles& f) {
         PutU32(f.index, 0, Frame(f, 2));
         PutU32(f.index, 12, Frame(f, 1));
       }},
      {"a free frame in the message chain",
       [](SquishFiles& f) { PutU16(f.data, 3000 + sq::kFrameType, 1); }},
      {"clen larger than the message",
       [](SquishFiles& f) { PutU32(f.data, 3000 + sq::kClen, 0x10000); }},
      {"msgLength past the end of the file",
       [](SquishFiles& f) {
         PutU32(f.data, Frame(f, 3) + sq::kMsgLength, 0x10000);
         PutU32(f.data, Frame(f, 3) + sq::kFrameLength, 0x10000);
       }},
      {"a free chain of a message frame",
       [](SquishFiles& f) {
         PutU32(f.data, sq::kFreeFrame, 3000);
         PutU32(f.data, sq::kLastFreeFrame, 3000);
       }},
      {"a free chain head without a tail",
       [](SquishFiles& f) {
         PutU16(f.data, 3000 + sq::kFrameType, 1);
         PutU32(f.data, sq::kFreeFrame, 3000);
       }},
  };
  for (const Case& c : kCases) {
    SquishFiles f = ThreeMessages();
    c.damage(f);
    const SquishCheckReport report = CheckSquishBase(f.data, f.index);
    EXPECT_FALSE(report.sound()) << c.what;
  }
}

}  // namespace
}  // namespace quib
