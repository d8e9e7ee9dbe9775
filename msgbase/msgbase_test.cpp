/*
 * Tests the message base: the starting values and bookkeeping of a bare MsgBase, the failing
 * defaults of its message operations and the exit of its packet-address calls, ReadText's split of
 * a stream range into kludges, body and origin, the identifiers NormaliseId produces, and how
 * OpenBase and OpenOrCreate open, create or refuse a base and report an OpenFailure. MemoryBase
 * from the test fixtures supplies a working format that counts its Open and Create calls.
 * FailingStream gives a stream whose reads fail from a set offset on.
 */
#include "msgbase/msgbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/msg_record.h"
#include "msgbase/platform/run_error.h"
#include "msgbase/platform/stream.h"
#include "testing/fixtures.h"
#include "testing/memory_base.h"

namespace quib {
namespace {

using ::quib::testing::MemoryBase;
using ::quib::testing::PathExists;
using ::quib::testing::ReadFile;
using ::quib::testing::TempDir;
using ::quib::testing::WriteFile;
using namespace std::string_literals;

// A default-built base has no name or stream, is closed, holds zero messages and has no share
// mode; the later tests start from these values.
TEST(MsgBaseTest, NewBaseIsNotOpen) {
  const MsgBase base;
  EXPECT_EQ(base.name, nullptr);
  EXPECT_EQ(base.stream, nullptr);
  EXPECT_EQ(base.state, kBaseClosed);
  EXPECT_EQ(base.count, 0);
  EXPECT_EQ(base.shareMode, kNoShareMode);
}

// Open and Create of the plain base both make every missing directory on the path and store the
// name and share mode. They reset count to 0 but make no file, return kStatusFailed and leave the
// base closed. count is set to 5 first so the reset is visible.
TEST(MsgBaseTest, OpenAndCreateMakeTheDirectoryAndRecordTheName) {
  const TempDir dir;
  const std::string path = dir.File("a/b/c/base.pkt");
  for (bool create : {false, true}) {
    MsgBase base;
    base.count = 5;
    const std::uint8_t status =
        create ? base.Create(path, kDenyWrite) : base.Open(path, kDenyWrite);
    EXPECT_EQ(status, kStatusFailed);  // the formats go on from here
    EXPECT_TRUE(PathExists(dir.File("a/b/c")));
    EXPECT_FALSE(PathExists(path));
    ASSERT_NE(base.name, nullptr);
    EXPECT_EQ(*base.name, path);
    EXPECT_EQ(base.shareMode, kDenyWrite);
    EXPECT_EQ(base.state, kBaseClosed);
    EXPECT_EQ(base.count, 0);
  }
}

// A regular file sits where a directory would have to be made, so Open stops early: name and share
// mode stay unset and count keeps its 3, so nothing of the failed call is recorded.
TEST(MsgBaseTest, OpenRecordsNothingWhenTheDirectoryCannotBeMade) {
  const TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
  MsgBase base;
  base.count = 3;
  EXPECT_EQ(base.Open(dir.File("file/sub/base.pkt"), kDenyAll), kStatusFailed);
  EXPECT_EQ(base.name, nullptr);
  EXPECT_EQ(base.shareMode, kNoShareMode);
  EXPECT_EQ(base.count, 3);
  EXPECT_FALSE(PathExists(dir.File("file/sub")));
}

// A name with no directory part needs no directory made, and the name is still stored as given.
TEST(MsgBaseTest, OpenAcceptsABareFileName) {
  MsgBase base;
  EXPECT_EQ(base.Open("x.pkt", kDenyNone), kStatusFailed);
  ASSERT_NE(base.name, nullptr);
  EXPECT_EQ(*base.name, "x.pkt");
}

// Message numbers are 1-based. With count 3, numbers 1 and 3 pass and 0, 4 and -1 fail. An empty
// base (count 0) accepts none, and a closed or failed base accepts none whatever its count.
TEST(MsgBaseTest, IsValidIndexNeedsAnOpenBaseAndANumberInRange) {
  struct Case {
    std::int32_t count;
    std::int32_t n;
    std::uint8_t state;
    bool valid;
  };
  const Case cases[] = {
      {3, 1, kBaseOpen, true},    {3, 3, kBaseOpen, true},    {3, 0, kBaseOpen, false},
      {3, 4, kBaseOpen, false},   {3, -1, kBaseOpen, false},  {0, 1, kBaseOpen, false},
      {3, 1, kBaseClosed, false}, {3, 1, kBaseFailed, false},
  };
  for (const Case& c : cases) {
    MsgBase base;
    base.state = c.state;
    base.count = c.count;
    EXPECT_EQ(base.IsValidIndex(c.n), c.valid) << int{c.state} << " " << c.count << " " << c.n;
  }
}

// Every message operation of the plain base returns kStatusFailed and clears an error left on the
// stream, and ReadOrigin also empties the origin it is given. The error is set again before each
// operation so each one is checked on its own.
TEST(MsgBaseTest, MessageOperationsClearTheStreamErrorAndFail) {
  MsgBase base;
  MsgRecord record;
  base.stream = std::make_unique<MemoryStream>();
  const std::function<std::uint8_t()> operations[] = {
      [&] { return base.ReadMsg(&record, 1); },
      [&] { return base.WriteMsg(&record, 1); },
      [&] { return base.DeleteMsg(1); },
      [&] {
        String255 origin = "stale";
        const std::uint8_t status = base.ReadOrigin(&record, 1, origin);
        EXPECT_TRUE(origin.empty());
        return status;
      },
  };
  for (const auto& operation : operations) {
    char byte = 0;
    base.stream->Read(&byte, 1);  // past the end: sets the error status
    ASSERT_FALSE(base.stream->ok());
    EXPECT_EQ(operation(), kStatusFailed);
    EXPECT_TRUE(base.stream->ok());
  }
  base.stream.reset();
  base.ClearError();  // no stream: nothing to do
}

// A format without a shorter way reads the whole message for its origin.
TEST(MsgBaseTest, ReadOriginReadsTheWholeMessage) {
  MemoryBase base;
  ASSERT_EQ(base.Create("mem", kDenyWrite), kStatusOk);
  MsgRecord record;
  record.text->Assign("Body\r");
  record.origin = "Memory (2:5020/1)";
  ASSERT_EQ(base.WriteMsg(&record, 0), kStatusOk);
  // Record 2 is written after Reset, so it has no origin line, and reading its origin below gives
  // an empty string.
  record.Reset();
  ASSERT_EQ(base.WriteMsg(&record, 0), kStatusOk);
  // The origin read back may carry more than what was written, so only its start is checked here;
  // ReadOrigin's result is then compared with it whole.
  ASSERT_EQ(base.ReadMsg(&record, 1), kStatusOk);
  ASSERT_TRUE(record.origin.view().starts_with("Memory (2:5020/1)"));
  MsgRecord scratch;
  String255 origin;
  // ReadOrigin also fills the scratch record with the same text ReadMsg gave, which shows it read
  // the whole message.
  ASSERT_EQ(base.ReadOrigin(&scratch, 1, origin), kStatusOk);
  EXPECT_EQ(origin.view(), record.origin.view());
  EXPECT_EQ(scratch.text->view(), record.text->view());
  ASSERT_EQ(base.ReadOrigin(&scratch, 2, origin), kStatusOk);
  EXPECT_TRUE(origin.empty());
  origin = "stale";
  // Number 3 is past the two messages written, so the read fails and the stale origin is still
  // cleared.
  EXPECT_EQ(base.ReadOrigin(&scratch, 3, origin), kStatusFailed);
  EXPECT_TRUE(origin.empty());
}

// TransferHeader of the plain base leaves the record untouched in both directions and accepts a
// null record.
TEST(MsgBaseTest, TransferHeaderDoesNothing) {
  MsgBase base;
  MsgRecord record;
  record.fromName = "Sender";
  base.TransferHeader(&record, true);
  base.TransferHeader(&record, false);
  base.TransferHeader(nullptr, true);
  EXPECT_EQ(record.fromName.view(), "Sender");
  EXPECT_EQ(record.origNet, kUnsetAddress);
}

using MsgBaseDeathTest = ::testing::Test;

// Each packet-address getter and setter of the plain base ends the process with exit code
// kErrAbstractCall. Each call runs in its own death-test child, so one exit does not end the loop.
TEST_F(MsgBaseDeathTest, PacketOperationsAreAbstract) {
  const std::function<void(MsgBase&)> operations[] = {
      [](MsgBase& b) { (void)b.GetOrigAddr(); },     [](MsgBase& b) { (void)b.GetDestAddr(); },
      [](MsgBase& b) { (void)b.GetPassword(); },     [](MsgBase& b) { b.SetOrigAddr("2:5020/1"); },
      [](MsgBase& b) { b.SetDestAddr("2:5020/1"); }, [](MsgBase& b) { b.SetPassword("pw"); },
  };
  for (const auto& operation : operations) {
    EXPECT_EXIT(
        {
          MsgBase base;
          operation(base);
        },
        ::testing::ExitedWithCode(kErrAbstractCall), "");
  }
}

// ReadText returns true when it refuses. That happens with no stream, no record, an empty or
// reversed range, a range past the 10-byte stream, or a negative start. In each case it changes
// neither the record's text and pid nor the stream position 7 set beforehand.
TEST(ReadTextTest, RefusesAbsentPartsAndRangesOutsideTheStream) {
  struct Case {
    const char* what;
    bool withStream;
    bool withRecord;
    std::int32_t from;
    std::int32_t to;
  };
  const Case cases[] = {
      {"no stream", false, true, 0, 4},       {"no record", true, false, 0, 4},
      {"from equal to to", true, true, 2, 2}, {"from above to", true, true, 3, 2},
      {"to past the end", true, true, 0, 11}, {"from past the end", true, true, 11, 12},
      {"negative from", true, true, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBase base;
    if (c.withStream) {
      auto stream = std::make_unique<MemoryStream>();
      stream->Assign("0123456789");
      stream->Seek(7);
      base.stream = std::move(stream);
    }
    MsgRecord record;
    record.text->Assign("kept");
    record.pid = "kept";
    EXPECT_TRUE(base.ReadText(c.withRecord ? &record : nullptr, c.from, c.to));
    EXPECT_EQ(record.text->view(), "kept");
    EXPECT_EQ(record.pid.view(), "kept");
    if (c.withStream) {
      EXPECT_EQ(base.stream->GetPos(), 7);
    }
  }
}

// A successful ReadText returns false and clears an earlier stream error. It takes the PID kludge
// and the origin line out of the range, keeps only "Body\r" as text, and leaves the stream at the
// range's end.
TEST(ReadTextTest, ReadsTheRangeAndLeavesTheStreamBehindIt) {
  MsgBase base;
  auto stream = std::make_unique<MemoryStream>();
  stream->Assign("header\x01PID: p\rBody\r * Origin: o (1:2/3)\r\0tail"s);
  char byte = 0;
  // Reading one byte at the end of the stream sets the error that ReadText has to clear.
  stream->Seek(stream->GetSize());
  stream->Read(&byte, 1);  // an error left by an earlier operation
  base.stream = std::move(stream);
  MsgRecord record;
  // "header" is 6 bytes, so the range starts at the kludge byte; to is the size minus 4, so it
  // ends just before "tail" and includes the NUL before it.
  const std::int32_t to = static_cast<std::int32_t>(base.stream->GetSize() - 4);
  EXPECT_FALSE(base.ReadText(&record, 6, to));
  EXPECT_EQ(record.pid.view(), "p");
  EXPECT_EQ(record.origin.view(), "o (1:2/3)");
  EXPECT_EQ(record.text->view(), "Body\r");
  EXPECT_EQ(base.stream->GetPos(), to);
  EXPECT_TRUE(base.stream->ok());
}

// A stream whose reads fail from a given position on, as a file with a bad
// sector does.
class FailingStream final : public Stream {
 public:
  FailingStream(std::string bytes, std::int32_t failFrom)
      : bytes_(std::move(bytes)), failFrom_(failFrom) {}
  std::int32_t GetPos() override { return pos_; }
  std::int32_t GetSize() override { return static_cast<std::int32_t>(bytes_.size()); }
  // A negative position is clamped to 0, and no check is made against the end.
  void Seek(std::int32_t pos) override { pos_ = std::max(pos, 0); }
  void Read(void* buffer, std::int32_t count) override {
    // A read fails if it follows an earlier error or would end past failFrom_. It zero-fills the
    // buffer and leaves the position as it was. A read ending exactly at failFrom_ succeeds.
    if (!ok() || pos_ + count > failFrom_) {
      std::memset(buffer, 0, static_cast<std::size_t>(count));
      SetError(kStReadError, 0);
      return;
    }
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(count));
    pos_ += count;
  }
  // Writing and truncating are ignored, since the tests only read.
  void Write(const void* /*buffer*/, std::int32_t /*count*/) override {}
  void Truncate() override {}

 private:
  std::string bytes_;
  std::int32_t failFrom_;
  std::int32_t pos_ = 0;
};

TEST(ReadTextTest, AFailedCopyKeepsWhatWasReadAndSkipsTheTopBlock) {
  // The copy goes in chunks of 4096 bytes; the second chunk fails.
  std::string head = "\x01PID: p\r";
  head += std::string(4096 - head.size() - 14, 'b');
  head += "\r * Origin: o\r";
  ASSERT_EQ(head.size(), 4096U);
  MsgBase base;
  base.stream = std::make_unique<FailingStream>(head + std::string(1000, 'x'), 4096);
  MsgRecord record;
  // The first 4096-byte chunk arrives and the second, the 1000 'x' bytes, fails.
  EXPECT_FALSE(base.ReadText(&record, 0, 5096));
  // The reader of the top block gives up at once on a failed copy; the
  // bottom block is read from what arrived.
  EXPECT_TRUE(record.pid.empty());
  EXPECT_EQ(record.origin.view(), "o");
  // The text is head minus its last 13 bytes, " * Origin: o\r", and it keeps the PID kludge, which
  // was not split off.
  EXPECT_EQ(record.text->view(), head.substr(0, head.size() - 13));
  // The failed copy leaves no error on the record's text buffer.
  EXPECT_TRUE(record.text->ok());
}

TEST(NormaliseIdTest, PutsATypeLetterInFrontAndMakesThePathCanonical) {
  struct Case {
    std::string_view id;
    std::string_view normalised;
  };
  const Case cases[] = {
      {"", ""},
      {"p/in/0000FFFF.PKT", "p/in/0000FFFF.PKT"},
      {"P/in/0000ffff.pkt", "P/in/0000ffff.pkt"},
      {"/in/x.pkt", "P/in/x.pkt"},
      {"/in/X.PKT", "P/in/X.PKT"},
      {"px.pkt", "px.pkt"},
      {"/mail/base.JHR", "!/mail/base"},
      {"/mail/base.jdt", "!/mail/base"},
      {"/mail/my.base.jdx", "!/mail/my"},
      {"j/mail/base.jhr", "j/mail/base"},
      {"!base.JDT", "!base"},
      {"/mail/base.sqd", "$/mail/base"},
      {"/mail/base.SQI", "$/mail/base"},
      {"$/mail/base", "$/mail/base"},
      {"/mail/netmail", "#/mail/netmail/*.msg"},
      {"#/mail/netmail", "#/mail/netmail/*.msg"},
      {"f/mail/netmail/", "f/mail/netmail/*.msg"},
      {"netmail", "#netmail/*.msg"},
      // A path whose first character is a type letter is taken with it as
      // the letter, as a drive letter was.
      {"spool/base.sqd", "spool/base"},
      {"/foo.txt", "/foo.txt"},
      {"/mail/archive.zip", "/mail/archive.zip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseId(c.id), c.normalised) << c.id;
  }
}

// A 70-character file name comes back whole, not shortened.
TEST(NormaliseIdTest, KeepsALongFileNameWhole) {
  const std::string name(70, 'n');
  EXPECT_EQ(NormaliseId("p/in/" + name + ".pkt"), "p/in/" + name + ".pkt");
}

// The empty identifier and names of no known format give null.
TEST(OpenBaseTest, GivesNoneForIdentifiersOfNoFormat) {
  for (std::string_view id : {"", "/foo.txt", "/mail/archive.zip", "zzz.txt"}) {
    EXPECT_EQ(OpenBase(id, kDenyWrite), nullptr) << id;
  }
}

// Open is always called once. Create is called only when nothing is at the path and access is
// kReadWrite. A file at the path that fails to open, or opens but stays closed, gives kDamaged and
// is never written over. Read-only and existing-only access give kMissing rather than create. On
// every failure the base is destroyed and null returned.
TEST(OpenBaseTest, OpenOrCreateCreatesOnlyWhatDoesNotExist) {
  struct Case {
    const char* what;
    MemoryBase::Behaviour behaviour;
    bool onDisk;  // something is at the base's path
    BaseAccess access;
    bool opened;
    int createCalls;
    OpenFailure failure;
  };
  constexpr BaseAccess kRw = BaseAccess::kReadWrite;
  constexpr BaseAccess kRo = BaseAccess::kReadOnly;
  constexpr BaseAccess kRwOld = BaseAccess::kReadWriteExisting;
  using enum OpenFailure;
  const Case cases[] = {
      {"existing base opens", {true, false, false}, true, kRw, true, 0, kNone},
      {"missing base is created", {false, false, false}, false, kRw, true, 1, kNone},
      {"failed open and create give none", {false, false, true}, false, kRw, false, 1, kNotCreated},
      // A base that is there but cannot be opened (locked, damaged) is
      // someone's mail: it is never created over.
      {"existing base that fails to open", {false, false, false}, true, kRw, false, 0, kDamaged},
      {"existing base left closed by open", {true, true, false}, true, kRw, false, 0, kDamaged},
      {"missing base left closed by open is created",
       {true, true, false},
       false,
       kRw,
       true,
       1,
       kNone},
      {"read-only open of an existing base", {true, false, false}, true, kRo, true, 0, kNone},
      {"read-only open never creates", {false, false, false}, false, kRo, false, 0, kMissing},
      {"open of an existing base to change it", {true, false, false}, true, kRwOld, true, 0, kNone},
      {"open to change never creates", {false, false, false}, false, kRwOld, false, 0, kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string path = dir.File("m");
    if (c.onDisk) {
      ASSERT_TRUE(WriteFile(path, "mail"));
    }
    bool destroyed = false;
    auto base = std::make_unique<MemoryBase>(c.behaviour, &destroyed);
    MemoryBase* raw = base.get();
    // failure starts at kUnknownFormat, so the cases show it is set to kNone on success too.
    OpenFailure failure = kUnknownFormat;
    std::unique_ptr<MsgBase> result =
        OpenOrCreate(std::move(base), path, kDenyWrite, c.access, &failure);
    EXPECT_EQ(result != nullptr, c.opened);
    // destroyed tracks ownership: a refused base is deleted inside OpenOrCreate, while a returned
    // one lives on in result.
    EXPECT_EQ(destroyed, !c.opened);
    EXPECT_EQ(failure, c.failure);
    if (result != nullptr) {
      EXPECT_EQ(result->state, kBaseOpen);
      EXPECT_EQ(result->shareMode, kDenyWrite);
      EXPECT_EQ(result->readOnly, c.access == kRo);
      EXPECT_EQ(raw->openCalls, 1);
      EXPECT_EQ(raw->createCalls, c.createCalls);
    }
    // A file already at the path keeps its "mail" content in every case, and when Create is never
    // called nothing is left at the path.
    if (c.onDisk) {
      EXPECT_EQ(ReadFile(path), "mail");
    } else if (c.createCalls == 0) {
      EXPECT_FALSE(PathExists(path));
    }
  }
  OpenFailure failure = kNone;
  // A null base gives null and kUnknownFormat.
  EXPECT_EQ(OpenOrCreate(nullptr, "m", kDenyWrite, kRw, &failure), nullptr);
  EXPECT_EQ(failure, kUnknownFormat);
}

// A missing packet gives kMissing and is not created, even with its directories missing. The
// zero-filled packet with type 9 gives kDamaged, and a file held under kDenyAll gives kLocked. A
// name with no type letter gives kUnknownFormat.
TEST(OpenBaseTest, TellsWhyAPacketDidNotOpen) {
  const TempDir dir;
  const std::string damaged = dir.File("damaged.pkt");
  std::string bytes(80, '\0');
  bytes[18] = 9;  // packet type 9
  ASSERT_TRUE(WriteFile(damaged, bytes));
  const std::string locked = dir.File("locked.pkt");
  ASSERT_TRUE(WriteFile(locked, std::string(60, '\0')));
  // holder keeps the file open under kDenyAll until the test ends, so opening 'P' + locked meets
  // the lock.
  FileStream holder(locked, kOpenReadWrite, kDenyAll);
  ASSERT_TRUE(holder.ok());
  struct Case {
    std::string id;
    BaseAccess access;
    OpenFailure failure;
  };
  const Case cases[] = {
      {'P' + dir.File("missing.pkt"), BaseAccess::kReadOnly, OpenFailure::kMissing},
      {'P' + dir.File("missing.pkt"), BaseAccess::kReadWriteExisting, OpenFailure::kMissing},
      {'P' + damaged, BaseAccess::kReadOnly, OpenFailure::kDamaged},
      {'P' + locked, BaseAccess::kReadWriteExisting, OpenFailure::kLocked},
      {'P' + dir.File("no/such/dir/x.pkt"), BaseAccess::kReadWriteExisting, OpenFailure::kMissing},
      {dir.File("x.txt"), BaseAccess::kReadWrite, OpenFailure::kUnknownFormat},
  };
  for (const Case& c : cases) {
    OpenFailure failure = OpenFailure::kNone;
    EXPECT_EQ(OpenBase(c.id, kDenyWrite, c.access, &failure), nullptr) << c.id;
    EXPECT_EQ(failure, c.failure) << c.id;
  }
  // Neither the missing packet nor the missing directory chain was made by the failed opens.
  EXPECT_FALSE(PathExists(dir.File("missing.pkt")));
  EXPECT_FALSE(PathExists(dir.File("no")));
}

// A read-only open of a missing packet or netmail base makes no directory along its path.
TEST(OpenBaseTest, ReadOnlyOpenCreatesNoDirectory) {
  const TempDir dir;
  for (const char* id : {"p/a/b/x.pkt", "#/a/b/netmail"}) {
    // The type letter stays in front, for example "p" + dir.path() + "/a/b/x.pkt".
    const std::string full = std::string(1, id[0]) + dir.path() + (id + 1);
    EXPECT_EQ(OpenBase(full, kDenyWrite, BaseAccess::kReadOnly), nullptr) << id;
  }
  EXPECT_FALSE(PathExists(dir.File("a")));
}

}  // namespace
}  // namespace quib
