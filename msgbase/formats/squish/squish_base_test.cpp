/*
 * Exercises SquishBase end to end against real files. Each test lays down a data file and an index
 * file in its own scratch directory, usually from BuildSquishBase. It then opens them through
 * SquishBase or OpenBase, creates, writes, replaces, deletes or reads messages, and checks the raw
 * bytes. The data file starts with a 256-byte base header and holds frames with a 28-byte frame
 * header, linked by next and previous offsets; the index file holds one 12-byte record per message
 * (frame offset, unique number, hash). BaseFiles names and snapshots the two files, OpenSquish
 * lets several objects share them, LockHolder holds the write lock from a child process, and
 * CheckSquishBase judges soundness after each change.
 */
#include "msgbase/formats/squish/squish_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/formats/squish/squish_repair.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/system.h"
#include "msgbase/text/flags.h"
#include "testing/file_size_limit.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::BuildSquishBase;
using testing::FileSizeLimit;
using testing::PathExists;
using testing::PutU16;
using testing::PutU32;
using testing::ReadFile;
using testing::SquishFiles;
using testing::SquishMessage;
using testing::TempDir;
using testing::U16At;
using testing::U32At;
using testing::WriteFile;
namespace sq = testing::squish;

// A base's two files in a scratch directory.
class BaseFiles {
 public:
  // The stem is the path without extension; data() and index() derive the two file names through
  // SquishBase's own DataPath and IndexPath, so the tests and the base always agree on where the
  // files are. Each BaseFiles has its own TempDir, so loop cases never share files.
  [[nodiscard]] std::string stem() const { return dir_.File("area"); }
  [[nodiscard]] std::string data() const { return SquishBase::DataPath(stem()); }
  [[nodiscard]] std::string index() const { return SquishBase::IndexPath(stem()); }
  // The ASSERTs in this void helper end only Put itself on a failed write, not the calling test,
  // so a test goes on and fails at its later checks instead.
  void Put(const SquishFiles& files) const {
    ASSERT_TRUE(WriteFile(data(), files.data));
    ASSERT_TRUE(WriteFile(index(), files.index));
  }
  // Returns both files as byte strings, taken as snapshots before and after an operation so that
  // whole files can be compared byte for byte.
  [[nodiscard]] SquishFiles Get() const { return {ReadFile(data()), ReadFile(index())}; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// An open base over files, sharing them with other objects of this process;
// a held lock makes its writers give up at once.
std::unique_ptr<SquishBase> OpenSquish(const BaseFiles& files, bool readOnly = false) {
  auto base = std::make_unique<SquishBase>();
  base->readOnly = readOnly;
  // A wait of 0 ms makes a writer fail at once when another process holds the lock;
  // AWriterWaitsForALockThatIsReleased raises it on its own base to show the waiting path.
  base->lockWaitMs = 0;
  // EXPECT rather than ASSERT because the function returns a value; a failed open still hands back
  // the object, and the test's later checks then fail. kDenyNone lets two objects of one test open
  // the same files together.
  EXPECT_EQ(base->Open(files.stem(), kDenyNone), kStatusOk);
  return base;
}

// Message k has sender "Sender k" and text "Message k" followed by the tear line "test" and an
// origin line whose text is "Fixture " before the address. Senders, SendersOf and
// ReadMsgFillsTheRecordFromTheHeader all rely on exactly these strings.
std::vector<SquishMessage> Messages(int count) {
  std::vector<SquishMessage> messages;
  for (int k = 1; k <= count; ++k) {
    SquishMessage m;
    m.from = "Sender " + std::to_string(k);
    m.text = "Message " + std::to_string(k) + "\r--- test\r * Origin: Fixture (2:5020/100)\r";
    messages.push_back(m);
  }
  return messages;
}

// An echomail record from from with body.
void Echomail(MsgRecord& r, std::string_view from, std::string_view body) {
  r.area = "RU.TEST";
  r.fromName = from;
  r.toName = "All";
  r.subject = "Subject";
  r.dateText = "05 Mar 99  14:02:34";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 100;
  r.origPoint = 0;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 200;
  r.destPoint = 0;
  r.msgId = "2:5020/100 1a2b3c4d";
  r.tearLine = "kip";
  r.origin = "Test BBS ";
  r.text->Assign(body);
}

// The frame header at offset in data, read byte by byte.
struct Frame {
  // The fields are filled from the sq offset constants in FrameAt, not by copying bytes into the
  // struct, so its field order and padding have no bearing on the file layout.
  std::uint32_t id, next, prev, frameLength, msgLength, clen;
  std::uint16_t type;
};

// at is the offset of a frame's first byte in the data file, as taken from an index record or a
// base header field; each field lies at a fixed distance from it.
Frame FrameAt(std::string_view data, std::uint32_t at) {
  return {U32At(data, at + sq::kFrameId),   U32At(data, at + sq::kNextFrame),
          U32At(data, at + sq::kPrevFrame), U32At(data, at + sq::kFrameLength),
          U32At(data, at + sq::kMsgLength), U32At(data, at + sq::kClen),
          U16At(data, at + sq::kFrameType)};
}

// Message numbers start at 1 and index records are 12 bytes, so message n's record starts at (n -
// 1) * 12: message 3's frame offset is the u32 at byte 24 and its unique number the u32 at byte
// 28.
std::uint32_t IndexFrame(std::string_view index, int n) {
  return U32At(index, (n - 1) * 12);
}
std::uint32_t IndexUid(std::string_view index, int n) {
  return U32At(index, (n - 1) * 12 + 4);
}

// The from names of every message, read through a fresh base.
std::vector<std::string> Senders(const BaseFiles& files) {
  std::vector<std::string> senders;
  auto base = OpenSquish(files, true);
  for (std::int32_t n = 1; n <= base->count; ++n) {
    MsgRecord r;
    // Streaming n into the failure message shows which message number failed to read.
    EXPECT_EQ(base->ReadMsg(&r, n), kStatusOk) << n;
    senders.push_back(r.fromName.str());
  }
  return senders;
}

// Checks the files as they are now on disk and prints the checker's problem text when the base is
// not sound.
void ExpectSound(const BaseFiles& files) {
  const SquishFiles f = files.Get();
  const SquishCheckReport report = CheckSquishBase(f.data, f.index);
  EXPECT_TRUE(report.sound()) << report.problem;
}

// A child process that holds the fcntl write lock on the first byte of a
// file until Release (or, with holdMs, until that time has passed).
class LockHolder {
 public:
  // The ready pipe carries one byte from the child (1 when open and lock succeeded), and the go
  // pipe keeps the child waiting until the parent closes its end. The child is a separate process
  // because fcntl record locks taken by the same process never conflict with its own, so the base
  // under test would not be blocked by a lock held in the test process.
  explicit LockHolder(const std::string& path, int holdMs = -1) {
    int ready[2];
    int go[2];
    // If a pipe cannot be made, no child exists, pid_ stays -1 and locked() is false; every test
    // asserts locked() before relying on the lock.
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    // In the child: fork returned 0. The lock below is requested with F_SETLK, which fails at once
    // rather than blocking when someone else holds it.
    if (pid_ == 0) {
      close(ready[0]);
      // The child must close its copy of the writing end of go, or its own read below would never
      // see end of file when the parent closes that pipe.
      close(go[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      // The value-initialized flock has l_start 0, so with SEEK_SET and length 1 the lock covers
      // exactly the first byte of the file.
      const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      // _exit leaves without running exit handlers or flushing stdio buffers inherited from the
      // test process.
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      // With holdMs the child sleeps and then exits, and the kernel drops the lock when the
      // process ends; otherwise read blocks until the parent closes go_ and returns end of file.
      if (holdMs >= 0) {
        usleep(static_cast<useconds_t>(holdMs) * 1000);
      } else {
        char c = 0;
        (void)!read(go[0], &c, 1);
      }
      _exit(0);
    }
    // Closing the parent's copy of ready's writing end means a child that dies before writing
    // makes read return 0, so locked_ becomes false instead of the constructor blocking forever.
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char ok = 0;
    // Reading here also orders things: the constructor returns only after the child has taken (or
    // failed to take) the lock.
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~LockHolder() { Release(); }
  // Copying is deleted: two copies would close the same descriptor and wait for the same child
  // twice.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  [[nodiscard]] bool locked() const { return locked_; }
  // Closing go_ lets a waiting child finish, and waitpid blocks until it has exited, so the lock
  // is gone when Release returns. Both fields are reset to -1, so a second call, including the one
  // in the destructor, does nothing.
  void Release() {
    if (go_ >= 0) close(go_);
    go_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool locked_ = false;
};

// ------------------------------------------------------------ the object

TEST(SquishBaseTest, ANewBaseHoldsTheHeaderDefaults) {
  // A new object is closed, has no streams and already carries the header defaults; the frame id
  // constant is the one every written frame must carry.
  SquishBase base;
  EXPECT_EQ(base.state, kBaseClosed);
  EXPECT_EQ(base.count, 0);
  EXPECT_EQ(base.stream, nullptr);
  EXPECT_EQ(base.indexStream, nullptr);
  EXPECT_EQ(base.baseHeader.length, 256);
  EXPECT_EQ(base.baseHeader.frameHeaderSize, 28);
  EXPECT_EQ(base.baseHeader.nextUid, 2u);
  EXPECT_EQ(base.baseHeader.endFrame, 256u);
  EXPECT_EQ(base.baseHeader.numMsg, 0u);
  EXPECT_EQ(base.frameHeader.id, 0xAFAE4453u);
  // Values already set stay.
  base.baseHeader.nextUid = 9;
  base.baseHeader.endFrame = 1000;
  base.baseHeader.length = 0;
  base.ApplyHeaderDefaults();
  EXPECT_EQ(base.baseHeader.nextUid, 9u);
  EXPECT_EQ(base.baseHeader.endFrame, 1000u);
  EXPECT_EQ(base.baseHeader.length, 256);
}

// TransferHeader with false copies the record into messageHeader; with true it copies
// messageHeader (and the index record's umsgid) back into a record.
TEST(SquishBaseTest, TransferHeaderSwapsTheDateWordsAndKeepsTheReadBit) {
  SquishBase base;
  MsgRecord r;
  r.fromName = "From";
  r.toName = "To";
  r.subject = "Subject";
  r.dateText = "19 Apr 12  19:51:02";
  r.origZone = 2;
  r.origNet = 5030;
  r.origNode = 830;
  r.origPoint = 57;
  r.destZone = 1;
  r.destNet = 5020;
  r.destNode = 9696;
  r.destPoint = 3;
  r.attr = 0x00020001;
  r.timesRead = 3;
  r.dateWritten = 0x40939E61;  // the record keeps the time word low
  r.dateArrived = 0x4094B045;
  r.utcOffset = -180;
  r.replyTo = 11;
  r.replies[8] = 99;
  r.uniqueId = 1234;
  base.TransferHeader(&r, false);
  const SquishMessageHeader& h = base.messageHeader;
  EXPECT_EQ(SquishMessageHeader::FieldText(h.from), "From");
  EXPECT_EQ(SquishMessageHeader::FieldText(h.dateText), "19 Apr 12  19:51:02");
  EXPECT_EQ(h.origin.net, 5030);
  EXPECT_EQ(h.origin.point, 57);
  EXPECT_EQ(h.dest.zone, 1);
  EXPECT_EQ(h.dest.point, 3);
  // The record's 0x00020001 gains 0x00080000 because timesRead is 3: 0x00020001 | 0x00080000 =
  // 0x000A0001.
  EXPECT_EQ(h.attributes, 0x000A0001u);
  // The header keeps the two 16-bit words of each date in the opposite order to the record:
  // 0x40939E61 becomes 0x9E614093, and 0x4094B045 becomes 0xB0454094.
  EXPECT_EQ(h.dateWritten, 0x9E614093u);
  EXPECT_EQ(h.dateArrived, 0xB0454094u);
  EXPECT_EQ(h.utcOffset, -180);
  EXPECT_EQ(h.replyTo, 11u);
  EXPECT_EQ(h.replies[8], 99u);
  EXPECT_EQ(h.umsgid, 1234u);
  // With timesRead 0 the bit is not added, and the attributes go back to exactly the record's
  // value, so the bit from the previous call does not stay in messageHeader.
  r.timesRead = 0;
  base.TransferHeader(&r, false);
  EXPECT_EQ(h.attributes, 0x00020001u);

  // Setting the header's attributes to the read bit alone and the index record's umsgid to 77
  // makes the reverse transfer show where timesRead and uniqueId come from.
  base.messageHeader.attributes = 0x00080000;
  base.indexRecord.umsgid = 77;
  MsgRecord back;
  base.TransferHeader(&back, true);
  EXPECT_EQ(back.fromName, "From");
  EXPECT_EQ(back.toName, "To");
  EXPECT_EQ(back.subject, "Subject");
  EXPECT_EQ(back.origPoint, 57);
  EXPECT_EQ(back.destNode, 9696);
  EXPECT_EQ(back.dateWritten, 0x40939E61u);
  EXPECT_EQ(back.dateArrived, 0x4094B045u);
  EXPECT_EQ(back.utcOffset, -180);
  EXPECT_EQ(back.replies[8], 99u);
  EXPECT_EQ(back.attr, 0x00080000u);
  // A set read bit comes back as one read, whatever count went in.
  EXPECT_EQ(back.timesRead, 1);
  EXPECT_EQ(back.uniqueId, 77u);  // the index record's, not the header's 1234
  // A null record in the read direction is only required to return.
  base.TransferHeader(nullptr, true);
}

// Reading past the end of both streams puts both into the failed state; ClearError must reset
// both, and a later ReadMsg of message 1 must succeed.
TEST(SquishBaseTest, ClearErrorClearsBothFiles) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(1)));
  auto base = OpenSquish(files);
  char buffer[64];
  // Seeking to the size and reading 64 bytes leaves nothing to read, so the read fails and sets
  // the error state that ClearError must clear.
  base->stream->Seek(base->stream->GetSize());
  base->stream->Read(buffer, sizeof buffer);
  base->indexStream->Seek(base->indexStream->GetSize());
  base->indexStream->Read(buffer, sizeof buffer);
  ASSERT_FALSE(base->stream->ok());
  ASSERT_FALSE(base->indexStream->ok());
  base->ClearError();
  EXPECT_TRUE(base->stream->ok());
  EXPECT_TRUE(base->indexStream->ok());
  MsgRecord r;
  EXPECT_EQ(base->ReadMsg(&r, 1), kStatusOk);
}

// ------------------------------------------------------------ opening

TEST(SquishBaseTest, CreateWritesJustTheBaseHeader) {
  const BaseFiles files;
  SquishBase base;
  // kDenyWrite is the sharing mode passed to Create; OpenSquish's kDenyNone is used where several
  // objects must share files.
  ASSERT_EQ(base.Create(files.stem(), kDenyWrite), kStatusOk);
  EXPECT_EQ(base.state, kBaseOpen);
  EXPECT_EQ(base.count, 0);
  const SquishFiles f = files.Get();
  ASSERT_EQ(f.data.size(), 256u);
  EXPECT_EQ(f.index, "");
  struct Field {
    std::size_t offset;
    std::uint32_t value;
  };
  // The u32 fields of a new base header with their expected values: no messages, every frame
  // offset 0 except beginFrame and endFrame, which both point just past the 256-byte header.
  const Field kFields[] = {
      {0, 256},
      {sq::kNumMsg, 0},
      {sq::kHighMsg, 0},
      {sq::kHighWater, 1},
      {sq::kNextUid, 2},
      {sq::kBeginFrame, 256},
      {sq::kLastFrame, 0},
      {sq::kFreeFrame, 0},
      {sq::kLastFreeFrame, 0},
      {sq::kEndFrame, 256},
  };
  for (const Field& field : kFields) {
    // At offset 0 only the low 16 bits, the header length, are compared; every other field is
    // compared as a whole u32.
    EXPECT_EQ(U32At(f.data, field.offset) & (field.offset == 0 ? 0xFFFFu : ~0u), field.value)
        << field.offset;
  }
  EXPECT_EQ(U16At(f.data, sq::kFrameHeaderSize), 28);
  // Zero everywhere else.
  std::string zeroed = f.data;
  for (const Field& field : kFields)
    PutU32(zeroed, field.offset, 0);
  PutU16(zeroed, sq::kFrameHeaderSize, 0);
  EXPECT_EQ(zeroed, std::string(256, '\0'));
  // The builder's empty header must match what Create writes, so tests built from it start from
  // the same bytes Create would produce.
  EXPECT_EQ(f.data, testing::EmptySquishHeader());
}

TEST(SquishBaseTest, CreateRefusesWhileAFileHoldsAnything) {
  struct Case {
    const char* what;
    const char* data;   // null: no file
    const char* index;  // null: no file
    bool dataIsDirectory;
    bool created;
  };
  // Only an empty index file alone lets Create go ahead; any data file, even an empty one, a
  // directory at the data path, or an index with bytes makes it fail.
  const Case kCases[] = {
      {"a data file with bytes", "mail", nullptr, false, false},
      {"an index file with bytes", nullptr, "index", false, false},
      {"both with bytes", "mail", "index", false, false},
      {"a directory for a data file", nullptr, nullptr, true, false},
      {"two empty files", "", "", false, false},
      {"an empty data file alone", "", nullptr, false, false},
      {"an empty index file alone", nullptr, "", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const BaseFiles files;
    if (c.data != nullptr) {
      ASSERT_TRUE(WriteFile(files.data(), c.data));
    }
    if (c.index != nullptr) {
      ASSERT_TRUE(WriteFile(files.index(), c.index));
    }
    if (c.dataIsDirectory) {
      ASSERT_EQ(mkdir(files.data().c_str(), 0700), 0);
    }
    SquishBase base;
    // Each case runs in a fresh BaseFiles, so the files of one case never reach the next.
    EXPECT_EQ(base.Create(files.stem(), kDenyWrite), c.created ? kStatusOk : kStatusFailed);
    if (c.created) {
      // In the one successful case the data file must be exactly the new-base header, no matter
      // that an empty index already existed.
      EXPECT_EQ(files.Get().data, testing::EmptySquishHeader());
      continue;
    }
    // Something is there: OpenBase opens it instead.
    EXPECT_EQ(base.openErrno, EEXIST);
    // A refused Create fails with EEXIST and leaves the object unopened, so it cannot be used to
    // write into the files it found.
    EXPECT_NE(base.state, kBaseOpen);
    if (c.data != nullptr) {
      EXPECT_EQ(ReadFile(files.data()), c.data);
    }
    if (c.index != nullptr) {
      EXPECT_EQ(ReadFile(files.index()), c.index);
    }
    // When there was no index file, a refused Create must not leave one behind either.
    if (c.index == nullptr) {
      EXPECT_FALSE(PathExists(files.index()));
    }
  }
}

// Five identifiers name one stem: the letters S, $ and s before it, and the extensions .sqd and
// .SQI after it. OpenBase must build a SquishBase whose name is the bare stem for each.
TEST(SquishBaseTest, OpenBaseBuildsASquishBaseForBothLetters) {
  const BaseFiles files;
  const std::string ids[] = {"S" + files.stem(), "$" + files.stem(), "s" + files.stem(),
                             files.stem() + ".sqd", files.stem() + ".SQI"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::unique_ptr<MsgBase> base = OpenBase(id, kDenyWrite);
    ASSERT_NE(base, nullptr);
    // dynamic_cast shows that the MsgBase OpenBase returns is really a SquishBase and not another
    // format.
    auto* squish = dynamic_cast<SquishBase*>(base.get());
    ASSERT_NE(squish, nullptr);
    EXPECT_EQ(*squish->name, files.stem());
    // The first identifier created the base; every later one opens it with
    // the message the first one wrote.
    if (squish->count == 0) {
      MsgRecord r;
      Echomail(r, "First", "Body\r");
      ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
    }
    EXPECT_EQ(base->count, 1);
  }
}

// Exists is true when either file exists, even empty; only the case with neither is false.
TEST(SquishBaseTest, ExistsWhenEitherFileIsThere) {
  struct Case {
    const char* what;
    bool data, index;
  };
  const Case kCases[] = {
      {"nothing", false, false},
      {"data file", true, false},
      {"index file", false, true},
      {"both", true, true},
  };
  for (const Case& c : kCases) {
    const BaseFiles files;
    if (c.data) {
      ASSERT_TRUE(WriteFile(files.data(), ""));
    }
    if (c.index) {
      ASSERT_TRUE(WriteFile(files.index(), ""));
    }
    // A temporary unopened SquishBase is enough, because Exists looks at the files under the stem,
    // not at an open base.
    EXPECT_EQ(SquishBase().Exists(files.stem()), c.data || c.index) << c.what;
  }
}

// A base that is there but does not open is someone's mail: OpenBase gives
// none and leaves every byte as it was.
TEST(SquishBaseTest, OpenBaseNeverCreatesOverABaseThatFailsToOpen) {
  struct Case {
    const char* what;
    std::string data;  // empty: no file
    std::string index;
    bool indexMissing;
  };
  const SquishFiles sound = BuildSquishBase(Messages(2));
  // 255 bytes is one byte short of the 256-byte base header.
  const Case kCases[] = {
      {"data file shorter than the base header", sound.data.substr(0, 255), sound.index, false},
      {"index file missing", sound.data, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const BaseFiles files;
    ASSERT_TRUE(WriteFile(files.data(), c.data));
    if (!c.indexMissing) {
      ASSERT_TRUE(WriteFile(files.index(), c.index));
    }
    // The S before the stem makes OpenBase treat the identifier as a Squish base.
    EXPECT_EQ(OpenBase("S" + files.stem(), kDenyWrite), nullptr);
    EXPECT_EQ(ReadFile(files.data()), c.data);
    EXPECT_EQ(PathExists(files.index()), !c.indexMissing);
    if (!c.indexMissing) {
      EXPECT_EQ(ReadFile(files.index()), c.index);
    }
  }
}

// Read-only OpenBase on a stem with no files gives no base and creates neither file; on an
// existing base every write path fails and leaves count and bytes as they were.
TEST(SquishBaseTest, ReadOnlyBaseReadsAndChangesNothing) {
  const BaseFiles files;
  EXPECT_EQ(OpenBase("S" + files.stem(), kDenyWrite, BaseAccess::kReadOnly), nullptr);
  EXPECT_FALSE(PathExists(files.data()));
  EXPECT_FALSE(PathExists(files.index()));

  files.Put(BuildSquishBase(Messages(2)));
  const SquishFiles before = files.Get();
  std::unique_ptr<MsgBase> base = OpenBase("S" + files.stem(), kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->readOnly);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 2), kStatusOk);
  EXPECT_EQ(r.fromName, "Sender 2");
  EXPECT_EQ(base->WriteMsg(&r, 3), kStatusFailed);
  EXPECT_EQ(base->WriteMsg(&r, 1), kStatusFailed);
  EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
  EXPECT_EQ(base->Create(files.stem(), kDenyWrite), kStatusFailed);
  EXPECT_EQ(base->count, 2);
  // Destroying the base before comparing makes any write it might make on close show up in the
  // bytes.
  base.reset();
  EXPECT_EQ(files.Get().data, before.data);
  EXPECT_EQ(files.Get().index, before.index);
}

// The stem is over 400 characters long: each pass adds "/level-" plus 40 characters, 47 in all,
// until the directory part reaches 300, and then a 100-character name follows.
TEST(SquishBaseTest, PathsAreWholeAndADirectoryUnderAFileFails) {
  const TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300)
    deep += "/level-" + std::string(40, 'd');
  const std::string stem = deep + "/" + std::string(100, 'n');
  {
    // This test creates no directory below dir itself; OpenBase must create the base at the full
    // deep path, which the later PathExists and read-only reopen check.
    std::unique_ptr<MsgBase> base = OpenBase("S" + stem, kDenyWrite);
    ASSERT_NE(base, nullptr);
    MsgRecord r;
    Echomail(r, "Deep", "Body\r");
    ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
  }
  EXPECT_TRUE(PathExists(stem + ".sqd"));
  std::unique_ptr<MsgBase> again = OpenBase("S" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->count, 1);

  // A regular file named "file" used as a directory component makes Create, Open and OpenBase all
  // fail.
  ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
  SquishBase under;
  EXPECT_EQ(under.Create(dir.File("file") + "/base", kDenyWrite), kStatusFailed);
  EXPECT_EQ(under.Open(dir.File("file") + "/base", kDenyWrite), kStatusFailed);
  EXPECT_EQ(OpenBase("S" + dir.File("file") + "/base", kDenyWrite), nullptr);
}

// ------------------------------------------------------------ writing

TEST(SquishBaseTest, WritingMessageOneIntoANewBase) {
  const BaseFiles files;
  SquishBase base;
  ASSERT_EQ(base.Create(files.stem(), kDenyWrite), kStatusOk);
  MsgRecord r;
  Echomail(r, "Ivan", "Hello\r");
  // The first message goes directly behind the 256-byte header, alone in the chain, so its frame
  // offset is 256 and both of its links are 0.
  ASSERT_EQ(base.WriteMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.lastOp, kLastOpWritten);
  EXPECT_EQ(base.count, 1);
  const SquishFiles f = files.Get();
  const Frame frame = FrameAt(f.data, 256);
  EXPECT_EQ(frame.id, 0xAFAE4453u);
  EXPECT_EQ(frame.prev, 0u);
  EXPECT_EQ(frame.next, 0u);
  // Frame type 0 is a message frame; freed frames in the tests below carry type 1.
  EXPECT_EQ(frame.type, 0);
  EXPECT_EQ(frame.frameLength, frame.msgLength);
  // The text runs from the end of the control information to the end of the file, so msgLength
  // counts the message header, the control information and the text, and the new frame has no
  // slack beyond it.
  EXPECT_EQ(256 + 28 + frame.msgLength, f.data.size());
  EXPECT_EQ(U32At(f.data, sq::kBeginFrame), 256u);
  EXPECT_EQ(U32At(f.data, sq::kLastFrame), 256u);
  EXPECT_EQ(U32At(f.data, sq::kNumMsg), 1u);
  EXPECT_EQ(U32At(f.data, sq::kHighMsg), 1u);
  // The new base's nextUid 2 went to this message, as the index record shows, and the header now
  // holds 3.
  EXPECT_EQ(U32At(f.data, sq::kNextUid), 3u);
  EXPECT_EQ(U32At(f.data, sq::kHighWater), 0u);  // the new record's uniqueId
  EXPECT_EQ(U32At(f.data, sq::kEndFrame), f.data.size());
  ASSERT_EQ(f.index.size(), 12u);
  EXPECT_EQ(IndexFrame(f.index, 1), 256u);
  EXPECT_EQ(IndexUid(f.index, 1), 2u);
  EXPECT_EQ(U32At(f.index, 8), 0x682Cu);  // SquishHash("All")
  // The bytes behind the headers: control information, then text.
  const std::string control = "\x01MSGID: 2:5020/100 1a2b3c4d" + std::string(1, '\0');
  EXPECT_EQ(frame.clen, control.size());
  EXPECT_EQ(f.data.substr(256 + sq::kControl, control.size()), control);
  // The text is the body, then the tear line built from tearLine and the origin line built from
  // origin and the origin address, closed by a NUL.
  EXPECT_EQ(f.data.substr(256 + sq::kControl + control.size()),
            std::string("Hello\r--- kip\r * Origin: Test BBS (2:5020/100)\r") + '\0');
  ExpectSound(files);
}

// Number 7 is beyond count 2, so the message is appended as number 3. With no free frame in the
// base, the new frame starts at the old end of the data file and is linked after message 2.
TEST(SquishBaseTest, WritingSevenIntoABaseOfTwoAppendsMessageThree) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(2)));
  const SquishFiles before = files.Get();
  auto base = OpenSquish(files);
  MsgRecord r;
  Echomail(r, "Third", "Three\r");
  ASSERT_EQ(base->WriteMsg(&r, 7), kStatusOk);
  EXPECT_EQ(base->count, 3);
  const SquishFiles f = files.Get();
  const std::uint32_t second = IndexFrame(f.index, 2);
  const std::uint32_t third = IndexFrame(f.index, 3);
  EXPECT_EQ(third, before.data.size());
  EXPECT_EQ(FrameAt(f.data, second).next, third);
  EXPECT_EQ(FrameAt(f.data, third).prev, second);
  EXPECT_EQ(FrameAt(f.data, third).next, 0u);
  EXPECT_EQ(U32At(f.data, sq::kLastFrame), third);
  // The new message takes the old nextUid as its unique number, and nextUid goes up by one.
  EXPECT_EQ(IndexUid(f.index, 3), U32At(before.data, sq::kNextUid));
  EXPECT_EQ(U32At(f.data, sq::kNextUid), U32At(before.data, sq::kNextUid) + 1);
  // The first two index records, 24 bytes, must be untouched by an append.
  EXPECT_EQ(f.index.substr(0, 24), before.index);
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 1", "Sender 2", "Third"}));
  ExpectSound(files);
}

