/*
 * Checks the stream classes against one another and against plain strings: a parameterized suite
 * runs the same properties over a FileStream opened by path, a FileStream adopting a descriptor,
 * and a MemoryStream. Separate tests then cover what only files have: open errors, access modes,
 * flock() sharing locks, the resizable buffer, Reload and Unlock. A last test covers the memory
 * stream's blocks. Bytes and Pattern are shared helpers: Bytes reads through the stream under
 * test, and Pattern builds seeded data that every model comparison reuses.
 */
#include "msgbase/platform/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads count bytes into a string prefilled with a nonzero byte, so a test can tell that a failed
// or short read wrote zeros itself rather than leaving the buffer untouched.
std::string Bytes(Stream& s, std::int32_t count) {
  std::string out(static_cast<std::size_t>(count), '\x55');
  s.Read(out.data(), count);
  return out;
}

// Deterministic pseudo-random bytes: the same n and seed always give the same text, so a test can
// rebuild the expected content after writing it.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : out) {
    c = static_cast<char>(gen());
  }
  return out;
}

// ------------------------------------------------ properties over both kinds

struct Kind {
  // Used as the test-name suffix and printed by PrintTo; RandomOperationsMatchAModel also takes
  // its first character as the random seed and compares it with "File".
  const char* name;
  // A stream holding initial, positioned at 0.
  std::function<std::unique_ptr<Stream>(const TempDir&, const std::string&)> make;
};

// Three ways to get a stream holding the same bytes. Each file maker returns null when the file
// cannot be written, and Make turns that into a test failure.
const Kind kKinds[] = {
    {"File",
     [](const TempDir& dir, const std::string& initial) -> std::unique_ptr<Stream> {
       const std::string path = dir.File("s.bin");
       if (!WriteFile(path, initial)) {
         return nullptr;
       }
       return std::make_unique<FileStream>(path, kOpenReadWrite);
     }},
    {"AdoptedFile",
     [](const TempDir& dir, const std::string& initial) -> std::unique_ptr<Stream> {
       const std::string path = dir.File("s.bin");
       if (!WriteFile(path, initial)) {
         return nullptr;
       }
       // The descriptor is handed over without a path; the adoption tests below show the stream
       // closing it when it is disposed.
       return std::make_unique<FileStream>(open(path.c_str(), O_RDWR | O_CLOEXEC));
     }},
    {"Memory",
     [](const TempDir&, const std::string& initial) -> std::unique_ptr<Stream> {
       // A 16-byte block size, so even short test contents span several blocks.
       auto s = std::make_unique<MemoryStream>(16);
       s->Assign(initial);
       return s;
     }},
};

// Lets gtest print a Kind by its name in failure messages instead of dumping its bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.name;
}

class StreamKindTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Only EXPECTs that the stream opened, so a failed setup is reported but the null pointer is
  // still returned to the test body.
  std::unique_ptr<Stream> Make(const std::string& initial) {
    auto s = GetParam().make(dir_, initial);
    EXPECT_TRUE(s != nullptr && s->ok());
    return s;
  }
  TempDir dir_;
};

