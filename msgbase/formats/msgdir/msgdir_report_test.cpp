// MsgDirBase::Describe and MsgDirBase::Check over a directory that holds a
// sound message next to one entry of every kind of damage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "msgbase/base_report.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::TempDir;
using testing::WriteFile;

const std::string kMessage = std::string(StoredMsgHeader::kSize, '\0') + "Hello\r";

class MsgDirReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("1.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("3.msg"), std::string(100, '\0')));
    ASSERT_TRUE(WriteFile(dir_.File("4.MSG"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("4.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("abc.msg"), kMessage));
    ASSERT_TRUE(WriteFile(dir_.File("notes.txt"), "not matched by the mask"));
    ASSERT_EQ(mkdir(dir_.File("5.msg").c_str(), 0755), 0);
  }

  std::unique_ptr<MsgBase> Open() {
    return OpenBase("#" + dir_.path(), kDenyWrite, BaseAccess::kReadOnly);
  }

  TempDir dir_;
};

TEST_F(MsgDirReportTest, ReportsEachBadEntryByItsFileInNumberOrder) {
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  const BaseProblems want = {
      {"file abc.msg", "name is no message number"},
      {"file 3.msg", "short file: 100 of 190 header bytes"},
      {"file 4.msg", "another file holds message 4 too"},
      {"file 5.msg", "not a regular file"},
  };
  EXPECT_EQ(problems, want);
}

TEST_F(MsgDirReportTest, ReportsAFileThatCannotBeRead) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not keep the superuser out";
  }
  ASSERT_EQ(chmod(dir_.File("1.msg").c_str(), 0), 0);
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems[1].location, "file 1.msg");
  EXPECT_EQ(problems[1].text, "unreadable: Permission denied");
}

TEST_F(MsgDirReportTest, DescribesNumbersAndSize) {
  std::unique_ptr<MsgBase> base = Open();
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  const std::string bytes = std::to_string(3 * kMessage.size() + 100) + " bytes";
  const BaseFacts want = {
      {"format", "message directory"},
      {"directory", dir_.path()},
      {"size", bytes},
      {"messages", "5"},
      {"live", "3"},
      {"deleted", "2"},
      {"lowest", "1"},
      {"highest", "4"},
  };
  EXPECT_EQ(facts, want);
}

TEST(MsgDirReportEmptyTest, DescribesAnEmptyDirectory) {
  TempDir dir;
  std::unique_ptr<MsgBase> base = OpenBase("#" + dir.path(), kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  BaseFacts facts;
  base->Describe(facts);
  ASSERT_EQ(facts.size(), 8U);
  EXPECT_EQ(facts[6], (BaseFact{"lowest", "none"}));
  EXPECT_EQ(facts[7], (BaseFact{"highest", "none"}));
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace quib