// 0 and -5 both append, so the messages end up in the order they were written.
TEST(SquishBaseTest, WritingANumberBelowOneAppends) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(1)));
  auto base = OpenSquish(files);
  for (std::int32_t n : {0, -5}) {
    MsgRecord r;
    Echomail(r, "At " + std::to_string(n), "Body\r");
    ASSERT_EQ(base->WriteMsg(&r, n), kStatusOk);
  }
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 1", "At 0", "At -5"}));
}

// The replacement gets a new frame at the end of the data file; the old frame becomes type 1 and
// is both head and tail of an empty-before free chain, and beginFrame moves to the new frame.
TEST(SquishBaseTest, ReplacingMessageOneOfThree) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(3)));
  const SquishFiles before = files.Get();
  auto base = OpenSquish(files);
  MsgRecord r;
  Echomail(r, "New first", "Replaced\r");
  ASSERT_EQ(base->WriteMsg(&r, 1), kStatusOk);
  EXPECT_EQ(base->count, 3);
  const SquishFiles f = files.Get();
  const std::uint32_t oldFirst = IndexFrame(before.index, 1);
  const std::uint32_t newFirst = IndexFrame(f.index, 1);
  EXPECT_EQ(newFirst, before.data.size());
  EXPECT_EQ(f.index.size(), 36u);
  // Only the first 12-byte index record changes; records 2 and 3 stay byte for byte.
  EXPECT_EQ(f.index.substr(12), before.index.substr(12));
  // As the next test's rule gives, message 1 has no previous message and gets 0 + 1 = 1.
  EXPECT_EQ(IndexUid(f.index, 1), 1u);
  EXPECT_EQ(FrameAt(f.data, oldFirst).type, 1);
  EXPECT_EQ(U32At(f.data, sq::kFreeFrame), oldFirst);
  EXPECT_EQ(U32At(f.data, sq::kLastFreeFrame), oldFirst);
  EXPECT_EQ(U32At(f.data, sq::kBeginFrame), newFirst);
  EXPECT_EQ(FrameAt(f.data, newFirst).prev, 0u);
  EXPECT_EQ(FrameAt(f.data, newFirst).next, IndexFrame(f.index, 2));
  EXPECT_EQ(FrameAt(f.data, IndexFrame(f.index, 2)).prev, newFirst);
  EXPECT_EQ(U32At(f.data, sq::kNumMsg), 3u);
  // A replacement takes no new unique number, so nextUid stays as it was.
  EXPECT_EQ(U32At(f.data, sq::kNextUid), U32At(before.data, sq::kNextUid));
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"New first", "Sender 2", "Sender 3"}));
  ExpectSound(files);
}