TEST_P(StreamKindTest, ShortReadSetsStatusZeroesWholeBufferAndEndsAtTheEnd) {
  struct Case {
    std::int32_t at, count;
  };
  // Each case asks for more than is left of the six bytes. For example, {4, 5} finds two bytes
  // left, yet all five bytes come back as zeros and the position ends at 6; {9, 2} starts past the
  // end, so the position stays at 9, which is why the expectation is max(at, 6).
  const Case kCases[] = {{4, 5}, {6, 1}, {0, 7}, {9, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    auto s = Make("abcdef");
    s->Seek(c.at);
    EXPECT_EQ(Bytes(*s, c.count), std::string(static_cast<std::size_t>(c.count), '\0'));
    EXPECT_EQ(s->status(), kStReadError);
    EXPECT_EQ(s->GetPos(), std::max(c.at, 6));
  }
}

TEST_P(StreamKindTest, ErrorStatusIsStickyUntilReset) {
  auto s = Make("abcdef");
  // Asking for two bytes at 5 when only one is left puts the stream into kStReadError.
  s->Seek(5);
  (void)Bytes(*s, 2);
  ASSERT_FALSE(s->ok());
  s->Seek(0);
  EXPECT_EQ(Bytes(*s, 3), std::string(3, '\0'));  // bytes are there, yet zeros
  s->Write("XYZ", 3);
  // Truncating at position 3 would cut the size if it ran; the size staying 6 shows the truncate
  // was ignored as well.
  s->Truncate();
  EXPECT_EQ(s->GetSize(), 6);
  EXPECT_EQ(s->status(), kStReadError);  // the first error stays

  s->Reset();
  EXPECT_EQ(s->status(), kStOk);
  EXPECT_EQ(s->errorInfo(), 0);
  s->Seek(0);
  EXPECT_EQ(Bytes(*s, 6), "abcdef");  // the ignored write changed nothing
}

TEST_P(StreamKindTest, NegativeSeekLandsAtZero) {
  // INT32_MIN is included so that a seek the stream might negate or offset cannot wrap into a
  // large positive position.
  for (std::int32_t pos : {-1, -4096, INT32_MIN}) {
    auto s = Make("abc");
    s->Seek(2);
    s->Seek(pos);
    EXPECT_EQ(s->GetPos(), 0);
    EXPECT_EQ(Bytes(*s, 1), "a");
  }
}

TEST_P(StreamKindTest, OddCountsAndSeeksNeverFail) {
  auto s = Make("abc");
  // Zero and negative counts with a null buffer are no-ops: nothing is dereferenced and no status
  // is set.
  s->Read(nullptr, 0);
  s->Read(nullptr, -5);
  s->Write(nullptr, 0);
  s->Write(nullptr, -5);
  EXPECT_TRUE(s->ok());
  EXPECT_EQ(s->GetSize(), 3);
  // Near the 32-bit limit a write is refused, not wrapped.
  s->Seek(INT32_MAX - 1);
  s->Write("xyz", 3);
  EXPECT_EQ(s->status(), kStError);
  EXPECT_EQ(s->errorInfo(), EFBIG);
  EXPECT_EQ(s->GetSize(), 3);
}

TEST_P(StreamKindTest, WriteBeyondTheEndFillsTheGapWithZeros) {
  auto s = Make("ab");
  s->Seek(5);
  s->Write("Z", 1);
  EXPECT_EQ(s->GetSize(), 6);
  s->Seek(0);
  // Bytes 2..4 were never written, yet they read back as zeros.
  EXPECT_EQ(Bytes(*s, 6), std::string("ab\0\0\0Z", 6));
  EXPECT_TRUE(s->ok());
}

TEST_P(StreamKindTest, TruncateCutsAtThePositionAndTruncatedBytesDoNotReturn) {
  auto s = Make("abcdefgh");
  s->Seek(3);
  s->Truncate();
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(s->GetPos(), 3);
  s->Seek(6);
  // Writing at 6 after truncating to 3 shows the bytes "def" are gone: the gap reads back as
  // zeros, not as the old content.
  s->Write("Q", 1);
  s->Seek(0);
  EXPECT_EQ(Bytes(*s, 7), std::string("abc\0\0\0Q", 7));
  // Truncating beyond the end grows the stream with zeros.
  s->Seek(9);
  s->Truncate();
  EXPECT_EQ(s->GetSize(), 9);
  s->Seek(7);
  EXPECT_EQ(Bytes(*s, 2), std::string(2, '\0'));
}

// Random reads, writes, seeks and truncations checked against a plain string;
// the sizes straddle the file buffer and the memory blocks.
TEST_P(StreamKindTest, RandomOperationsMatchAModel) {
  // A per-kind seed, so File, AdoptedFile and Memory each run a different but repeatable sequence.
  std::mt19937 gen(GetParam().name[0]);
  std::string model = Pattern(5000, 1);
  auto s = Make(model);
  std::int32_t pos = 0;
  auto pick = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(gen);
  };
  // Each step draws one operation: 0..2 seek up to 100 bytes past the end, 3..5 write, 6..8 read,
  // and 9 truncates one time in four. After each step the status, position and size must match the
  // model.
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const int op = pick(0, 9);
    const std::int32_t size = static_cast<std::int32_t>(model.size());
    if (op < 3) {
      pos = pick(0, size + 100);
      s->Seek(pos);
    } else if (op < 6) {
      // Half of the writes are short; the rest reach 9000 bytes, larger than both the file buffer
      // and many memory blocks.
      const std::int32_t n = pick(0, 1) != 0 ? pick(1, 64) : pick(1, 9000);
      const std::string data = Pattern(static_cast<std::size_t>(n), static_cast<unsigned>(step));
      s->Write(data.data(), n);
      // A write that starts past the end fills the gap with zeros, as the stream does.
      if (static_cast<std::size_t>(pos) > model.size()) {
        model.resize(static_cast<std::size_t>(pos), '\0');
      }
      model.replace(static_cast<std::size_t>(pos), data.size(), data);
      pos += n;
    } else if (op < 9) {
      // Reads are clipped to what is left, so they never go short; a read at or past the end is
      // skipped with continue, which also skips the checks for that step.
      const std::int32_t n = std::min(pick(1, 9000), size - pos);
      if (n <= 0) {
        continue;
      }
      ASSERT_EQ(Bytes(*s, n),
                model.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
      pos += n;
    } else if (pick(0, 3) == 0) {
      s->Truncate();
      model.resize(static_cast<std::size_t>(pos), '\0');
    }
    ASSERT_TRUE(s->ok());
    ASSERT_EQ(s->GetPos(), pos);
    ASSERT_EQ(s->GetSize(), static_cast<std::int32_t>(model.size()));
  }
  s->Seek(0);
  EXPECT_EQ(Bytes(*s, static_cast<std::int32_t>(model.size())), model);
  // Only the kind opened by path is checked on disk after disposal.
  if (std::string(GetParam().name) == "File") {
    s.reset();  // disposal flushes
    EXPECT_EQ(ReadFile(dir_.File("s.bin")), model);
  }
}

