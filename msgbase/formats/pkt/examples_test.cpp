// The shipped example packets: every packet reads whole, and the origins
// they hold are exactly the expected list that the generator wrote beside
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/strings.h"
#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::ReadFile;
using testing::SourcePath;
using testing::TempDir;

TEST(ExamplesTest, OriginsOfTheExamplesAreTheExpectedList) {
  TempDir dir;
  std::vector<std::string> origins;
  int packets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("examples"))) {
    const std::string name = entry.path().filename().string();
    // Only .pkt files count; notapacket.pkt is checked by the next test.
    if (entry.path().extension() != ".pkt" || name == "notapacket.pkt") continue;
    SCOPED_TRACE(name);
    // Each packet is opened as a copy in the temp directory, so the shipped example is never
    // opened itself.
    const std::string copy = dir.File(name);
    ASSERT_TRUE(testing::CopyFile(entry.path().string(), copy));
    std::unique_ptr<MsgBase> base = OpenBase("p" + copy, kDenyWrite);
    ASSERT_NE(base, nullptr);
    ++packets;
    // Every example packet holds at least two messages.
    EXPECT_GE(base->count, 2);
    MsgRecord record;
    for (std::int32_t n = 1; n <= base->count; ++n) {
      ASSERT_EQ(base->ReadMsg(&record, n), kStatusOk);
      // A message without an origin adds nothing to the list.
      if (record.origin.empty()) continue;
      String255 text = TrimSet(record.origin, BlankSet);
      // An origin of blanks only becomes one space, so it still shows as a line of the list.
      if (text.empty()) text = " ";
      origins.push_back(text.str());
    }
  }
  // Exactly three example packets take part, notapacket.pkt left out.
  EXPECT_EQ(packets, 3);
  // Sorted with CompareBytes, duplicates dropped, and each origin ended with CR LF, matching the
  // expected file's form.
  std::sort(origins.begin(), origins.end(), [](const std::string& a, const std::string& b) {
    return std::is_lt(CompareBytes(a, b));
  });
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  std::string list;
  for (const std::string& o : origins)
    list += o + "\r\n";
  EXPECT_EQ(list, ReadFile(SourcePath("examples/expected-origins.txt")));
}

TEST(ExamplesTest, NotAPacketIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string copy = dir.File("notapacket.pkt");
  ASSERT_TRUE(testing::CopyFile(SourcePath("examples/notapacket.pkt"), copy));
  const std::string before = ReadFile(copy);
  ASSERT_GT(before.size(), 60U);
  EXPECT_EQ(OpenBase("p" + copy, kDenyWrite), nullptr);
  // The refused open must leave every byte of the file as it was.
  EXPECT_EQ(ReadFile(copy), before);
}

}  // namespace
}  // namespace quib