TEST(SquishBaseTest, ReplacedMessagesTakeTheirUniqueNumbersByPosition) {
  struct Case {
    std::int32_t n;
    std::uint32_t umsgid;
  };
  // Index umsgids 10, 20, 30: a replaced last message keeps its own; any
  // other gets the previous one's + 1.
  const Case kCases[] = {{1, 1}, {2, 11}, {3, 30}};
  for (const Case& c : kCases) {
    const BaseFiles files;
    std::vector<SquishMessage> messages = Messages(3);
    for (int k = 0; k < 3; ++k)
      messages[k].umsgid = 10 * (k + 1);
    files.Put(BuildSquishBase(messages));
    auto base = OpenSquish(files);
    MsgRecord r;
    Echomail(r, "Replacement", "Body\r");
    ASSERT_EQ(base->WriteMsg(&r, c.n), kStatusOk);
    EXPECT_EQ(IndexUid(files.Get().index, c.n), c.umsgid) << c.n;
    MsgRecord back;
    ASSERT_EQ(base->ReadMsg(&back, c.n), kStatusOk);
    // ReadMsg reports the same number the index record holds.
    EXPECT_EQ(back.uniqueId, c.umsgid);
  }
}

// uniqueId comes from each message's index record, 100, 101 and 102, so message n reads back 99 +
// n.
TEST(SquishBaseTest, ReadingGivesEachMessageItsOwnUniqueNumber) {
  const BaseFiles files;
  std::vector<SquishMessage> messages = Messages(3);
  for (int k = 0; k < 3; ++k)
    messages[k].umsgid = 100 + k;
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  for (std::int32_t n = 1; n <= 3; ++n) {
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    EXPECT_EQ(r.uniqueId, static_cast<std::uint32_t>(99 + n));
  }
}