TEST_P(StreamKindTest, CopyFromTakesCountBytesFromTheSourcePosition) {
  // Copies from both a memory source and a read-only file source, so CopyFrom is not tied to
  // either source kind.
  for (bool sourceInMemory : {true, false}) {
    SCOPED_TRACE(sourceInMemory);
    const std::string data = Pattern(10000, 7);
    std::unique_ptr<Stream> source;
    TempDir other;
    if (sourceInMemory) {
      auto m = std::make_unique<MemoryStream>(1024);
      m->Assign(data);
      source = std::move(m);
    } else {
      WriteFile(other.File("src"), data);
      source = std::make_unique<FileStream>(other.File("src"), kOpenRead);
    }
    auto s = Make("0123456789");
    source->Seek(100);
    s->Seek(4);
    // Copying 9000 bytes into a 10-byte target at position 4 overwrites bytes 4..9 and grows the
    // target to 9004; both streams advance by the count.
    s->CopyFrom(*source, 9000);
    EXPECT_TRUE(s->ok());
    EXPECT_EQ(source->GetPos(), 9100);
    EXPECT_EQ(s->GetPos(), 9004);
    s->Seek(0);
    EXPECT_EQ(Bytes(*s, 9004), "0123" + data.substr(100, 9000));

    // A source that runs dry sets the target's status.
    source->Seek(9999);
    s->CopyFrom(*source, 2);
    EXPECT_EQ(s->status(), kStReadError);
  }
}

// The third argument names each instance after its Kind, giving test names such as
// Kinds/StreamKindTest.X/Memory.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- file streams

TEST(FileStreamTest, OpenFailuresGiveInitErrorAndAStreamThatStaysQuiet) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("plain"), "x"));
  // A FIFO with a writer end held open here, so that an open that waited
  // for a writer would not hang the test: that it does not wait at all is
  // shown by the tools' tests.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opened O_RDWR and O_NONBLOCK, which returns at once and also holds the FIFO open for writing.
  const int fifoWriter = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoWriter, 0);
  struct Case {
    std::string path;
    std::uint16_t mode;
    int errorInfo;
  };
  const Case kCases[] = {
      {fifo, kOpenRead, ENXIO},
      {fifo, kOpenReadWrite, ENXIO},
      {fifo, kCreate, ENXIO},
      {fifo, kOpenReadWrite + kDenyAll, ENXIO},
      {"/dev/null", kOpenRead, ENXIO},
      {"/dev/null", kOpenReadWrite, ENXIO},
      {dir.File("missing"), kOpenRead, ENOENT},
      {dir.File("missing"), kOpenReadWrite, ENOENT},
      {dir.File("plain/under"), kOpenRead, ENOTDIR},
      {dir.File("plain/under"), kCreate, ENOTDIR},
      {dir.File("nodir/new"), kCreate, ENOENT},
      {dir.path(), kOpenRead, EISDIR},
      {dir.path(), kOpenReadWrite, EISDIR},
      {dir.path(), kCreate, EISDIR},
      {"", kOpenRead, ENOENT},
      {std::string("plain\0x", 7), kOpenRead, EINVAL},
      {dir.File("plain"), 0x3E00, EINVAL},            // not an open function
      {dir.File("plain"), 0x3D03, EINVAL},            // no such access code
      {dir.File("plain"), kOpenRead | 0x50, EINVAL},  // no such sharing value
  };
  // After a failed open every operation must stay quiet: reads give zeros, writes, truncates and
  // flushes do nothing, Sync reports false, the size is 0, and the kStInitError status with its
  // errno is kept.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
    FileStream s(c.path, c.mode);
    EXPECT_EQ(s.status(), kStInitError);
    EXPECT_EQ(s.errorInfo(), c.errorInfo);
    EXPECT_EQ(s.fd(), -1);
    EXPECT_EQ(Bytes(s, 3), std::string(3, '\0'));
    s.Write("abc", 3);
    s.Truncate();
    s.Flush();
    EXPECT_FALSE(s.Sync());
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.status(), kStInitError);
  }
  EXPECT_EQ(ReadFile(dir.File("plain")), "x");
  // No lock was left on the FIFO by the refused opens.
  EXPECT_EQ(flock(fifoWriter, LOCK_EX | LOCK_NB), 0);
  close(fifoWriter);
}

