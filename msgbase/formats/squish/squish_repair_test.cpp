#include "msgbase/formats/squish/squish_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "testing/fixtures.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::BuildSquishBase;
using testing::PutU32;
using testing::SquishFiles;
using testing::SquishMessage;
using testing::U32At;
namespace sq = testing::squish;

// Three messages whose headers carry the umsgids 10, 20 and 30, as their
// index entries do; the entry of message 2 is lost. The repair gives its
// frame the umsgid of its header when no other message holds it, else a
// new one above the highest, and lists the messages by umsgid.
TEST(RepairSquishBaseTest, AMessageWithoutIndexEntryKeepsTheUmsgidOfItsHeader) {
  struct Case {
    const char* what;
    std::uint32_t headerUid2;         // the umsgid in message 2's header
    std::vector<std::uint32_t> uids;  // of the repaired index, in order
  };
  const Case kCases[] = {
      {"a free umsgid", 20, {10, 20, 30}},
      {"one below the others", 5, {5, 10, 30}},
      {"the umsgid of message 3", 30, {10, 30, 31}},
      {"none", 0, {10, 30, 31}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<SquishMessage> messages(3);
    messages[0].umsgid = 10;
    messages[1].umsgid = 20;
    messages[2].umsgid = 30;
    SquishFiles f = BuildSquishBase(messages);
    const std::uint32_t frame2 = U32At(f.index, 12);
    PutU32(f.data, frame2 + sq::kUmsgid, c.headerUid2);
    f.index.erase(12, 12);
    PutU32(f.data, sq::kNumMsg, 2);
    const testing::TempDir dir;
    const std::string stem = dir.File("base");
    ASSERT_TRUE(testing::WriteFile(SquishBase::DataPath(stem), f.data));
    ASSERT_TRUE(testing::WriteFile(SquishBase::IndexPath(stem), f.index));

    const PackResult r = RepairSquishBase(stem);
    ASSERT_EQ(r.outcome, PackOutcome::kDone) << r.detail;
    const std::string index = testing::ReadFile(SquishBase::IndexPath(stem));
    std::vector<std::uint32_t> uids;
    for (std::size_t at = 0; at + 12 <= index.size(); at += 12) {
      uids.push_back(U32At(index, at + 4));
    }
    EXPECT_EQ(uids, c.uids);
  }
}

}  // namespace
}  // namespace quib