// The count does not survive: 256 sets the bit and reads back 1. 256 has no bits in its low byte,
// so the bit is set whenever the count is not zero, not from its low byte.
TEST(SquishBaseTest, TimesReadTravelsAsTheReadBit) {
  struct Case {
    std::uint16_t timesRead;
    bool bit;
    std::uint16_t readBack;
  };
  const Case kCases[] = {{0, false, 0}, {1, true, 1}, {256, true, 1}};
  const BaseFiles files;
  SquishBase base;
  ASSERT_EQ(base.Create(files.stem(), kDenyWrite), kStatusOk);
  for (const Case& c : kCases) {
    MsgRecord r;
    Echomail(r, "Reader", "Body\r");
    r.timesRead = c.timesRead;
    // Each pass appends at count + 1, so the message just written is always message count.
    ASSERT_EQ(base.WriteMsg(&r, base.count + 1), kStatusOk);
    const SquishFiles f = files.Get();
    const std::uint32_t attributes =
        U32At(f.data, IndexFrame(f.index, base.count) + sq::kAttributes);
    EXPECT_EQ((attributes & 0x00080000) != 0, c.bit) << c.timesRead;
    MsgRecord back;
    ASSERT_EQ(base.ReadMsg(&back, base.count), kStatusOk);
    EXPECT_EQ(back.timesRead, c.readBack);
  }
}

// An empty area marks netmail: only then do the origin and destination points and the INTL line
// become control lines, but the header carries the points in both cases.
TEST(SquishBaseTest, PointsAndIntlAreControlLinesOfNetmailOnly) {
  struct Case {
    const char* area;
    bool kludges;
  };
  for (const Case& c : {Case{"", true}, Case{"RU.TEST", false}}) {
    const BaseFiles files;
    SquishBase base;
    ASSERT_EQ(base.Create(files.stem(), kDenyWrite), kStatusOk);
    MsgRecord r;
    Echomail(r, "Netmail", "Body\r");
    r.area = c.area;
    r.origPoint = 5;
    r.destPoint = 7;
    r.intl = "2:5020/200 2:5020/100";
    ASSERT_EQ(base.WriteMsg(&r, 1), kStatusOk);
    const std::string data = files.Get().data;
    const std::string control = data.substr(256 + sq::kControl, FrameAt(data, 256).clen);
    EXPECT_EQ(control.find("\x01"
                           "FMPT 5") != std::string::npos,
              c.kludges)
        << c.area;
    EXPECT_EQ(control.find("\x01TOPT 7") != std::string::npos, c.kludges);
    EXPECT_EQ(control.find("\x01INTL 2:5020/200 2:5020/100") != std::string::npos, c.kludges);
    MsgRecord back;
    ASSERT_EQ(base.ReadMsg(&back, 1), kStatusOk);
    // The message header carries the point either way.
    EXPECT_EQ(back.origPoint, 5);
    EXPECT_EQ(back.destPoint, 7);
  }
}

// Names of 36 bytes and a subject of 72 fill their header fields completely, with no NUL; the
// three fields lie back to back from kFrom, and reading them back must not cut off the last byte.
TEST(SquishBaseTest, FullLengthFieldsHaveNoNulAndReadBackWhole) {
  const BaseFiles files;
  SquishBase base;
  ASSERT_EQ(base.Create(files.stem(), kDenyWrite), kStatusOk);
  MsgRecord r;
  Echomail(r, std::string(36, 'F'), "Body\r");
  r.toName = std::string(36, 'T');
  r.subject = std::string(72, 'S');
  ASSERT_EQ(base.WriteMsg(&r, 1), kStatusOk);
  const std::string data = files.Get().data;
  EXPECT_EQ(data.substr(256 + sq::kFrom, 36 + 36 + 72),
            std::string(36, 'F') + std::string(36, 'T') + std::string(72, 'S'));
  MsgRecord back;
  ASSERT_EQ(base.ReadMsg(&back, 1), kStatusOk);
  EXPECT_EQ(back.fromName.view(), std::string(36, 'F'));
  EXPECT_EQ(back.toName.view(), std::string(36, 'T'));
  EXPECT_EQ(back.subject.view(), std::string(72, 'S'));
}

// smapi closes the control information and the text with a NUL each; the
// hpt tosser counts none in clen and msgLength. Both read the same.
TEST(SquishBaseTest, ControlInformationEndsAtItsFirstNul) {
  struct Case {
    const char* what;
    std::string control;
    bool closed;
  };
  // The two control lines are separated only by the \x01 byte that starts each of them, with no CR
  // between.
  const std::string kControl = "\x01MSGID: 2:5020/1 1\x01TID: hpt 1.4.0";
  // The last case has a PID line after the first NUL; r.pid staying empty shows that reading stops
  // at that NUL.
  const Case kCases[] = {
      {"closed by a NUL", kControl, true},
      {"not closed", kControl, false},
      {"padded with NULs", kControl + std::string(3, '\0'), true},
      {"bytes behind the NUL", kControl + '\0' + "\x01PID: x", false},
  };
  std::vector<SquishMessage> messages;
  for (const Case& c : kCases) {
    SquishMessage m;
    m.control = c.control;
    m.closed = c.closed;
    m.text = "Body\r";
    // Every message has the same body, so all four must read back exactly "Body\r" whatever
    // follows the control information.
    messages.push_back(m);
  }
  const BaseFiles files;
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  for (std::int32_t n = 1; n <= base->count; ++n) {
    SCOPED_TRACE(kCases[n - 1].what);
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    EXPECT_EQ(r.msgId, "2:5020/1 1");
    EXPECT_TRUE(r.pid.empty());
    EXPECT_EQ(r.tid, "hpt 1.4.0");
    EXPECT_EQ(r.text->view(), "Body\r");
  }
}

// Control information is read before the text: MSGID comes from the control, PID from the text
// line, which replaces the control's "control" value, and the unknown TZUTC line is kept in the
// kludge list.
TEST(SquishBaseTest, ControlInformationComesBeforeTheTextAndTheTextWins) {
  const BaseFiles files;
  std::vector<SquishMessage> messages = Messages(1);
  messages[0].control = "\x01MSGID: 2:5020/1 11111111\x01PID: control\x01TZUTC: 0300";
  messages[0].text = "\x01PID: text\rBody\r";
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.msgId, "2:5020/1 11111111");
  EXPECT_EQ(r.pid, "text");
  EXPECT_EQ(testing::Lines(*r.kludges), std::vector<std::string>{"\x01TZUTC: 0300"});
  // The text's own kludge line is removed from the body.
  EXPECT_EQ(r.text->view(), "Body\r");
}