TEST(FileStreamTest, ModesReadWriteAndCreate) {
  TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFile(path, "hello"));
  {
    FileStream s(path, kOpenRead);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.GetSize(), 5);
    // The stream's descriptor is close-on-exec.
    EXPECT_NE(fcntl(s.fd(), F_GETFD) & FD_CLOEXEC, 0);
    s.Write("x", 1);  // read-only: refused
    EXPECT_EQ(s.status(), kStError);
    EXPECT_EQ(s.errorInfo(), EBADF);
  }
  EXPECT_EQ(ReadFile(path), "hello");
  {
    FileStream s(path, kOpenReadWrite);
    ASSERT_TRUE(s.ok());
    s.Seek(5);
    s.Write(" world", 6);
    // Sync must push the buffered write to the file, which ReadFile then sees through its own
    // open.
    EXPECT_TRUE(s.Sync());
    EXPECT_EQ(ReadFile(path), "hello world");  // on disk before disposal
  }
  {
    FileStream s(path, kCreate);  // an existing file is emptied
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.GetSize(), 0);
    s.Write("new", 3);
    s.Seek(0);
    EXPECT_EQ(Bytes(s, 3), "new");
  }
  EXPECT_EQ(ReadFile(path), "new");
  {
    FileStream s(dir.File("fresh"), kCreate);
    EXPECT_TRUE(s.ok());
  }
  EXPECT_TRUE(testing::PathExists(dir.File("fresh")));
}

// The sharing value decides which flock() lock an open takes.
TEST(FileStreamTest, SharingValuesBecomeAdvisoryLocks) {
  enum Lock { kNone, kShared, kExclusive };
  struct Case {
    std::uint16_t mode;
    std::uint16_t share;
    Lock lock;
  };
  // Each case gives the lock the open should take. kDenyWrite gives only a shared lock when the
  // file is opened for reading alone; any other deny value gives an exclusive lock; kDenyNone, 0
  // and kNoShareMode take no lock.
  const Case kCases[] = {
      {kOpenRead, kDenyAll, kExclusive},     {kOpenReadWrite, kDenyAll, kExclusive},
      {kOpenRead, kDenyRead, kExclusive},    {kOpenReadWrite, kDenyRead, kExclusive},
      {kOpenRead, kDenyWrite, kShared},      {kOpenReadWrite, kDenyWrite, kExclusive},
      {kCreate, kDenyWrite, kExclusive},     {kOpenRead, kDenyNone, kNone},
      {kOpenReadWrite, kDenyNone, kNone},    {kOpenReadWrite, 0, kNone},
      {kOpenReadWrite, kNoShareMode, kNone},
  };
  TempDir dir;
  const std::string path = dir.File("locked");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + "+" + std::to_string(c.share));
    ASSERT_TRUE(WriteFile(path, "content"));
    const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    {
      // What the open holds, seen from another descriptor.
      FileStream s(path, c.mode, c.share);
      ASSERT_TRUE(s.ok());
      // A shared probe lock succeeds unless the stream holds an exclusive one; an exclusive probe
      // lock succeeds only when the stream holds none.
      EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB) == 0, c.lock != kExclusive);
      flock(probe, LOCK_UN);
      EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB) == 0, c.lock == kNone);
      flock(probe, LOCK_UN);
    }
    for (int held : {LOCK_SH, LOCK_EX}) {
      ASSERT_TRUE(WriteFile(path, "content"));
      ASSERT_EQ(flock(probe, held | LOCK_NB), 0);
      // Reverses the check above: with the probe holding the lock first, the open fails if its own
      // lock could not be granted beside it.
      const bool conflicts = c.lock == kExclusive || (c.lock == kShared && held == LOCK_EX);
      {
        FileStream s(path, c.mode, c.share);
        EXPECT_EQ(s.ok(), !conflicts) << "held " << held;
        if (conflicts) {
          EXPECT_EQ(s.status(), kStInitError);
          EXPECT_EQ(s.errorInfo(), EWOULDBLOCK);
        }
      }
      // An open that cannot have its lock leaves the file intact, also a create.
      if (conflicts) {
        // Even a kCreate open, which would empty the file, leaves the content in place when its
        // lock is refused, so locking comes before any truncation.
        EXPECT_EQ(ReadFile(path), "content");
      }
      flock(probe, LOCK_UN);
    }
    close(probe);
  }
}

