// Appends in batches (MsgBase::BeginBatch) over JAM and Squish: the files
// come out byte for byte as one AppendMsg after another leaves them, the
// writer lock is held only while a batch is open, other operations write
// the batch first, and a batch write that fails leaves the base as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/writer_lock.h"
#include "testing/fixtures.h"
#include "testing/small_file_system.h"
#include "testing/tool_bases.h"

namespace quib {
namespace {

using testing::TempDir;

struct Format {
  const char* scheme;
  std::vector<const char*> extensions;
  const char* lockedFile;  // the file whose byte 0 the writer lock is on
};

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"jam:", {".jhr", ".jdt", ".jdx"}, ".jhr"},
      {"squish:", {".sqd", ".sqi"}, ".sqd"},
  };
  return formats;
}

// Message n: the tool messages in turn, with texts of many lengths.
void FillMessage(int n, MsgRecord& r) {
  r.Reset();
  testing::FillToolMessage(n % testing::kToolMessageCount + 1, r);
  r.subject = "Batch " + std::to_string(n);
  r.text->Assign(std::string(static_cast<std::size_t>(100 + (n * 131) % 4000), 'a' + n % 26) +
                 "\r");
}

std::vector<std::string> Bytes(const Format& f, const std::string& path) {
  std::vector<std::string> bytes;
  for (const char* ext : f.extensions)
    bytes.push_back(testing::ReadFile(path + ext));
  return bytes;
}

void CopyBase(const Format& f, const std::string& from, const std::string& to) {
  for (const char* ext : f.extensions)
    ASSERT_TRUE(testing::CopyFile(from + ext, to + ext));
}

// Whether a child process finds the writer lock of the file at path held
// by another process (this one).
bool LockedForOthers(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    _exit(fd >= 0 && LockedByOtherProcess(fd) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// More messages than one batch holds, into a base with messages in it:
// the same bytes as single appends, each message numbered as it goes.
TEST(BatchAppendTest, BatchesLeaveTheBytesOfSingleAppends) {
  constexpr int kExisting = 3;
  constexpr int kAppended = kBatchMessages * 2 + 300;
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.scheme);
    const TempDir dir;
    const std::string single = dir.File("single");
    const std::string batched = dir.File("batched");
    MsgRecord r;
    {
      std::unique_ptr<MsgBase> base = OpenBase(f.scheme + single, kDenyAll);
      ASSERT_NE(base, nullptr);
      for (int n = 1; n <= kExisting; ++n) {
        FillMessage(n, r);
        ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
      }
    }
    CopyBase(f, single, batched);
    {
      std::unique_ptr<MsgBase> base = OpenBase(f.scheme + single, kDenyAll);
      ASSERT_NE(base, nullptr);
      for (int n = 1; n <= kAppended; ++n) {
        FillMessage(n + kExisting, r);
        ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
      }
    }
    {
      std::unique_ptr<MsgBase> base = OpenBase(f.scheme + batched, kDenyAll);
      ASSERT_NE(base, nullptr);
      base->BeginBatch();
      for (int n = 1; n <= kAppended; ++n) {
        FillMessage(n + kExisting, r);
        ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
        EXPECT_EQ(base->lastWritten, kExisting + n);
        EXPECT_EQ(base->count, kExisting + n);
      }
      EXPECT_EQ(base->EndBatch(), kStatusOk);
      EXPECT_EQ(base->batchLost, 0);
    }
    EXPECT_EQ(Bytes(f, batched), Bytes(f, single));
  }
}

// The writer lock is held from the first message of a batch until it is
// written: by EndBatch, or first by any other operation on the base, which
// then sees the batch's messages.
TEST(BatchAppendTest, TheLockIsHeldOnlyWhileABatchHoldsMessages) {
  enum class Ending { kEndBatch, kReadMsg, kDeleteMsg, kClose };
  for (const Format& f : Formats()) {
    for (const Ending ending :
         {Ending::kEndBatch, Ending::kReadMsg, Ending::kDeleteMsg, Ending::kClose}) {
      SCOPED_TRACE(std::string(f.scheme) + " ending " + std::to_string(static_cast<int>(ending)));
      const TempDir dir;
      const std::string path = dir.File("base");
      std::unique_ptr<MsgBase> base = OpenBase(f.scheme + path, kDenyAll);
      ASSERT_NE(base, nullptr);
      MsgRecord r;
      base->BeginBatch();
      EXPECT_FALSE(LockedForOthers(path + f.lockedFile));
      for (int n = 1; n <= 3; ++n) {
        FillMessage(n, r);
        ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
      }
      EXPECT_TRUE(LockedForOthers(path + f.lockedFile));
      switch (ending) {
        case Ending::kEndBatch:
          EXPECT_EQ(base->EndBatch(), kStatusOk);
          break;
        case Ending::kReadMsg:
          ASSERT_EQ(base->ReadMsg(&r, 3), kStatusOk);
          EXPECT_EQ(r.subject.view(), "Batch 3");
          break;
        case Ending::kDeleteMsg:
          ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
          break;
        case Ending::kClose:
          base.reset();
          break;
      }
      EXPECT_FALSE(LockedForOthers(path + f.lockedFile));
      base.reset();
      const std::unique_ptr<MsgBase> reader =
          OpenBase(f.scheme + path, kDenyNone, BaseAccess::kReadOnly);
      ASSERT_NE(reader, nullptr);
      const bool deleted = ending == Ending::kDeleteMsg;
      // Squish closes the gap that a deletion leaves; JAM marks the message.
      EXPECT_EQ(reader->count, deleted && std::string(f.scheme) == "squish:" ? 2 : 3);
      ASSERT_EQ(reader->ReadMsg(&r, 1), kStatusOk);
      EXPECT_EQ(r.subject.view(), "Batch 1");
    }
  }
}

// A batch that the disk refuses: EndBatch fails, every message of the
// batch counts as lost, and the files are as they were before it.
TEST(BatchAppendTest, ABatchTheDiskRefusesLeavesTheBaseAsItWas) {
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.scheme);
    const TempDir dir;
    testing::SmallFileSystem fs(dir.path(), "size=256k");
    KIP_SKIP_UNLESS_MOUNTED(fs);
    const std::string path = dir.File("base");
    MsgRecord r;
    std::unique_ptr<MsgBase> base = OpenBase(f.scheme + path, kDenyAll);
    ASSERT_NE(base, nullptr);
    FillMessage(1, r);
    ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
    const std::vector<std::string> before = Bytes(f, path);
    ASSERT_TRUE(fs.Fill("filler", 64 * 1024));
    base->BeginBatch();
    int taken = 0;
    // Fewer messages than a batch holds, more bytes than the disk has left;
    // a slow run may reach the batch's time bound and write it earlier.
    std::uint8_t status = kStatusOk;
    for (int n = 2; n <= 40 && status == kStatusOk; ++n) {
      FillMessage(n, r);
      status = base->AppendMsg(&r);
      taken += status == kStatusOk ? 1 : 0;
    }
    if (status == kStatusOk) status = base->EndBatch();
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(base->batchLost, taken);
    EXPECT_EQ(base->count, 1);
    EXPECT_EQ(Bytes(f, path), before);
    base.reset();
    EXPECT_EQ(Bytes(f, path), before);
  }
}

}  // namespace
}  // namespace quib