// A Squish text starts with its body: when the body is empty, the text
// starts with its tear or origin line, and no byte of it is left as body.
TEST(SquishBaseTest, ATextThatStartsWithItsControlLinesHasAnEmptyBody) {
  struct Case {
    const char* what;
    std::string text;
    std::string body;
    std::string origin;
  };
  // A CR LF that ends an empty line leaves just "\r" as body, while a bare LF stays; an origin
  // line keeps the space before its address, so its origin is "O ".
  const Case kCases[] = {
      {"tear and origin line", "--- t\r * Origin: O (1:2/3)\r", "", "O "},
      {"origin line alone", " * Origin: O (1:2/3)\r", "", "O "},
      {"SEEN-BY alone", "SEEN-BY: 5020/1\r", "", ""},
      {"nothing", "", "", ""},
      {"a body", "Hi\r--- t\r * Origin: O (1:2/3)\r", "Hi\r", "O "},
      {"a body of one byte", "-\r--- t\r", "-\r", ""},
      {"a body after a line feed", "\nHi\r--- t\r", "\nHi\r", ""},
      {"a kludge at the top", "\x01TZUTC: 0300\rHi\r", "Hi\r", ""},
      {"a kludge and a tear line", "\x01TZUTC: 0300\r--- t\r", "", ""},
      {"an empty line", "\r--- t\r", "\r", ""},
      {"an empty line ended by CR LF", "\r\n--- t\r", "\r", ""},
      {"an empty line ended by LF", "\n--- t\r", "\n", ""},
  };
  std::vector<SquishMessage> messages;
  for (const Case& c : kCases) {
    SquishMessage m;
    m.text = c.text;
    messages.push_back(m);
  }
  const BaseFiles files;
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  std::int32_t n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ++n;
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    EXPECT_EQ(r.text->view(), c.body);
    // After reading, the text stream stands at its end, so a caller reading on finds nothing more.
    EXPECT_EQ(r.text->GetPos(), r.text->GetSize());
    EXPECT_EQ(r.origin.view(), c.origin);
    String255 origin;
    // ReadOrigin must find the same origin as ReadMsg for every case, including those with no
    // origin line.
    ASSERT_EQ(base->ReadOrigin(&r, n, origin), kStatusOk);
    EXPECT_EQ(origin.view(), c.origin);
  }
}

// ------------------------------------------------------------ deleting

TEST(SquishBaseTest, DeletingMessageTwoOfThree) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(3)));
  const SquishFiles before = files.Get();
  auto base = OpenSquish(files);
  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
  EXPECT_EQ(base->count, 2);
  const SquishFiles f = files.Get();
  EXPECT_EQ(f.index.size(), before.index.size() - 12);
  EXPECT_EQ(f.index.substr(12, 12), before.index.substr(24, 12));
  const std::uint32_t first = IndexFrame(before.index, 1);
  const std::uint32_t freed = IndexFrame(before.index, 2);
  const std::uint32_t third = IndexFrame(before.index, 3);
  EXPECT_EQ(FrameAt(f.data, first).next, third);
  EXPECT_EQ(FrameAt(f.data, third).prev, first);
  EXPECT_EQ(U32At(f.data, sq::kNumMsg), 2u);
  EXPECT_EQ(U32At(f.data, sq::kHighMsg), 2u);
  // The freed frame is the whole free chain, head and tail, with type 1 and both links 0.
  EXPECT_EQ(U32At(f.data, sq::kFreeFrame), freed);
  EXPECT_EQ(U32At(f.data, sq::kLastFreeFrame), freed);
  EXPECT_EQ(FrameAt(f.data, freed).type, 1);
  EXPECT_EQ(FrameAt(f.data, freed).next, 0u);
  EXPECT_EQ(FrameAt(f.data, freed).prev, 0u);
  // The frame keeps its body and its length fields.
  EXPECT_EQ(FrameAt(f.data, freed).msgLength, FrameAt(before.data, freed).msgLength);
  // Deleting does not shrink the data file; the freed frame stays in place with its length fields.
  EXPECT_EQ(f.data.size(), before.data.size());
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 1", "Sender 3"}));
  ExpectSound(files);
}

TEST(SquishBaseTest, DeletingTheOnlyMessageEmptiesTheChain) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(1)));
  auto base = OpenSquish(files);
  ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
  EXPECT_EQ(base->count, 0);
  const SquishFiles f = files.Get();
  // With no messages left, beginFrame and lastFrame are 0 and the index file is empty.
  EXPECT_EQ(U32At(f.data, sq::kBeginFrame), 0u);
  EXPECT_EQ(U32At(f.data, sq::kLastFrame), 0u);
  EXPECT_EQ(U32At(f.data, sq::kNumMsg), 0u);
  EXPECT_EQ(f.index, "");
  // A second delete of message 1 fails because count is now 0.
  EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
  ExpectSound(files);
}

TEST(SquishBaseTest, FreedFramesJoinTheFreeChainAtItsHeadOrTail) {
  const BaseFiles files;
  std::vector<SquishMessage> messages = Messages(3);
  // The builder places the three frames at offsets 1000, 3000 and 5000.
  messages[0].at = 1000;
  messages[1].at = 3000;
  messages[2].at = 5000;
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  // Frames 5000, 1000, then 3000 (the message numbers shift down).
  ASSERT_EQ(base->DeleteMsg(3), kStatusOk);
  ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
  ASSERT_EQ(base->DeleteMsg(1), kStatusOk);
  const SquishFiles f = files.Get();
  EXPECT_EQ(U32At(f.data, sq::kFreeFrame), 1000u);
  EXPECT_EQ(U32At(f.data, sq::kLastFreeFrame), 3000u);
  struct Link {
    std::uint32_t at, prev, next;
  };
  // The result: 1000 was put before 5000 as the new head, and 3000 was put after 5000 as the new
  // tail, giving the chain 1000, 5000, 3000.
  for (const Link& link : {Link{1000, 0, 5000}, Link{5000, 1000, 3000}, Link{3000, 5000, 0}}) {
    EXPECT_EQ(FrameAt(f.data, link.at).prev, link.prev) << link.at;
    EXPECT_EQ(FrameAt(f.data, link.at).next, link.next) << link.at;
    EXPECT_EQ(FrameAt(f.data, link.at).type, 1) << link.at;
  }
  const SquishCheckReport report = CheckSquishBase(f.data, f.index);
  EXPECT_TRUE(report.sound()) << report.problem;
  EXPECT_EQ(report.freeChain, (std::vector<std::uint32_t>{1000, 5000, 3000}));
}

// ------------------------------------------------------- deleting many

// "Sender k" for each k of numbers, in order.
std::vector<std::string> SendersOf(const std::vector<int>& numbers) {
  std::vector<std::string> senders;
  senders.reserve(numbers.size());
  for (const int k : numbers) {
    senders.push_back("Sender " + std::to_string(k));
  }
  return senders;
}

// The numbers 1 to count without those of gone.
std::vector<int> Without(int count, const std::vector<std::int32_t>& gone) {
  std::vector<int> kept;
  for (int k = 1; k <= count; ++k) {
    if (std::find(gone.begin(), gone.end(), k) == gone.end()) kept.push_back(k);
  }
  return kept;
}

// The bases the deletions start from: twelve messages as a writer leaves
// them, or the same after message 3 was written anew, so that its frame
// lies behind all others and its old frame starts the free chain.
enum class Start { kFresh, kReplaced };

// The files are read back before the local BaseFiles goes away, and the strings returned are the
// file contents, not paths. The replacement keeps the sender "Sender 3", so SendersOf lists hold
// for both starts.
SquishFiles Twelve(Start start) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(12)));
  if (start == Start::kReplaced) {
    auto base = OpenSquish(files);
    MsgRecord r;
    Echomail(r, "Sender 3", "Written anew\r");
    EXPECT_EQ(base->WriteMsg(&r, 3), kStatusOk);
  }
  return files.Get();
}