TEST(FileStreamTest, SharingBitsInsideTheModeWordWorkAlike) {
  TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFile(path, "keep"));
  // The sharing value is added into the mode word instead of being passed as a third argument. Two
  // kDenyWrite readers can share the file; a writer or a creator is then refused, and the file is
  // kept as it was.
  FileStream holder(path, kOpenRead + kDenyWrite);
  ASSERT_TRUE(holder.ok());
  FileStream reader(path, kOpenRead + kDenyWrite);
  EXPECT_TRUE(reader.ok());
  FileStream writer(path, kOpenReadWrite + kDenyWrite);
  EXPECT_EQ(writer.status(), kStInitError);
  FileStream creator(path, kCreate + kDenyAll);
  EXPECT_EQ(creator.status(), kStInitError);
  EXPECT_EQ(ReadFile(path), "keep");
}

TEST(FileStreamTest, FilesBeyondTwoGibibytesAreRefused) {
  TempDir dir;
  const std::string path = dir.File("huge");
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // One byte past INT32_MAX; the file is sparse, so this takes no real disk space.
  ASSERT_EQ(ftruncate(fd, std::int64_t{INT32_MAX} + 1), 0);  // sparse
  close(fd);
  FileStream s(path, kOpenRead);
  EXPECT_EQ(s.status(), kStInitError);
  EXPECT_EQ(s.errorInfo(), EOVERFLOW);
}