// Two copies of the same start: one deletes one message at a time, the other hands the whole list
// to DeleteMsgs; the two must end with identical index and data bytes.
TEST(SquishBaseTest, DeletingASetLeavesTheFilesThatDeletingOneByOneLeaves) {
  struct Case {
    const char* what;
    Start start;
    std::vector<std::int32_t> numbers;
  };
  const Case kCases[] = {
      {"the first", Start::kFresh, {1}},
      {"the last", Start::kFresh, {12}},
      {"all", Start::kFresh, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"every other from the second", Start::kFresh, {2, 4, 6, 8, 10, 12}},
      {"every other from the first", Start::kFresh, {1, 3, 5, 7, 9, 11}},
      {"a run in the middle", Start::kFresh, {5, 6, 7, 8}},
      {"repeats, unsorted", Start::kFresh, {9, 2, 12, 2, 9, 1, 5}},
      {"beside a free frame", Start::kReplaced, {2, 4, 6, 8, 10, 12}},
      {"the frame behind all others", Start::kReplaced, {3}},
      {"all beside a free frame", Start::kReplaced, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"runs at both ends", Start::kReplaced, {1, 2, 3, 10, 11, 12}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const SquishFiles start = Twelve(c.start);
    const BaseFiles batch;
    const BaseFiles single;
    batch.Put(start);
    single.Put(start);
    // Deleting from the highest number down keeps the remaining numbers in place, since a deletion
    // only moves the messages above it down by one.
    const std::vector<std::int32_t> order = DescendingUnique(c.numbers);
    {
      auto base = OpenSquish(single);
      // This base is destroyed at the closing brace, before the batch copy is compared with it.
      for (const std::int32_t n : order) {
        ASSERT_EQ(base->DeleteMsg(n), kStatusOk) << n;
      }
    }
    auto base = OpenSquish(batch);
    std::int32_t deleted = -1;
    // No confirm function is given, so every number is deleted without asking.
    EXPECT_EQ(base->DeleteMsgs(c.numbers, nullptr, deleted), DeleteOutcome::kDone);
    // Repeats count once: deleted must equal the number of distinct messages, not the length of
    // the list given.
    EXPECT_EQ(deleted, static_cast<std::int32_t>(order.size()));
    EXPECT_EQ(base->count, 12 - deleted);
    // The object's cached base header must match its count, or a later write from it would start
    // from wrong values.
    EXPECT_EQ(base->baseHeader.numMsg, static_cast<std::uint32_t>(base->count));
    const SquishFiles got = batch.Get();
    const SquishFiles want = single.Get();
    EXPECT_EQ(got.index, want.index);
    EXPECT_EQ(got.data, want.data);
    ExpectSound(batch);
    EXPECT_EQ(Senders(batch), SendersOf(Without(12, c.numbers)));
    BaseProblems problems;
    // The base's own Check must agree with CheckSquishBase and report no problems.
    EXPECT_TRUE(base->Check(problems));
    EXPECT_TRUE(problems.empty());
    // The base object goes on from the new files.
    MsgRecord r;
    Echomail(r, "After", "Body\r");
    // Appending through the same object after the run shows that its state follows the files the
    // run left behind.
    EXPECT_EQ(base->WriteMsg(&r, base->count + 1), kStatusOk);
    ExpectSound(batch);
  }
}

// Large enough that the index and the data file are read and written in
// several windows.
TEST(SquishBaseTest, DeletingEveryThirdOfManyMessages) {
  // 20000 messages are needed for the index and data passes to use several windows each.
  constexpr int kCount = 20000;
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(kCount)));
  std::vector<std::int32_t> numbers;
  // From 20000 down in steps of 3: 20000, 19997, and so on down to 2, which is 6667 numbers.
  for (int k = kCount; k >= 1; k -= 3) {
    numbers.push_back(k);
  }
  auto base = OpenSquish(files);
  std::int32_t deleted = 0;
  ASSERT_EQ(base->DeleteMsgs(numbers, nullptr, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(deleted, static_cast<std::int32_t>(numbers.size()));
  ExpectSound(files);
  EXPECT_EQ(Senders(files), SendersOf(Without(kCount, numbers)));
}

// confirm is asked from the highest number down; the first refusal stops the run with kStopped, so
// everything asked before it is deleted and it and everything below stay.
TEST(SquishBaseTest, ARefusedConfirmationStopsTheRunWithTheHigherNumbersDeleted) {
  struct Case {
    std::int32_t refused;
    std::vector<std::int32_t> gone;
  };
  const std::vector<std::int32_t> numbers = {2, 4, 6, 8, 10, 12};
  // Refusing 12 deletes nothing; refusing 6 deletes 12, 10 and 8; refusing 2 deletes every number
  // above 2.
  const Case kCases[] = {{12, {}}, {6, {12, 10, 8}}, {2, {12, 10, 8, 6, 4}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.refused);
    const BaseFiles files;
    files.Put(Twelve(Start::kReplaced));
    const SquishFiles before = files.Get();
    auto base = OpenSquish(files);
    std::vector<std::int32_t> asked;
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs(
                  numbers,
                  [&](std::int32_t n) {
                    asked.push_back(n);
                    return n != c.refused;
                  },
                  deleted),
              DeleteOutcome::kStopped);
    EXPECT_EQ(deleted, static_cast<std::int32_t>(c.gone.size()));
    std::vector<std::int32_t> wantAsked = c.gone;
    wantAsked.push_back(c.refused);
    EXPECT_EQ(asked, wantAsked);
    EXPECT_EQ(base->count, 12 - deleted);
    EXPECT_EQ(Senders(files), SendersOf(Without(12, c.gone)));
    ExpectSound(files);
    // When the first question is refused, the files must match their snapshot byte for byte, not
    // just read the same.
    if (c.gone.empty()) {
      EXPECT_EQ(files.Get().data, before.data);
      EXPECT_EQ(files.Get().index, before.index);
    }
  }
}

// confirm reads the message it is asked about, and the one below it,
// through the base that deletes: both are still where they were.
TEST(SquishBaseTest, ConfirmReadsTheMessagesThroughTheBaseAsTheyWere) {
  // Both starts, because in the replaced start message 3's frame lies behind all others and the
  // free chain is not empty.
  for (const Start start : {Start::kFresh, Start::kReplaced}) {
    const BaseFiles files;
    files.Put(Twelve(start));
    auto base = OpenSquish(files);
    std::vector<std::string> seen;
    const auto confirm = [&](std::int32_t n) {
      // Message n - 1 is read too, to show that the messages below the one asked about are still
      // in place while the run is going on.
      for (const std::int32_t k : {n, n - 1}) {
        MsgRecord r;
        // Message 1 has no message below it, so 0 is skipped.
        if (k < 1) continue;
        EXPECT_EQ(base->ReadMsg(&r, k), kStatusOk) << k;
        EXPECT_EQ(r.fromName, "Sender " + std::to_string(k));
        seen.push_back(r.fromName.str());
      }
      return true;
    };
    std::int32_t deleted = 0;
    const std::vector<std::int32_t> numbers = {1, 3, 4, 5, 9, 12};
    ASSERT_EQ(base->DeleteMsgs(numbers, confirm, deleted), DeleteOutcome::kDone);
    // Two reads for each of 12, 9, 5, 4 and 3, and one for 1, which has no message below it: 11 in
    // all.
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(Senders(files), SendersOf(Without(12, numbers)));
    ExpectSound(files);
  }
}