// True when fd names an open descriptor of this process.
bool IsOpen(int fd) {
  // fcntl with F_GETFD fails with -1 on a descriptor that is not open.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(FileStreamTest, AnAdoptedDescriptorIsUsedAsItsFlagsAllowAndClosedAtTheEnd) {
  TempDir dir;
  const std::string path = dir.File("f");
  struct Case {
    int flags;
    bool readable;
    bool writable;
  };
  const Case kCases[] = {
      {O_RDONLY, true, false},
      {O_WRONLY, false, true},
      {O_RDWR, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(WriteFile(path, "abc"));
    const int fd = open(path.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The stream starts at 0 all the same, so it sets its own position instead of taking the
    // descriptor's offset.
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);  // the stream starts at 0 all the same
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    {
      FileStream s(fd);
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(s.fd(), fd);
      EXPECT_EQ(s.GetSize(), 3);
      // On a write-only descriptor the read fails and gives zeros, so Reset is needed before the
      // write can be judged on its own.
      EXPECT_EQ(Bytes(s, 1), c.readable ? "a" : std::string(1, '\0'));
      EXPECT_EQ(s.ok(), c.readable);
      s.Reset();
      s.Seek(0);
      s.Write("xy", 2);
      EXPECT_EQ(s.ok(), c.writable);
      // The lock taken through the descriptor is the stream's now.
      FileStream other(path, kOpenRead + kDenyWrite);
      EXPECT_EQ(other.status(), kStInitError);
    }
    EXPECT_FALSE(IsOpen(fd));
    // The write of "xy" at 0 reaches the file only when the descriptor allows writing.
    EXPECT_EQ(ReadFile(path), c.writable ? "xyc" : "abc");
  }
}

TEST(FileStreamTest, AnAdoptedDescriptorThatCannotServeIsClosedAtOnce) {
  TempDir dir;
  const std::string huge = dir.File("huge");
  const int made = open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(made, 0);
  ASSERT_EQ(ftruncate(made, std::int64_t{INT32_MAX} + 1), 0);  // sparse
  close(made);
  struct Case {
    std::string path;  // empty: no descriptor at all
    int errorInfo;
  };
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const Case kCases[] = {
      {"", EBADF},
      {dir.path(), EISDIR},
      {huge, EOVERFLOW},
      {fifo, ENXIO},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // O_NONBLOCK lets the FIFO open for reading without a writer. The four cases are no descriptor
    // at all, a directory, a file past the 32-bit size, and a FIFO; each is refused at adoption,
    // and an open descriptor is closed by the constructor.
    const int fd = c.path.empty() ? -1 : open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FileStream s(fd);
    EXPECT_EQ(s.status(), kStInitError);
    EXPECT_EQ(s.errorInfo(), c.errorInfo);
    EXPECT_EQ(s.fd(), -1);
    if (fd >= 0) {
      EXPECT_FALSE(IsOpen(fd));
    }
  }
}

TEST(FileStreamTest, ReadsSeeWritesStillInTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFile(path, Pattern(10000, 3)));
  FileStream s(path, kOpenReadWrite);
  s.Seek(4000);
  s.Write("ABCDEFGH", 8);  // straddles the first buffer boundary
  s.Seek(3990);
  std::string expect = Pattern(10000, 3).substr(3990, 6000);
  // The buffered write sits 10 bytes into the read window, at 4000 - 3990.
  expect.replace(10, 8, "ABCDEFGH");
  EXPECT_EQ(Bytes(s, 6000), expect);  // a read larger than the buffer
  EXPECT_TRUE(s.ok());
}

// A buffer grown for a scan serves the reads inside it without reading the
// file (fileReads stays), reads outside it or larger than it read the file,
// and writes stay in step with it; a smaller size writes its changes out.
TEST(FileStreamTest, AGrownBufferServesReadsInsideItAndKeepsWritesInStep) {
  TempDir dir;
  const std::string path = dir.File("f");
  std::string model = Pattern(300000, 5);
  ASSERT_TRUE(WriteFile(path, model));
  FileStream s(path, kOpenReadWrite);
  // Before any read, so the first read below fills a 128 KiB window starting at 0.
  s.SetBufferSize(128 * 1024);
  EXPECT_EQ(s.bufferSize(), 128 * 1024);
  s.Seek(0);
  EXPECT_EQ(Bytes(s, 10), model.substr(0, 10));
  const std::uint64_t reads = s.fileReads();
  s.Seek(100000);
  // 100000..130000 lies inside the window 0..131072, so the file is not read again.
  EXPECT_EQ(Bytes(s, 30000), model.substr(100000, 30000));
  EXPECT_EQ(s.fileReads(), reads);
  s.Seek(140000);
  EXPECT_EQ(Bytes(s, 10), model.substr(140000, 10));
  // The read at 140000 lies outside the window and costs exactly one file read; the write and read
  // just after it stay within that new window.
  EXPECT_EQ(s.fileReads(), reads + 1);
  s.Seek(140010);
  s.Write("XY", 2);
  model.replace(140010, 2, "XY");
  s.Seek(140005);
  EXPECT_EQ(Bytes(s, 10), model.substr(140005, 10));
  EXPECT_EQ(s.fileReads(), reads + 1);
  s.Seek(0);
  // A read larger than the buffer costs one file read, not one per buffer load.
  EXPECT_EQ(Bytes(s, 200000), model.substr(0, 200000));  // larger than the buffer
  EXPECT_EQ(s.fileReads(), reads + 2);
  // 0 returns to the default size, and shrinking writes the buffered "XY" out, which the ReadFile
  // check then confirms.
  s.SetBufferSize(0);
  EXPECT_EQ(s.bufferSize(), FileStream::kBufferSize);
  EXPECT_EQ(ReadFile(path), model);
  // Random steps between buffer sizes change nothing that is read or kept.
  std::mt19937 gen(7);
  const auto pick = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(gen);
  };
  const std::int32_t kSizes[] = {FileStream::kBufferSize, 64 * 1024, 128 * 1024, 200000};
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    if (step % 50 == 0) s.SetBufferSize(kSizes[pick(0, 3)]);
    const auto size = static_cast<std::int32_t>(model.size());
    const std::int32_t at = pick(0, size - 1);
    // n is clipped to size - at, so the model's length never changes and only buffer changes and
    // overwrites are tested; one read or write in four may be up to 150000 bytes, past every
    // buffer size in kSizes.
    const std::int32_t n = std::min(pick(1, pick(0, 3) == 0 ? 150000 : 3000), size - at);
    s.Seek(at);
    if (pick(0, 2) == 0) {
      const std::string data = Pattern(static_cast<std::size_t>(n), static_cast<unsigned>(step));
      s.Write(data.data(), n);
      model.replace(static_cast<std::size_t>(at), data.size(), data);
    } else {
      ASSERT_EQ(Bytes(s, n),
                model.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)));
    }
    ASSERT_TRUE(s.ok());
  }
  s.Flush();
  EXPECT_EQ(ReadFile(path), model);
}

// What another descriptor changes behind the stream's buffer is seen after
// Reload: a grown size, new bytes inside the old window, and the stream's
// own unwritten changes reach the file first.
TEST(FileStreamTest, ReloadSeesWhatAnotherDescriptorWrote) {
  TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFile(path, "0123456789"));
  FileStream s(path, kOpenReadWrite);
  s.Seek(0);
  // Ten bytes fit in one buffer, so the whole file is now held and later reads would not see the
  // file without Reload.
  EXPECT_EQ(Bytes(s, 4), "0123");  // the buffer now holds the whole file
  s.Seek(9);
  s.Write("X", 1);  // still in the buffer

  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "AB", 2, 2), 2);
  ASSERT_EQ(::pwrite(other, "tail", 4, 10), 4);
  ::close(other);

  // Before Reload the stream still reports its own size, not the 14 bytes now on disk.
  EXPECT_EQ(s.GetSize(), 10);
  ASSERT_TRUE(s.Reload());
  // Reload keeps the position the stream had, 10 after writing at 9.
  EXPECT_EQ(s.GetPos(), 10);
  EXPECT_EQ(s.GetSize(), 14);
  s.Seek(0);
  // The pending X at 9 and the other descriptor's AB at 2 and "tail" at 10 are all there, so
  // Reload wrote the stream's own change first and then read the file back.
  EXPECT_EQ(Bytes(s, 14), "01AB45678Xtail");
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(ReadFile(path), "01AB45678Xtail");
}

// Unlock lets the sharing lock go and keeps the file open.
TEST(FileStreamTest, UnlockLetsOthersLockTheFileWhileItStaysOpen) {
  TempDir dir;
  const std::string path = dir.File("f");
  ASSERT_TRUE(WriteFile(path, "data"));
  FileStream reader(path, kOpenRead, kDenyWrite);
  ASSERT_TRUE(reader.ok());
  // The reader's shared kDenyWrite lock blocks an open that wants an exclusive lock.
  EXPECT_FALSE(FileStream(path, kOpenReadWrite, kDenyAll).ok());
  reader.Unlock();
  EXPECT_TRUE(FileStream(path, kOpenReadWrite, kDenyAll).ok());
  // The reader still holds its descriptor and reads normally after Unlock.
  EXPECT_EQ(Bytes(reader, 4), "data");
  EXPECT_TRUE(reader.ok());
}

// ---------------------------------------------------------- memory streams

TEST(MemoryStreamTest, GrowsInWholeBlocksAndGivesDirectAccess) {
  MemoryStream s(1024);
  EXPECT_EQ(s.blockSize(), 1024);
  EXPECT_EQ(s.size(), 0);
  EXPECT_TRUE(s.view().empty());
  const std::string data = Pattern(3000, 9);
  // 3000 bytes need three 1024-byte blocks; view still shows them as one contiguous text.
  s.Write(data.data(), 3000);
  EXPECT_EQ(s.size(), 3000);
  EXPECT_EQ(s.view(), data);
  // data() is writable access to the stream's own bytes, which the stream's next read returns.
  s.data()[0] = 'Z';
  s.Seek(0);
  EXPECT_EQ(Bytes(s, 1), "Z");
  // Assign replaces the content and moves the position back to 0.
  s.Assign("xy");
  EXPECT_EQ(s.GetPos(), 0);
  EXPECT_EQ(s.view(), "xy");
}

}  // namespace
}  // namespace quib