TEST(SquishBaseTest, DeleteMsgsChangesNothingWhileAnotherProcessHoldsTheLock) {
  const BaseFiles files;
  files.Put(Twelve(Start::kFresh));
  const SquishFiles before = files.Get();
  auto base = OpenSquish(files);
  bool asked = false;
  // The assignment yields true, so confirm both records the call and allows the deletion.
  const auto confirm = [&](std::int32_t) { return asked = true; };
  std::int32_t deleted = -1;
  {
    LockHolder holder(files.data());
    ASSERT_TRUE(holder.locked());
    // DeleteMsgs reports the held lock as kLocked, before any question is asked and before any
    // byte changes.
    EXPECT_EQ(base->DeleteMsgs({2, 5}, confirm, deleted), DeleteOutcome::kLocked);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(base->count, 12);
    EXPECT_EQ(files.Get().data, before.data);
    EXPECT_EQ(files.Get().index, before.index);
  }
  // After the holder is released at the closing brace, the same call deletes both messages.
  EXPECT_EQ(base->DeleteMsgs({2, 5}, confirm, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(deleted, 2);
}

TEST(SquishBaseTest, DeleteMsgsRefusesABadNumberBeforeAnythingChanges) {
  // 0, 13 (one past the last of twelve) and -1 are out of range; {3, 13} shows that a valid number
  // is not deleted when any other number is bad.
  const std::vector<std::int32_t> kCases[] = {{0}, {13}, {-1}, {3, 13}, {1, 0, 5}};
  for (const std::vector<std::int32_t>& numbers : kCases) {
    SCOPED_TRACE(::testing::PrintToString(numbers));
    const BaseFiles files;
    files.Put(Twelve(Start::kFresh));
    const SquishFiles before = files.Get();
    auto base = OpenSquish(files);
    bool asked = false;
    std::int32_t deleted = -1;
    // The bad number is found before confirm is ever asked and before anything is written.
    EXPECT_EQ(base->DeleteMsgs(
                  numbers, [&](std::int32_t) { return asked = true; }, deleted),
              DeleteOutcome::kFailed);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(base->count, 12);
    base.reset();
    EXPECT_EQ(files.Get().data, before.data);
    EXPECT_EQ(files.Get().index, before.index);
  }
  // A read-only base deletes nothing; no number deletes nothing.
  const BaseFiles files;
  files.Put(Twelve(Start::kFresh));
  const SquishFiles before = files.Get();
  std::int32_t deleted = -1;
  // A read-only base fails the run; an empty list succeeds with nothing deleted and no bytes
  // changed.
  EXPECT_EQ(OpenSquish(files, true)->DeleteMsgs({1}, nullptr, deleted), DeleteOutcome::kFailed);
  EXPECT_EQ(OpenSquish(files)->DeleteMsgs({}, nullptr, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(files.Get().data, before.data);
  EXPECT_EQ(files.Get().index, before.index);
}

// Numbers are taken as they are under the lock: a message that another
// writer appended since the base was opened can be deleted.
TEST(SquishBaseTest, DeleteMsgsTakesTheBaseAsItIsUnderTheLock) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(3)));
  // stale is opened while the base has three messages, so its count is 3 until it takes the lock.
  auto stale = OpenSquish(files);
  {
    auto other = OpenSquish(files);
    MsgRecord r;
    Echomail(r, "Sender 4", "Body\r");
    ASSERT_EQ(other->WriteMsg(&r, 4), kStatusOk);
  }
  std::int32_t deleted = 0;
  // Number 4 is valid only because the count is read under the lock, where the base has four
  // messages.
  EXPECT_EQ(stale->DeleteMsgs({4, 2}, nullptr, deleted), DeleteOutcome::kDone);
  // Four messages less the two deleted leave count 2, even though stale saw three at open.
  EXPECT_EQ(stale->count, 2);
  EXPECT_EQ(Senders(files), SendersOf({1, 3}));
  ExpectSound(files);
}

// A damaged message ends the run: those above it are deleted, it and the
// ones below stay. Damaged ends of the free chain refuse the whole run.
TEST(SquishBaseTest, DeleteMsgsStopsAtADamagedMessage) {
  struct Case {
    const char* what;
    void (*damage)(SquishFiles& f);
    std::int32_t deleted;
  };
  // The run goes 10, 8, 6, 4, 2. Damage at message 6, or in message 5's link to it, lets 10 and 8
  // go and stops at 6; a record for message 4 that names no frame stops at 4 after three
  // deletions.
  const Case kCases[] = {
      {"message 6's frame links elsewhere",
       [](SquishFiles& f) { PutU32(f.data, IndexFrame(f.index, 6) + sq::kPrevFrame, 256); }, 2},
      {"message 5 does not link to message 6",
       [](SquishFiles& f) { PutU32(f.data, IndexFrame(f.index, 5) + sq::kNextFrame, 0); }, 2},
      {"message 6's frame without its id",
       [](SquishFiles& f) { PutU32(f.data, IndexFrame(f.index, 6), 0); }, 2},
      {"message 6's index record past the end",
       [](SquishFiles& f) { PutU32(f.index, 5 * 12, 0x7FFFFF00); }, 2},
      {"message 4's index record names no frame",
       [](SquishFiles& f) { PutU32(f.index, 3 * 12, 0); }, 3},
      {"a free chain head that is no frame",
       [](SquishFiles& f) {
         PutU32(f.data, sq::kFreeFrame, 300);
         PutU32(f.data, sq::kLastFreeFrame, 300);
       },
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SquishFiles damaged = BuildSquishBase(Messages(12));
    c.damage(damaged);
    const BaseFiles files;
    files.Put(damaged);
    auto base = OpenSquish(files);
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs({2, 4, 6, 8, 10}, nullptr, deleted), DeleteOutcome::kFailed);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(base->count, 12 - c.deleted);
    if (c.deleted == 0) {
      EXPECT_EQ(files.Get().data, damaged.data);
      EXPECT_EQ(files.Get().index, damaged.index);
    }
  }
}

// Message 1's index record names message 3's frame, whose links are sound:
// freeing it for message 3 would take message 1 with it, and the run
// refuses before it writes.
TEST(SquishBaseTest, DeleteMsgsNeverFreesAFrameThatAKeptRecordNames) {
  SquishFiles damaged = BuildSquishBase(Messages(3));
  // Message 1's index record, at byte 0, now holds message 3's frame offset.
  PutU32(damaged.index, 0, IndexFrame(damaged.index, 3));
  const BaseFiles files;
  files.Put(damaged);
  auto base = OpenSquish(files);
  std::int32_t deleted = -1;
  EXPECT_EQ(base->DeleteMsgs({3}, nullptr, deleted), DeleteOutcome::kFailed);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(files.Get().data, damaged.data);
  EXPECT_EQ(files.Get().index, damaged.index);
}

// The disk refuses the index pass part way (or at once): what the pass
// wrote is taken back, and the base is as it was.
TEST(SquishBaseTest, AnIndexWriteTheDiskRefusesIsTakenBack) {
  constexpr int kCount = 20000;
  const SquishFiles start = BuildSquishBase(Messages(kCount));
  // The assertion keeps the data file well past both size limits below.
  ASSERT_GT(start.data.size(), 4 * start.index.size());
  // The limits: below the first record the pass writes, and inside a
  // record of the third window of records it writes.
  for (const rlim_t limit : {rlim_t{100}, rlim_t{210005}}) {
    SCOPED_TRACE(limit);
    const BaseFiles files;
    files.Put(start);
    auto base = OpenSquish(files);
    std::int32_t deleted = -1;
    const std::vector<std::int32_t> numbers = {19990, 15000, 2000, 10};
    {
      // The limit only holds inside these braces, so the retry below runs with no limit.
      FileSizeLimit fsize(limit);
      ASSERT_TRUE(fsize.set());
      EXPECT_EQ(base->DeleteMsgs(numbers, nullptr, deleted), DeleteOutcome::kFailed);
    }
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(base->count, kCount);
    // EXPECT_TRUE on an equality keeps gtest from printing two 240000-byte index files when they
    // differ.
    EXPECT_TRUE(files.Get().index == start.index);
    EXPECT_TRUE(files.Get().data == start.data);
    // The same run, repeated once the limit is lifted, deletes all four, which shows the failed
    // run left the base usable.
    EXPECT_EQ(base->DeleteMsgs(numbers, nullptr, deleted), DeleteOutcome::kDone);
    EXPECT_EQ(deleted, 4);
    ExpectSound(files);
  }
}

// The disk refuses the frames above the middle of the data file: the
// messages are out of the index, every kept one reads, writers refuse the
// base, and a repair leaves every kept message (and brings back those
// whose frames could not be freed).
TEST(SquishBaseTest, AFrameWriteTheDiskRefusesLeavesEveryKeptMessage) {
  constexpr int kCount = 400;
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(kCount)));
  const SquishFiles before = files.Get();
  std::vector<std::int32_t> numbers;
  // From 1 in steps of 7: 1, 8, ..., 400, which is 58 numbers, leaving 342 messages.
  for (int k = 1; k <= kCount; k += 7) {
    numbers.push_back(k);
  }
  auto base = OpenSquish(files);
  std::int32_t deleted = -1;
  {
    // Half the data file's size, so frames in its second half cannot be rewritten while the index
    // pass has already finished.
    FileSizeLimit fsize(before.data.size() / 2);
    ASSERT_TRUE(fsize.set());
    EXPECT_EQ(base->DeleteMsgs(numbers, nullptr, deleted), DeleteOutcome::kFailed);
  }
  // All 58 messages are out of the index even though the run failed, which is why deleted counts
  // them all.
  EXPECT_EQ(deleted, static_cast<std::int32_t>(numbers.size()));
  const std::vector<int> kept = Without(kCount, numbers);
  EXPECT_EQ(base->count, static_cast<std::int32_t>(kept.size()));
  EXPECT_EQ(Senders(files), SendersOf(kept));
  const SquishFiles after = files.Get();
  // Frames that could not be freed leave the base unsound, and the append below must refuse such a
  // base.
  EXPECT_FALSE(CheckSquishBase(after.data, after.index).sound());
  MsgRecord r;
  Echomail(r, "Refused", "Body\r");
  EXPECT_EQ(base->WriteMsg(&r, base->count + 1), kStatusFailed);

  base.reset();
  // The repair runs on files no object holds open, since the base was reset.
  ASSERT_EQ(RepairSquishBase(files.stem()).outcome, PackOutcome::kDone);
  ExpectSound(files);
  const std::vector<std::string> repaired = Senders(files);
  const std::vector<std::string> want = SendersOf(kept);
  // std::includes needs both lists sorted by the same order; the comparator reads the number after
  // the 7 characters of "Sender " so that "Sender 10" sorts after "Sender 9".
  EXPECT_TRUE(std::includes(repaired.begin(), repaired.end(), want.begin(), want.end(),
                            [](const std::string& a, const std::string& b) {
                              return std::stoi(a.substr(7)) < std::stoi(b.substr(7));
                            }));
  // Fewer than 400 remain: not every deleted message comes back.
  EXPECT_LT(repaired.size(), static_cast<std::size_t>(kCount));
}

// ------------------------------------------------------------ damage

TEST(SquishBaseTest, ADamagedFrameFailsItsOwnReadOnly) {
  const SquishFiles sound = BuildSquishBase(Messages(3));
  const std::uint32_t second = IndexFrame(sound.index, 2);
  struct Case {
    const char* what;
    void (*damage)(SquishFiles& f, std::uint32_t at);
    // An index offset outside the file or inside the base header means no frame was found and
    // lastOp is left alone; a frame that was found but failed its checks sets lastOp to none.
    bool lastOpCleared;  // the frame was found and refused
  };
  const Case kCases[] = {
      {"frame offset past the end",
       [](SquishFiles& f, std::uint32_t) { PutU32(f.index, 12, 0x7FFFFFF0); }, false},
      {"frame offset with the top bit set",
       [](SquishFiles& f, std::uint32_t) { PutU32(f.index, 12, 0xFFFFFF00); }, false},
      {"frame offset inside the base header",
       [](SquishFiles& f, std::uint32_t) { PutU32(f.index, 12, 100); }, false},
      {"wrong frame id", [](SquishFiles& f, std::uint32_t at) { PutU32(f.data, at, 0x12345678); },
       true},
      {"clen larger than the frame",
       [](SquishFiles& f, std::uint32_t at) { PutU32(f.data, at + sq::kClen, 0xFFFFFFF0); }, true},
      {"msgLength larger than frameLength",
       [](SquishFiles& f, std::uint32_t at) {
         PutU32(f.data, at + sq::kMsgLength, U32At(f.data, at + sq::kFrameLength) + 1);
       },
       true},
      {"msgLength past the end of the file",
       [](SquishFiles& f, std::uint32_t at) {
         PutU32(f.data, at + sq::kMsgLength, 0x7FFFFFFF);
         PutU32(f.data, at + sq::kFrameLength, 0x7FFFFFFF);
       },
       true},
      {"msgLength shorter than the message header",
       [](SquishFiles& f, std::uint32_t at) { PutU32(f.data, at + sq::kMsgLength, 100); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SquishFiles damaged = sound;
    c.damage(damaged, second);
    const BaseFiles files;
    files.Put(damaged);
    auto base = OpenSquish(files, true);
    MsgRecord r;
    r.fromName = "untouched";
    r.lastOp = kLastOpWritten;
    EXPECT_EQ(base->ReadMsg(&r, 2), kStatusFailed);
    // A failed read leaves the caller's from name untouched, so no half-filled record is handed
    // back.
    EXPECT_EQ(r.fromName, "untouched");
    EXPECT_EQ(r.lastOp, c.lastOpCleared ? kLastOpNone : kLastOpWritten);
    String255 origin = "stale";
    EXPECT_EQ(base->ReadOrigin(&r, 2, origin), kStatusFailed);
    // A failed ReadOrigin empties the caller's origin rather than leaving "stale".
    EXPECT_TRUE(origin.empty());
    // Messages 1 and 3 share the file with the damaged one but must still read.
    for (std::int32_t n : {1, 3}) {
      MsgRecord other;
      ASSERT_EQ(base->ReadMsg(&other, n), kStatusOk) << n;
      EXPECT_EQ(other.fromName, "Sender " + std::to_string(n));
    }
  }
}

TEST(SquishBaseTest, WritersRefuseADamagedBaseAndChangeNothing) {
  const SquishFiles sound = BuildSquishBase(Messages(3));
  const std::uint32_t first = IndexFrame(sound.index, 1);
  const std::uint32_t second = IndexFrame(sound.index, 2);
  enum Op { kDelete2, kReplace2, kAppend };
  struct Case {
    const char* what;
    Op op;
    void (*damage)(SquishFiles& f, std::uint32_t first, std::uint32_t second);
  };
  // Each damage goes with the operation that has to meet it: an append checks the index against
  // numMsg and the last message's frame, a deletion checks the frame header size and the free
  // chain, and a replacement of message 2 checks its links.
  const Case kCases[] = {
      {"numMsg larger than the index", kAppend,
       [](SquishFiles& f, std::uint32_t, std::uint32_t) { PutU32(f.data, sq::kNumMsg, 4); }},
      {"index cut inside a record", kAppend,
       [](SquishFiles& f, std::uint32_t, std::uint32_t) { f.index.resize(30); }},
      {"frame header size other than 28", kDelete2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t) {
         PutU16(f.data, sq::kFrameHeaderSize, 0);
       }},
      {"a frame that is its own previous frame", kDelete2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t s) {
         PutU32(f.data, s + sq::kPrevFrame, s);
       }},
      {"a next frame past the end", kReplace2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t s) {
         PutU32(f.data, s + sq::kNextFrame, 0x7FFFFF00);
       }},
      {"the previous message's frame without its id", kAppend,
       [](SquishFiles& f, std::uint32_t, std::uint32_t) {
         PutU32(f.data, IndexFrame(f.index, 3), 0);
       }},
      {"an index record naming a free frame", kDelete2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t s) {
         PutU16(f.data, s + sq::kFrameType, 1);
       }},
      {"a free chain with a head and no tail", kDelete2,
       [](SquishFiles& f, std::uint32_t first, std::uint32_t) {
         PutU32(f.data, sq::kFreeFrame, first);
       }},
      {"a free chain head past the end", kDelete2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t) {
         PutU32(f.data, sq::kFreeFrame, 0x100);
         PutU32(f.data, sq::kLastFreeFrame, 0x7FFFFF00);
       }},
      {"the frame to free is already the free chain's head", kDelete2,
       [](SquishFiles& f, std::uint32_t, std::uint32_t s) {
         // Message 2's frame is already the free chain's head and tail, so freeing it again must
         // be refused.
         PutU32(f.data, sq::kFreeFrame, s);
         PutU32(f.data, sq::kLastFreeFrame, s);
       }},
  };
  (void)first;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SquishFiles damaged = sound;
    c.damage(damaged, first, second);
    const BaseFiles files;
    files.Put(damaged);
    auto base = OpenSquish(files);
    MsgRecord r;
    Echomail(r, "Writer", "Body\r");
    switch (c.op) {
      case kDelete2:
        EXPECT_EQ(base->DeleteMsg(2), kStatusFailed);
        break;
      case kReplace2:
        EXPECT_EQ(base->WriteMsg(&r, 2), kStatusFailed);
        break;
      case kAppend:
        EXPECT_EQ(base->WriteMsg(&r, base->count + 1), kStatusFailed);
        break;
    }
    // Destroying the base before comparing makes any write on close show up in the bytes too.
    base.reset();
    EXPECT_EQ(files.Get().data, damaged.data);
    EXPECT_EQ(files.Get().index, damaged.index);
  }
}

// ------------------------------------------------------------ living beside others

TEST(SquishBaseTest, WritersGiveUpWhileAnotherProcessHoldsTheLock) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(2)));
  const SquishFiles before = files.Get();
  auto base = OpenSquish(files);
  MsgRecord r;
  Echomail(r, "Blocked", "Body\r");
  {
    LockHolder holder(files.data());
    ASSERT_TRUE(holder.locked());
    // Append, replace and delete all fail at once because lockWaitMs is 0.
    EXPECT_EQ(base->WriteMsg(&r, 3), kStatusFailed);
    EXPECT_EQ(base->WriteMsg(&r, 1), kStatusFailed);
    EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
    EXPECT_EQ(base->count, 2);
    EXPECT_EQ(files.Get().data, before.data);
    EXPECT_EQ(files.Get().index, before.index);
    // Reading takes no lock.
    MsgRecord back;
    EXPECT_EQ(base->ReadMsg(&back, 1), kStatusOk);
  }
  // After the holder is released, message 3 is appended and message 1 deleted, leaving "Sender 2"
  // and "Blocked".
  EXPECT_EQ(base->WriteMsg(&r, 3), kStatusOk);
  EXPECT_EQ(base->DeleteMsg(1), kStatusOk);
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 2", "Blocked"}));
}

TEST(SquishBaseTest, AWriterWaitsForALockThatIsReleased) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(1)));
  auto base = OpenSquish(files);
  // 10000 ms is far more than the 200 ms the child holds the lock, so the write waits and then
  // succeeds.
  base->lockWaitMs = 10000;
  // The child exits after 200 ms and the lock goes with it; the destructor only reaps the child.
  LockHolder holder(files.data(), 200);
  ASSERT_TRUE(holder.locked());
  MsgRecord r;
  Echomail(r, "Patient", "Body\r");
  EXPECT_EQ(base->WriteMsg(&r, 2), kStatusOk);
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 1", "Patient"}));
}

// Two writers on one base, each opened before the other wrote: each works
// from the files as they are when it holds the lock.
TEST(SquishBaseTest, EachWriterBuildsOnWhatTheOtherWrote) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(2)));
  auto a = OpenSquish(files);
  auto b = OpenSquish(files);
  MsgRecord r;
  Echomail(r, "From A", "A\r");
  ASSERT_EQ(a->WriteMsg(&r, 3), kStatusOk);
  Echomail(r, "From B", "B\r");
  // b opened when there were two messages, but under the lock it finds three, so 3 is now A's
  // message and is replaced rather than appended.
  ASSERT_EQ(b->WriteMsg(&r, 3), kStatusOk);  // message 3 is A's now: replaced
  EXPECT_EQ(b->count, 3);
  Echomail(r, "From B again", "B\r");
  ASSERT_EQ(b->WriteMsg(&r, 4), kStatusOk);
  // a's count becomes 3 (four messages less one), not 2, because the deletion works from the files
  // B left.
  ASSERT_EQ(a->DeleteMsg(1), kStatusOk);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 2", "From B", "From B again"}));
  ExpectSound(files);
}

// In a child process: opens the base at stem, limits the size of every
// file to limit bytes and tries to append and to replace a message that do
// not fit. 0 when both were refused and count stayed.
int WriteUnderFileSizeLimit(const std::string& stem, rlim_t limit) {
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  SquishBase base;
  if (base.Open(stem, kDenyWrite) != kStatusOk) return 2;
  const rlimit fsize{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 3;
  MsgRecord r;
  // A 1000-byte body cannot fit within the 100 bytes above the data file's size; replacing message
  // 2 also needs a new frame at the end, as ReplacingMessageOneOfThree shows.
  Echomail(r, "Too big", std::string(1000, 'x'));
  const std::int32_t count = base.count;
  const bool refused = base.WriteMsg(&r, count + 1) == kStatusFailed &&
                       base.WriteMsg(&r, 2) == kStatusFailed && base.count == count;
  return refused ? 0 : 1;
}

TEST(SquishBaseTest, AWriteTheDiskRefusesChangesNothing) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(3)));
  const SquishFiles before = files.Get();
  // EXPECT_EXIT runs the call in a child process, so the file size limit never applies to the test
  // process; std::_Exit passes the result as the exit code without running exit handlers.
  EXPECT_EXIT(std::_Exit(WriteUnderFileSizeLimit(files.stem(), before.data.size() + 100)),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(files.Get().data, before.data);
  EXPECT_EQ(files.Get().index, before.index);
  EXPECT_EQ(Senders(files), (std::vector<std::string>{"Sender 1", "Sender 2", "Sender 3"}));
}

// When the index record cannot be removed, no frame changes.
TEST(SquishBaseTest, ADeleteThatCannotRemoveTheIndexRecordChangesNothing) {
  const BaseFiles files;
  files.Put(BuildSquishBase(Messages(200)));
  const SquishFiles before = files.Get();
  // An index file open for reading only refuses every write.
  auto base = OpenSquish(files);
  // The replaced index stream is opened for reading only, so every write to the index fails.
  base->indexStream = std::make_unique<FileStream>(files.index(), kOpenRead);
  EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
  MsgRecord r;
  Echomail(r, "Refused", "Body\r");
  // An append also has to write an index record, so it is refused as well.
  EXPECT_EQ(base->WriteMsg(&r, 201), kStatusFailed);
  EXPECT_EQ(base->count, 200);
  base.reset();
  EXPECT_EQ(files.Get().data, before.data);
  EXPECT_EQ(files.Get().index, before.index);
}

// ------------------------------------------------------------ reading

TEST(SquishBaseTest, ReadMsgFillsTheRecordFromTheHeader) {
  const BaseFiles files;
  std::vector<SquishMessage> messages = Messages(1);
  SquishMessage& m = messages[0];
  m.to = "Kostya Pakhomov";
  // The private flag is combined with a high attribute bit, and ReadMsg must keep both in attr and
  // set flagSet[kFlagPrivate].
  m.attributes = 0x00020000 | kAttrPrivate;
  m.dateWritten = 0x9E614093;  // 19 Apr 2012 19:51:02, date word first
  m.origPoint = 57;
  m.destNode = 9696;
  m.umsgid = 77;
  files.Put(BuildSquishBase(messages));
  auto base = OpenSquish(files);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.lastOp, kLastOpRead);
  EXPECT_EQ(r.fromName, "Sender 1");
  EXPECT_EQ(r.toName, "Kostya Pakhomov");
  // "Test" is the builder's subject for a message whose subject was not set here.
  EXPECT_EQ(r.subject, "Test");
  EXPECT_EQ(r.attr, 0x00020000u | kAttrPrivate);
  EXPECT_TRUE(r.flagSet[kFlagPrivate]);
  // The record gets the date with its words swapped back, time word low, and dateText comes from
  // the message header.
  EXPECT_EQ(r.dateWritten, 0x40939E61u);
  EXPECT_EQ(r.dateText, "19 Apr 12  19:51:02");
  EXPECT_EQ(r.origPoint, 57);
  EXPECT_EQ(r.destNode, 9696);
  EXPECT_EQ(r.uniqueId, 77u);
  EXPECT_EQ(r.msgId, "2:5020/100 12345678");
  EXPECT_EQ(r.origin, "Fixture ");
  EXPECT_EQ(r.tearLine, "test");
  EXPECT_EQ(r.text->view(), "Message 1\r");
  String255 origin;
  MsgRecord scratch;
  // A separate scratch record shows that ReadOrigin finds the origin itself, not from a record
  // already filled by ReadMsg.
  ASSERT_EQ(base->ReadOrigin(&scratch, 1, origin), kStatusOk);
  EXPECT_EQ(origin, r.origin.view());
  // A null record, number 0 and number 2 of a base with one message all fail.
  EXPECT_EQ(base->ReadMsg(nullptr, 1), kStatusFailed);
  EXPECT_EQ(base->ReadMsg(&r, 0), kStatusFailed);
  EXPECT_EQ(base->ReadMsg(&r, 2), kStatusFailed);
}

}  // namespace
}  // namespace quib
