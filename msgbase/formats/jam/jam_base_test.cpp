// JamBase: opening, creating, the index, deletion, and living beside other
// programs (locks, files that change, writes that fail).
#include "msgbase/formats/jam/jam_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/base_report.h"
#include "msgbase/base_upkeep.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/byte_builder.h"
#include "testing/file_size_limit.h"
#include "testing/fixtures.h"
#include "testing/jam_builder.h"
#include "testing/lock_holder.h"

namespace quib {
namespace {

using testing::BuildJamBase;
using testing::ByteBuilder;
using testing::FileSizeLimit;
using testing::JamFiles;
using testing::JamFixtureBase;
using testing::JamFixtureMessage;
using testing::LockHolder;
using testing::PathExists;
using testing::PutU32;
using testing::ReadFile;
using testing::SampleJamMessage;
using testing::TempDir;
using testing::U32At;
using testing::WriteFile;

constexpr std::uint16_t kShare = kDenyWrite;
// Short enough to keep the tests quick where a held lock must make a
// change fail.
constexpr std::int32_t kShortLockWait = 100;

// A base of the sample messages 1 to n at dir/base, activeMsgs n; returns the
// stem.
std::string MakeBase(const TempDir& dir, int n) {
  std::vector<JamFixtureMessage> messages;
  for (int i = 1; i <= n; ++i) {
    messages.push_back(SampleJamMessage(i));
  }
  JamFixtureBase header;
  header.activeMsgs = static_cast<std::uint32_t>(n);
  std::string stem = dir.File("base");
  EXPECT_TRUE(BuildJamBase(messages, header).WriteTo(stem));
  return stem;
}

std::unique_ptr<JamBase> OpenJam(const std::string& stem, bool readOnly = false,
                                 std::uint16_t share = kShare) {
  auto base = std::make_unique<JamBase>();
  base->readOnly = readOnly;
  EXPECT_EQ(base->Open(stem, share), kStatusOk) << stem;
  return base;
}

// Every stream of the base is free of errors.
void ExpectNoStreamError(const JamBase& base) {
  ASSERT_NE(base.stream, nullptr);
  EXPECT_TRUE(base.stream->ok());
  EXPECT_TRUE(base.headerFile->ok());
  EXPECT_TRUE(base.indexFile->ok());
}

MsgRecord* NewMessage(MsgRecord& r, const std::string& subject) {
  r.fromName = "Writer";
  r.toName = "All";
  r.subject = subject;
  r.dateText = "05 Mar 99  14:02:32";
  r.origZone = 2;
  r.origNet = 5020;
  r.origNode = 1;
  r.origPoint = 0;
  r.destZone = 2;
  r.destNet = 5020;
  r.destNode = 2;
  r.destPoint = 0;
  r.area = "RU.TEST";
  r.origin = "Test ";
  r.text->Assign("Body of " + subject + "\r");
  return &r;
}

// What ReadMsg gives of each position of the base at stem (opened beside
// the base under test): the subject, or "" for a position that does not
// read.
std::vector<std::string> Subjects(const std::string& stem) {
  auto base = OpenJam(stem, true, kDenyNone);
  std::vector<std::string> subjects;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    MsgRecord r;
    subjects.push_back(base->ReadMsg(&r, n) == kStatusOk ? r.subject.str() : "");
  }
  return subjects;
}

void ExpectClean(const std::string& stem) {
  auto base = OpenJam(stem, true, kDenyNone);
  BaseProblems problems;
  EXPECT_TRUE(base->Check(problems));
  for (const BaseProblem& p : problems) {
    ADD_FAILURE() << p.location << ": " << p.text;
  }
}

// ------------------------------------------------------------ creating

TEST(JamBaseTest, CreateMakesOneBaseHeaderAndTwoEmptyFiles) {
  TempDir dir;
  const std::string stem = dir.File("new");
  const auto before = static_cast<std::uint32_t>(DateTimeToSeconds(GetNow()));
  JamBase base;
  ASSERT_EQ(base.Create(stem, kShare), kStatusOk);
  const auto after = static_cast<std::uint32_t>(DateTimeToSeconds(GetNow()));
  EXPECT_EQ(base.state, kBaseOpen);
  EXPECT_EQ(base.count, 0);
  ASSERT_EQ(*base.name, stem);

  const JamFiles files = JamFiles::ReadFrom(stem);
  ASSERT_EQ(files.jhr.size(), 1024u);
  EXPECT_EQ(files.jdt, "");
  EXPECT_EQ(files.jdx, "");
  EXPECT_EQ(files.jhr.substr(0, 4), std::string("JAM\0", 4));
  const std::uint32_t created = U32At(files.jhr, 4);
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  EXPECT_EQ(U32At(files.jhr, 8), 1u);            // modCounter
  EXPECT_EQ(U32At(files.jhr, 12), 0u);           // activeMsgs
  EXPECT_EQ(U32At(files.jhr, 16), 0xFFFFFFFFu);  // passwordCrc
  EXPECT_EQ(U32At(files.jhr, 20), 1u);           // baseMsgNum
  EXPECT_EQ(files.jhr.substr(24), std::string(1000, '\0'));
}

// A base opened before does not lend its counters to a new one.
TEST(JamBaseTest, CreateWritesAFreshBaseHeaderWhateverTheObjectReadBefore) {
  TempDir dir;
  const std::string old = MakeBase(dir, 3);
  JamBase base;
  ASSERT_EQ(base.Open(old, kShare), kStatusOk);
  EXPECT_EQ(base.baseHeader.activeMsgs, 3u);
  const std::string stem = dir.File("new");
  ASSERT_EQ(base.Create(stem, kShare), kStatusOk);
  const std::string jhr = ReadFile(stem + ".jhr");
  EXPECT_EQ(U32At(jhr, 8), 1u);
  EXPECT_EQ(U32At(jhr, 12), 0u);
  EXPECT_NE(U32At(jhr, 4), 1000000000u);  // the old base's dateCreated
  EXPECT_EQ(base.count, 0);
}

// Whatever is at one of the three names is left as it is, and so are the
// other two files.
TEST(JamBaseTest, CreateRefusesWhileAFileHasSomethingToLose) {
  struct Case {
    const char* what;
    const char* ext;
    bool directory;
    std::string bytes;
  };
  const Case kCases[] = {
      {"header file with a base header", ".jhr", false, std::string(1024, 'h')},
      {"text file with one byte", ".jdt", false, "t"},
      {"index file with one record", ".jdx", false, std::string(8, 'x')},
      {"a directory in the text file's place", ".jdt", true, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stem = dir.File("base");
    const std::string path = stem + c.ext;
    if (c.directory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else {
      ASSERT_TRUE(WriteFile(path, c.bytes));
    }
    JamBase base;
    EXPECT_EQ(base.Create(stem, kShare), kStatusFailed);
    EXPECT_NE(base.state, kBaseOpen);
    if (!c.directory) {
      EXPECT_EQ(ReadFile(path), c.bytes);
    }
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      if (std::string(ext) != c.ext) {
        EXPECT_FALSE(PathExists(stem + ext)) << ext;
      }
    }
  }
}

TEST(JamBaseTest, CreateTakesOverEmptyFiles) {
  TempDir dir;
  const std::string stem = dir.File("base");
  ASSERT_TRUE(WriteFile(stem + ".jdt", ""));
  JamBase base;
  ASSERT_EQ(base.Create(stem, kShare), kStatusOk);
  EXPECT_EQ(ReadFile(stem + ".jhr").size(), 1024u);
  EXPECT_TRUE(PathExists(stem + ".jdx"));
}

TEST(JamBaseTest, ExistsWhenAnyOfTheThreeNamesHoldsSomething) {
  struct Case {
    std::vector<std::string> names;  // each file gets one byte
    std::vector<std::string> empty;  // empty files
    bool exists;
  };
  const Case kCases[] = {
      {{}, {}, false},
      {{"base.jhr"}, {}, true},
      {{"base.jdt"}, {}, true},
      {{"base.jdx"}, {}, true},
      {{"BASE.JDX"}, {}, false},  // another stem
      {{"base.JHR"}, {}, true},   // a base carried over from DOS
      {{"base.jlr"}, {}, false},  // last-read pointers alone are no base
      {{"base.jhr", "base.jdt", "base.jdx"}, {}, true},
      {{"base.jdx"}, {"base.jhr", "base.jdt"}, true},
      // Empty files are a creation that has not finished: no base yet.
      {{}, {"base.jhr", "base.jdt", "base.jdx"}, false},
      {{}, {"base.jdx"}, false},
      {{}, {"base.JDX", "base.jdt"}, false},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    for (const std::string& name : c.names) {
      ASSERT_TRUE(WriteFile(dir.File(name), "x"));
    }
    for (const std::string& name : c.empty) {
      ASSERT_TRUE(WriteFile(dir.File(name), ""));
    }
    EXPECT_EQ(JamBase().Exists(dir.File("base")), c.exists)
        << ::testing::PrintToString(c.names) << ::testing::PrintToString(c.empty);
  }
}

// Empty files left by a creator that died or failed before the base header
// was written: a reader finds no messages (or no base, while a file is
// missing), never a damaged base, and a writer finishes the base.
TEST(JamBaseTest, AnUnfinishedCreationIsAnEmptyBaseThatAWriterFinishes) {
  struct Case {
    std::vector<const char*> left;
    bool readerOpens;  // else the reader finds no base
  };
  const Case kCases[] = {
      {{".jhr", ".jdt", ".jdx"}, true},
      {{".jdx"}, false},
      {{".jdx", ".jdt"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.left));
    TempDir dir;
    const std::string stem = dir.File("base");
    for (const char* ext : c.left) {
      ASSERT_TRUE(WriteFile(stem + ext, ""));
    }
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<MsgBase> reader = OpenBase("!" + stem, kShare, BaseAccess::kReadOnly, &failure);
    if (c.readerOpens) {
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->count, 0);
      BaseProblems problems;
      reader->Check(problems);
      EXPECT_TRUE(problems.empty());
    } else {
      EXPECT_EQ(reader, nullptr);
      EXPECT_EQ(failure, OpenFailure::kMissing);
    }
    reader.reset();
    for (const char* ext : c.left) {
      EXPECT_EQ(ReadFile(stem + ext), "") << "a reader wrote to " << ext;
    }

    std::unique_ptr<MsgBase> writer = OpenBase("!" + stem, kShare);
    ASSERT_NE(writer, nullptr);
    MsgRecord r;
    ASSERT_EQ(writer->AppendMsg(NewMessage(r, "first")), kStatusOk);
    EXPECT_EQ(writer->lastWritten, 1);
    writer.reset();
    EXPECT_EQ(Subjects(stem), std::vector<std::string>{"first"});
    EXPECT_EQ(ReadFile(stem + ".jhr").substr(0, 4), std::string("JAM\0", 4));
    ExpectClean(stem);
  }
}

// The base header cannot be written (a file size limit): the files that
// Create made go, and the empty file that was there before stays.
TEST(JamBaseTest, AFailedCreationRemovesOnlyTheFilesItMade) {
  TempDir dir;
  const std::string stem = dir.File("base");
  ASSERT_TRUE(WriteFile(stem + ".jdt", ""));
  JamBase base;
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(base.Create(stem, kShare), kStatusFailed);
  }
  EXPECT_EQ(base.openErrno, EFBIG);
  EXPECT_NE(base.state, kBaseOpen);
  EXPECT_TRUE(PathExists(stem + ".jdt"));
  EXPECT_FALSE(PathExists(stem + ".jhr"));
  EXPECT_FALSE(PathExists(stem + ".jdx"));
  ASSERT_EQ(base.Create(stem, kShare), kStatusOk);
  EXPECT_EQ(ReadFile(stem + ".jhr").size(), 1024u);
}

// Another program makes the base while Create waits for the writer lock on
// the empty files: Create changes nothing and says EEXIST, and the base
// that program made opens.
TEST(JamBaseTest, CreateThatLosesTheRaceLeavesTheWinnersBase) {
  TempDir dir;
  const std::string stem = dir.File("base");
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    ASSERT_TRUE(WriteFile(stem + ext, ""));
  }
  LockHolder holder(stem + ".jhr");
  ASSERT_TRUE(holder.held());
  JamBase loser;
  std::uint8_t status = kStatusOk;
  std::thread creating([&] { status = loser.Create(stem, kDenyNone); });
  // The winner writes its base in place while it holds the lock.
  std::vector<JamFixtureMessage> messages = {SampleJamMessage(1)};
  JamFixtureBase header;
  header.activeMsgs = 1;
  const JamFiles winner = BuildJamBase(messages, header);
  ASSERT_TRUE(winner.WriteTo(stem));
  holder.Release();
  creating.join();
  EXPECT_EQ(status, kStatusFailed);
  EXPECT_EQ(loser.openErrno, EEXIST);
  EXPECT_EQ(JamFiles::ReadFrom(stem), winner);
  std::unique_ptr<MsgBase> opened = OpenBase("!" + stem, kShare);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->count, 1);
}

// ------------------------------------------------------------- opening

TEST(JamBaseTest, PathsLongerThanAShortStringAreKeptWhole) {
  TempDir dir;
  const std::string stem =
      dir.File(std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'b'));
  ASSERT_GT(stem.size(), 300u);
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kShare);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(*base->name, stem);
  MsgRecord r;
  ASSERT_EQ(base->WriteMsg(NewMessage(r, "deep"), 0), kStatusOk);
  base.reset();
  EXPECT_EQ(ReadFile(stem + ".jdx").size(), 8u);
  base = OpenBase(stem + ".jhr", kShare, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->count, 1);
}

TEST(JamBaseTest, ABaseCarriedOverFromDosOpensUnderItsCapitalNames) {
  TempDir dir;
  const std::string stem = dir.File("base");
  const JamFiles files = BuildJamBase({SampleJamMessage(1)});
  ASSERT_TRUE(WriteFile(stem + ".JHR", files.jhr));
  ASSERT_TRUE(WriteFile(stem + ".JDT", files.jdt));
  ASSERT_TRUE(WriteFile(stem + ".JDX", files.jdx));
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kShare);
  ASSERT_NE(base, nullptr);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.subject, "Subject 1");
  ASSERT_EQ(base->WriteMsg(&r, 0), kStatusOk);
  base.reset();
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    EXPECT_FALSE(PathExists(stem + ext)) << ext;
  }
  EXPECT_GT(ReadFile(stem + ".JDX").size(), files.jdx.size());
}

TEST(JamBaseTest, CountIsTheNumberOfWholeIndexRecords) {
  struct Case {
    std::size_t indexBytes;
    std::int32_t count;
  };
  const Case kCases[] = {{0, 0}, {7, 0}, {8, 1}, {20, 2}, {24, 3}};
  for (const Case& c : kCases) {
    TempDir dir;
    const std::string stem = dir.File("base");
    JamFiles files = BuildJamBase({});
    files.jdx = std::string(c.indexBytes, '\xFF');
    ASSERT_TRUE(files.WriteTo(stem));
    auto base = OpenJam(stem);
    EXPECT_EQ(base->count, c.count) << c.indexBytes;
    EXPECT_EQ(base->state, kBaseOpen);
  }
}

TEST(JamBaseTest, OpenFailsWithoutAWholeBase) {
  struct Case {
    const char* what;
    const char* missing;     // a file that is not there
    std::size_t headerSize;  // bytes of .jhr
  };
  const Case kCases[] = {
      {"header file shorter than a base header", nullptr, 1023},
      {"empty header file", nullptr, 0},
      {"no text file", ".jdt", 1024},
      {"no index file", ".jdx", 1024},
      {"no header file", ".jhr", 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stem = dir.File("base");
    JamFiles files = BuildJamBase({SampleJamMessage(1)});
    files.jhr.resize(c.headerSize);
    ASSERT_TRUE(files.WriteTo(stem));
    if (c.missing != nullptr) {
      ASSERT_EQ(::unlink((stem + c.missing).c_str()), 0);
    }
    JamBase base;
    EXPECT_EQ(base.Open(stem, kShare), kStatusFailed);
    EXPECT_EQ(base.state, kBaseFailed);
    EXPECT_EQ(base.stream, nullptr);
    EXPECT_EQ(base.headerFile, nullptr);
    EXPECT_EQ(base.indexFile, nullptr);
    MsgRecord r;
    EXPECT_EQ(base.ReadMsg(&r, 1), kStatusFailed);
    EXPECT_EQ(base.WriteMsg(&r, 1), kStatusFailed);
    EXPECT_EQ(base.DeleteMsg(1), kStatusFailed);
    // Opening never writes and never creates.
    EXPECT_EQ(ReadFile(stem + ".jhr").size(),
              c.missing != nullptr && std::string(c.missing) == ".jhr" ? 0u : c.headerSize);
    if (c.missing != nullptr) {
      EXPECT_FALSE(PathExists(stem + c.missing));
    }
  }
}

TEST(JamBaseTest, AReadOnlyBaseOpensItsFilesForReadingAndNeverWrites) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 2);
  const JamFiles before = JamFiles::ReadFrom(stem);
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kShare, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  auto& jam = dynamic_cast<JamBase&>(*base);
  for (const FileStream* file :
       {jam.headerFile.get(), jam.indexFile.get(), static_cast<FileStream*>(jam.stream.get())}) {
    EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  }
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 2), kStatusOk);
  EXPECT_EQ(r.subject, "Subject 2");
  EXPECT_EQ(base->WriteMsg(&r, 3), kStatusFailed);
  EXPECT_EQ(base->WriteMsg(&r, 1), kStatusFailed);
  EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
  EXPECT_EQ(base->Create(stem, kShare), kStatusFailed);
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);

  // Nothing is created for a reader.
  EXPECT_EQ(OpenBase("!" + dir.File("none"), kShare, BaseAccess::kReadOnly), nullptr);
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    EXPECT_FALSE(PathExists(dir.File("none") + ext));
  }
}

TEST(JamBaseTest, OpenBaseCreatesOnlyWhereNoFileOfTheBaseIsThere) {
  TempDir dir;
  std::unique_ptr<MsgBase> created = OpenBase(dir.File("sub/new.jhr"), kShare);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->count, 0);
  EXPECT_EQ(ReadFile(dir.File("sub/new.jhr")).size(), 1024u);
  created.reset();

  struct Case {
    const char* what;
    std::function<void(const std::string& stem)> damage;
  };
  const Case kCases[] = {
      {"header file cut short",
       [](const std::string& stem) { EXPECT_EQ(::truncate((stem + ".jhr").c_str(), 500), 0); }},
      {"text file gone", [](const std::string& stem) { ::unlink((stem + ".jdt").c_str()); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir other;
    const std::string stem = MakeBase(other, 3);
    c.damage(stem);
    const JamFiles before = JamFiles::ReadFrom(stem);
    EXPECT_EQ(OpenBase("!" + stem, kShare), nullptr);
    EXPECT_EQ(JamFiles::ReadFrom(stem), before);
    EXPECT_EQ(PathExists(stem + ".jdt"), std::string(c.what) != "text file gone");
  }
}

// The lock of another open (flock, as the sharing values make it) keeps
// Open from the index file; the factory must then leave the base alone
// rather than create it anew.
// Another writer of ours holds the files (flock) for a moment: the open
// waits for it, and the base is as that writer left it.
TEST(JamBaseTest, AWriterWaitsAtOpenForAnotherWritersLock) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 3);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto holder = std::make_unique<FileStream>(stem + ".jdx", kOpenReadWrite, kDenyAll);
  ASSERT_TRUE(holder->ok());
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.reset();
  });
  std::unique_ptr<MsgBase> base = OpenBase("!" + stem, kDenyAll);
  release.join();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->count, 3);
  base.reset();
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);
}

// A reader keeps no flock lock once it is open, so a writer of ours opens
// the base beside it at once.
TEST(JamBaseTest, AnOpenReaderHoldsNoLockThatStopsAWriter) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 2);
  std::unique_ptr<MsgBase> reader = OpenBase("!" + stem, kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(reader, nullptr);
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
    EXPECT_TRUE(FileStream(stem + ext, kOpenReadWrite, kDenyAll).ok()) << ext;
  }
  MsgRecord r;
  ASSERT_EQ(reader->ReadMsg(&r, 2), kStatusOk);
  EXPECT_EQ(r.subject, "Subject 2");
}

// --------------------------------------------------------------- index

TEST(JamBaseTest, IsValidIndexOnlyForPositionsThatPointAtAWholeHeader) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages;
  for (int i = 1; i <= 6; ++i) {
    messages.push_back(SampleJamMessage(i));
  }
  messages[1].deleted = true;
  messages[2].hdrOffset = 0x7FFFFFF0;  // past the end of the header file
  messages[3].hdrOffset = 0;           // inside the base header
  messages[4].hdrOffset = 1023;
  JamFiles files = BuildJamBase(messages);
  const auto last = static_cast<std::uint32_t>(files.jhr.size()) - 70;
  files.jdx += ByteBuilder().U32(0).U32(last).str();  // a header cut by the end
  const std::string stem = dir.File("base");
  ASSERT_TRUE(files.WriteTo(stem));

  auto base = OpenJam(stem);
  ASSERT_EQ(base->count, 7);
  struct Case {
    std::int32_t n;
    bool valid;
  };
  const Case kCases[] = {{-1, false}, {0, false}, {1, true}, {2, false}, {3, false},
                         {4, false},  {5, false}, {6, true}, {7, false}, {8, false}};
  for (const Case& c : kCases) {
    EXPECT_EQ(base->IsValidIndex(c.n), c.valid) << c.n;
    ExpectNoStreamError(*base);
  }
}

// ------------------------------------------------------------ deleting

TEST(JamBaseTest, DeleteMarksHeaderAndIndexAndLowersActiveMsgs) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 3);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  ASSERT_TRUE(base->IsValidIndex(2));
  const std::uint32_t at = base->indexRecord.hdrOffset;

  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
  EXPECT_EQ(base->count, 3);
  EXPECT_FALSE(base->IsValidIndex(2));
  const JamFiles after = JamFiles::ReadFrom(stem);
  EXPECT_EQ(after.jdx.substr(0, 8), before.jdx.substr(0, 8));
  EXPECT_EQ(after.jdx.substr(8, 8), std::string(8, '\xFF'));
  EXPECT_EQ(after.jdx.substr(16), before.jdx.substr(16));
  EXPECT_EQ(U32At(after.jhr, 8), U32At(before.jhr, 8) + 1);  // modCounter
  EXPECT_EQ(U32At(after.jhr, 12), 2u);                       // activeMsgs
  // The header: deleted bit, text offset and length 0; nothing else moves.
  std::string header = before.jhr.substr(at, 76);
  const std::uint32_t attribute = U32At(header, 52) | 0x80000000U;
  header.replace(52, 4, ByteBuilder().U32(attribute).str());
  header.replace(60, 8, std::string(8, '\0'));
  EXPECT_EQ(after.jhr.substr(at, 76), header);
  EXPECT_EQ(after.jhr.substr(1024, at - 1024), before.jhr.substr(1024, at - 1024));
  EXPECT_EQ(after.jhr.substr(at + 76), before.jhr.substr(at + 76));
  EXPECT_EQ(after.jdt, before.jdt);

  // Deleting again, or a position that is not there, changes nothing.
  for (std::int32_t n : {2, 0, 4, -1}) {
    EXPECT_EQ(base->DeleteMsg(n), kStatusFailed) << n;
    EXPECT_EQ(JamFiles::ReadFrom(stem), after);
  }
  MsgRecord r;
  r.subject = "untouched";
  EXPECT_EQ(base->ReadMsg(&r, 2), kStatusFailed);
  EXPECT_EQ(r.subject, "untouched");
}

TEST(JamBaseTest, DeleteRefusesAPositionThatPointsAtNoHeader) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages = {SampleJamMessage(1), SampleJamMessage(2)};
  messages[1].signature = "XXXX";
  messages[1].revision = 9;
  JamFixtureBase header;
  header.activeMsgs = 2;
  const std::string stem = dir.File("base");
  ASSERT_TRUE(BuildJamBase(messages, header).WriteTo(stem));
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  EXPECT_EQ(base->DeleteMsg(2), kStatusFailed);
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);
}

// ------------------------------------------------------- deleting many

// The subjects of the sample messages 1 to count with those of gone deleted.
std::vector<std::string> SubjectsWithout(int count, const std::vector<std::int32_t>& gone) {
  std::vector<std::string> subjects;
  for (int k = 1; k <= count; ++k) {
    const bool deleted = std::find(gone.begin(), gone.end(), k) != gone.end();
    subjects.push_back(deleted ? "" : "Subject " + std::to_string(k));
  }
  return subjects;
}

// The files of a base with modCounter set to value.
JamFiles WithModCounter(JamFiles files, std::uint32_t value) {
  files.jhr.replace(8, 4, ByteBuilder().U32(value).str());
  return files;
}

TEST(JamBaseTest, DeletingASetLeavesWhatDeletingOneByOneLeavesAndCountsOneChange) {
  const std::vector<std::int32_t> kCases[] = {
      {1}, {8}, {1, 2, 3, 4, 5, 6, 7, 8}, {2, 4, 6, 8}, {7, 2, 7, 5, 2, 1},
  };
  for (const std::vector<std::int32_t>& numbers : kCases) {
    SCOPED_TRACE(::testing::PrintToString(numbers));
    TempDir batchDir;
    TempDir singleDir;
    const std::string batch = MakeBase(batchDir, 8);
    const std::string single = MakeBase(singleDir, 8);
    const std::vector<std::int32_t> order = DescendingUnique(numbers);
    {
      auto base = OpenJam(single);
      for (const std::int32_t n : order) {
        ASSERT_EQ(base->DeleteMsg(n), kStatusOk) << n;
      }
    }
    auto base = OpenJam(batch);
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs(numbers, nullptr, deleted), DeleteOutcome::kDone);
    EXPECT_EQ(deleted, static_cast<std::int32_t>(order.size()));
    EXPECT_EQ(base->count, 8);
    EXPECT_EQ(base->baseHeader.activeMsgs, 8u - order.size());
    ExpectNoStreamError(*base);
    // One change for the whole run: modCounter goes up once.
    const JamFiles got = JamFiles::ReadFrom(batch);
    EXPECT_EQ(U32At(got.jhr, 8), 8u);
    EXPECT_EQ(got, WithModCounter(JamFiles::ReadFrom(single), 8));
    EXPECT_EQ(Subjects(batch), SubjectsWithout(8, numbers));
    ExpectClean(batch);
  }
}

TEST(JamBaseTest, ARefusedConfirmationStopsTheRunWithTheHigherNumbersDeleted) {
  struct Case {
    std::int32_t refused;
    std::vector<std::int32_t> gone;
  };
  const Case kCases[] = {{8, {}}, {4, {8, 6}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.refused);
    TempDir dir;
    const std::string stem = MakeBase(dir, 8);
    const JamFiles before = JamFiles::ReadFrom(stem);
    auto base = OpenJam(stem);
    std::vector<std::int32_t> asked;
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs(
                  {2, 4, 6, 8},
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
    EXPECT_EQ(Subjects(stem), SubjectsWithout(8, c.gone));
    ExpectClean(stem);
    if (c.gone.empty()) {
      EXPECT_EQ(JamFiles::ReadFrom(stem), before);
    }
  }
}

TEST(JamBaseTest, ConfirmReadsTheMessagesThroughTheBaseAsTheyWere) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 8);
  auto base = OpenJam(stem);
  int reads = 0;
  const auto confirm = [&](std::int32_t n) {
    for (const std::int32_t k : {n, n - 1}) {
      if (k < 1) continue;
      MsgRecord r;
      EXPECT_EQ(base->ReadMsg(&r, k), kStatusOk) << k;
      EXPECT_EQ(r.subject, "Subject " + std::to_string(k));
      ++reads;
    }
    return true;
  };
  std::int32_t deleted = 0;
  ASSERT_EQ(base->DeleteMsgs({8, 5, 3, 2}, confirm, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(reads, 8);
  EXPECT_EQ(Subjects(stem), SubjectsWithout(8, {8, 5, 3, 2}));
  ExpectClean(stem);
}

TEST(JamBaseTest, DeleteMsgsChangesNothingWhileAnotherProgramHoldsTheLock) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 4);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  base->lockWaitMs = kShortLockWait;
  bool asked = false;
  const auto confirm = [&](std::int32_t) { return asked = true; };
  std::int32_t deleted = -1;
  {
    LockHolder holder(stem + ".jhr");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(base->DeleteMsgs({1, 3}, confirm, deleted), DeleteOutcome::kLocked);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(JamFiles::ReadFrom(stem), before);
  }
  EXPECT_EQ(base->DeleteMsgs({1, 3}, confirm, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(deleted, 2);
}

TEST(JamBaseTest, DeleteMsgsRefusesABadNumberBeforeAnythingChanges) {
  // Position 2 is deleted before the run.
  const std::vector<std::int32_t> kCases[] = {{0}, {7}, {-2}, {3, 7}, {5, 2}, {6, 1, 0}};
  for (const std::vector<std::int32_t>& numbers : kCases) {
    SCOPED_TRACE(::testing::PrintToString(numbers));
    TempDir dir;
    const std::string stem = MakeBase(dir, 6);
    auto base = OpenJam(stem);
    ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
    const JamFiles before = JamFiles::ReadFrom(stem);
    bool asked = false;
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs(
                  numbers, [&](std::int32_t) { return asked = true; }, deleted),
              DeleteOutcome::kFailed);
    EXPECT_EQ(deleted, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(JamFiles::ReadFrom(stem), before);
  }
  TempDir dir;
  const std::string stem = MakeBase(dir, 2);
  const JamFiles before = JamFiles::ReadFrom(stem);
  std::int32_t deleted = -1;
  EXPECT_EQ(OpenJam(stem, true)->DeleteMsgs({1}, nullptr, deleted), DeleteOutcome::kFailed);
  EXPECT_EQ(OpenJam(stem)->DeleteMsgs({}, nullptr, deleted), DeleteOutcome::kDone);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);
}

// A header that is not recognised ends the run: the messages above it are
// deleted and counted in the base header.
TEST(JamBaseTest, DeleteMsgsStopsAtAHeaderItDoesNotRecognise) {
  TempDir dir;
  std::vector<JamFixtureMessage> messages;
  for (int i = 1; i <= 8; ++i) {
    messages.push_back(SampleJamMessage(i));
  }
  messages[3].signature = "XXXX";
  messages[3].revision = 9;
  JamFixtureBase header;
  header.activeMsgs = 8;
  const std::string stem = dir.File("base");
  ASSERT_TRUE(BuildJamBase(messages, header).WriteTo(stem));
  auto base = OpenJam(stem);
  std::int32_t deleted = -1;
  EXPECT_EQ(base->DeleteMsgs({2, 4, 6, 8}, nullptr, deleted), DeleteOutcome::kFailed);
  EXPECT_EQ(deleted, 2);
  const JamFiles after = JamFiles::ReadFrom(stem);
  EXPECT_EQ(U32At(after.jhr, 12), 6u);  // activeMsgs
  EXPECT_EQ(U32At(after.jhr, 8), 8u);   // modCounter
  const std::vector<std::string> subjects = Subjects(stem);
  EXPECT_EQ(subjects[5], "");
  EXPECT_EQ(subjects[7], "");
  EXPECT_EQ(subjects[1], "Subject 2");
}

// Message 1 is written anew, so its header lies behind the others: the
// disk refuses it while the headers of 3 and 2 go.
TEST(JamBaseTest, AHeaderWriteTheDiskRefusesEndsTheRunAndKeepsTheMessage) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 8);
  const std::size_t oldSize = JamFiles::ReadFrom(stem).jhr.size();
  auto base = OpenJam(stem);
  MsgRecord r;
  ASSERT_EQ(base->WriteMsg(NewMessage(r, "Subject 1"), 1), kStatusOk);
  std::int32_t deleted = -1;
  {
    FileSizeLimit limit(oldSize);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(base->DeleteMsgs({1, 2, 3}, nullptr, deleted), DeleteOutcome::kFailed);
  }
  EXPECT_EQ(deleted, 2);
  ExpectNoStreamError(*base);
  EXPECT_EQ(Subjects(stem), SubjectsWithout(8, {2, 3}));
  ExpectClean(stem);
}

// Swaps the descriptor of base's index file for a read-only one of the same
// file, so that every write to the index fails.
void MakeIndexReadOnly(JamBase& base, const std::string& stem) {
  const int readOnly = ::open((stem + ".jdx").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_GE(::dup2(readOnly, base.indexFile->fd()), 0);
  ::close(readOnly);
}

// The index file's descriptor is swapped for a read-only one: the first
// message's marks are taken back and nothing is deleted.
TEST(JamBaseTest, AnIndexWriteThatFailsEndsTheRunAndKeepsTheMessage) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 3);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  ASSERT_NO_FATAL_FAILURE(MakeIndexReadOnly(*base, stem));
  std::int32_t deleted = -1;
  EXPECT_EQ(base->DeleteMsgs({1, 3}, nullptr, deleted), DeleteOutcome::kFailed);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);
}

// ------------------------------------------------- beside other programs

// A second process holds the lock that JAM writers take on the header
// file: nothing changes until it lets go.
TEST(JamBaseTest, ChangesWaitForAnotherProgramsWriterLock) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 2);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  base->lockWaitMs = kShortLockWait;
  MsgRecord r;
  {
    LockHolder holder(stem + ".jhr");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(base->WriteMsg(NewMessage(r, "new"), 3), kStatusFailed);
    EXPECT_EQ(base->WriteMsg(NewMessage(r, "replacing"), 1), kStatusFailed);
    EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
    EXPECT_EQ(base->count, 2);
    EXPECT_EQ(JamFiles::ReadFrom(stem), before);
  }
  EXPECT_EQ(base->WriteMsg(NewMessage(r, "new"), 3), kStatusOk);
  EXPECT_EQ(base->DeleteMsg(1), kStatusOk);
  EXPECT_EQ(base->count, 3);

  // A lock that is let go within the wait is waited for.
  base->lockWaitMs = kWriterLockWaitMs;
  LockHolder briefly(stem + ".jhr", 200);
  ASSERT_TRUE(briefly.held());
  EXPECT_EQ(base->WriteMsg(NewMessage(r, "after a wait"), 0), kStatusOk);
  EXPECT_EQ(base->count, 4);
}

TEST(JamBaseTest, CreateFailsWhileAnotherProgramHoldsTheLock) {
  TempDir dir;
  const std::string stem = dir.File("base");
  ASSERT_TRUE(WriteFile(stem + ".jhr", ""));
  LockHolder holder(stem + ".jhr");
  ASSERT_TRUE(holder.held());
  JamBase base;
  base.lockWaitMs = kShortLockWait;
  EXPECT_EQ(base.Create(stem, kShare), kStatusFailed);
  EXPECT_EQ(ReadFile(stem + ".jhr"), "");
  holder.Release();
  EXPECT_EQ(base.Create(stem, kShare), kStatusOk);
}

// What another writer did since the base was opened is kept: a new message
// goes behind its messages, and the counters go on from its values.
TEST(JamBaseTest, AWriterTakesTheFilesAsTheyAreNow) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 1);
  // Other JAM software takes no flock lock: the two share the files.
  auto first = OpenJam(stem, false, kDenyNone);
  auto second = OpenJam(stem, false, kDenyNone);
  MsgRecord r;
  ASSERT_EQ(first->WriteMsg(NewMessage(r, "from the first"), 0), kStatusOk);
  ASSERT_EQ(second->WriteMsg(NewMessage(r, "from the second"), 0), kStatusOk);
  EXPECT_EQ(second->count, 3);
  ASSERT_EQ(first->DeleteMsg(1), kStatusOk);

  auto reader = OpenJam(stem, true, kDenyNone);
  ASSERT_EQ(reader->count, 3);
  EXPECT_EQ(reader->baseHeader.activeMsgs, 2u);
  EXPECT_EQ(reader->baseHeader.modCounter, 7u + 3u);
  EXPECT_FALSE(reader->IsValidIndex(1));
  for (std::int32_t n : {2, 3}) {
    MsgRecord got;
    ASSERT_EQ(reader->ReadMsg(&got, n), kStatusOk);
    EXPECT_EQ(got.subject, n == 2 ? "from the first" : "from the second");
  }
}

// A write that the file system refuses part way is reported, and takes
// back what it appended: the base is as it was.
TEST(JamBaseTest, AWriteTheDiskRefusesFailsAndLeavesTheBaseAsItWas) {
  struct Case {
    const char* what;
    std::int32_t n;
    // The file size limit, from the sizes of .jdt and .jhr before the write.
    rlim_t (*limit)(std::size_t textSize, std::size_t headerSize);
  };
  const Case kCases[] = {
      {"text refused", 0, [](std::size_t text, std::size_t) -> rlim_t { return text + 10; }},
      {"header refused", 0, [](std::size_t, std::size_t header) -> rlim_t { return header + 40; }},
      {"header of a replacement refused", 2,
       [](std::size_t, std::size_t header) -> rlim_t { return header + 40; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stem = MakeBase(dir, 3);
    const JamFiles before = JamFiles::ReadFrom(stem);
    // The text fits below the header file's size.
    ASSERT_GT(before.jhr.size(), before.jdt.size() + 1100);
    auto base = OpenJam(stem);
    MsgRecord r;
    NewMessage(r, "refused");
    r.text->Assign(std::string(1000, 'x') + "\r");
    {
      FileSizeLimit limit(c.limit(before.jdt.size(), before.jhr.size()));
      ASSERT_TRUE(limit.set());
      EXPECT_EQ(base->WriteMsg(&r, c.n), kStatusFailed);
    }
    EXPECT_EQ(JamFiles::ReadFrom(stem), before);
    EXPECT_EQ(base->count, 3);
    ExpectNoStreamError(*base);
    // The base goes on working.
    ASSERT_EQ(base->WriteMsg(&r, c.n), kStatusOk);
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, c.n == 0 ? 4 : c.n), kStatusOk);
    EXPECT_EQ(got.subject, "refused");
  }
}

// The index file's descriptor is swapped for a read-only one, so that the
// index write of a deletion fails: the message stays as it was.
TEST(JamBaseTest, ADeletionWhoseIndexWriteFailsLeavesTheMessage) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 2);
  const JamFiles before = JamFiles::ReadFrom(stem);
  auto base = OpenJam(stem);
  ASSERT_NO_FATAL_FAILURE(MakeIndexReadOnly(*base, stem));
  EXPECT_EQ(base->DeleteMsg(2), kStatusFailed);
  EXPECT_EQ(JamFiles::ReadFrom(stem), before);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 2), kStatusOk);
  EXPECT_EQ(r.subject, "Subject 2");
}

// A reader beside a writer that keeps replacing message 1 with one of two
// versions: every read gives one version whole, never a deleted or mixed
// message, and the reader sees the positions the writer adds; a reader
// that scans in blocks sees them once its last look is kReadRunFreshMs old.
TEST(JamBaseTest, AReaderReadsAgainWhenTheBaseChangesUnderIt) {
  for (const bool runs : {false, true}) {
    SCOPED_TRACE(runs ? "in blocks" : "one message at a time");
    TempDir dir;
    const std::string stem = MakeBase(dir, 1);
    const auto version = [](MsgRecord& r, int v) {
      NewMessage(r, v == 0 ? "version A" : "version B");
      r.text->Assign(std::string(v == 0 ? 3000 : 5000, v == 0 ? 'a' : 'b') + "\r");
      return &r;
    };
    {
      auto writer = OpenJam(stem, false, kDenyNone);
      MsgRecord r;
      ASSERT_EQ(writer->WriteMsg(version(r, 0), 1), kStatusOk);
    }
    auto reader = OpenJam(stem, true, kDenyNone);
    reader->SetReadRuns(runs);
    std::atomic<bool> done = false;
    std::thread writing([&] {
      auto writer = OpenJam(stem, false, kDenyNone);
      MsgRecord r;
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(writer->WriteMsg(version(r, i % 2), i % 10 == 9 ? 0 : 1), kStatusOk);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      done = true;
    });
    int reads = 0;
    while (!done && reads < 1000000) {
      MsgRecord got;
      ASSERT_EQ(reader->ReadMsg(&got, 1), kStatusOk);
      ++reads;
      const bool a = got.subject == "version A";
      ASSERT_TRUE(a || got.subject == "version B") << got.subject.str();
      ASSERT_EQ(got.attr & kAttrDeleted, 0u);
      ASSERT_EQ(got.text->view().substr(0, 10), std::string(10, a ? 'a' : 'b'));
      ASSERT_EQ(got.text->size(), a ? 3001 : 5001);
    }
    done = true;
    writing.join();
    if (runs) std::this_thread::sleep_for(std::chrono::milliseconds(kReadRunFreshMs + 50));
    MsgRecord got;
    ASSERT_EQ(reader->ReadMsg(&got, 1), kStatusOk);
    EXPECT_EQ(reader->count, 1 + 20);
  }
}

// The modCounter stored in P.jhr.
std::uint32_t StoredModCounter(const std::string& stem) {
  return U32At(ReadFile(stem + ".jhr"), 8);
}

// Other programs watch modCounter to see that a base changed: every change
// that a writer makes raises it by exactly one.
TEST(JamBaseTest, EveryKindOfChangeRaisesModCounterByOne) {
  const auto write = [](const std::string& stem, std::int32_t n) {
    const std::unique_ptr<JamBase> base = OpenJam(stem);
    MsgRecord r;
    r.fromName = "Writer";
    r.toName = "All";
    r.subject = "changed";
    r.dateText = "03 Jan 24  11:18:52";
    r.text->Assign("Body\r");
    return base->WriteMsg(&r, n) == kStatusOk;
  };
  struct Case {
    const char* change;
    std::function<bool(const std::string&)> run;
  };
  const std::vector<Case> cases = {
      {"a message appended", [&](const std::string& stem) { return write(stem, 0); }},
      {"a live message replaced", [&](const std::string& stem) { return write(stem, 2); }},
      {"DeleteMsg",
       [](const std::string& stem) { return OpenJam(stem)->DeleteMsg(2) == kStatusOk; }},
      {"DeleteMsgs of one message",
       [](const std::string& stem) {
         std::int32_t deleted = 0;
         return OpenJam(stem)->DeleteMsgs({2}, nullptr, deleted) == DeleteOutcome::kDone &&
                deleted == 1;
       }},
      {"DeleteMsgs of two messages",
       [](const std::string& stem) {
         std::int32_t deleted = 0;
         return OpenJam(stem)->DeleteMsgs({1, 3}, nullptr, deleted) == DeleteOutcome::kDone &&
                deleted == 2;
       }},
      {"WriteReplyLinks",
       [](const std::string& stem) {
         ReplyLinkTable links(3);
         links.SetReplyTo(2, 1);
         links.SetReplyTo(3, 1);
         links.ChainRepliesByNumber();
         std::int32_t changed = 0;
         return OpenJam(stem)->WriteReplyLinks(links, changed) == LinkOutcome::kDone &&
                changed == 3;
       }},
      {"pack",
       [](const std::string& stem) {
         return PackBase("!" + stem, false).outcome == PackOutcome::kDone;
       }},
      {"repair",
       [](const std::string& stem) {
         return RepairBase("!" + stem).outcome == PackOutcome::kDone;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TempDir dir;
    const std::string stem = MakeBase(dir, 3);
    const std::uint32_t before = StoredModCounter(stem);
    ASSERT_TRUE(c.run(stem));
    EXPECT_EQ(StoredModCounter(stem), before + 1);
  }
}

TEST(JamBaseTest, WriteReplyLinksThatChangeNothingLeaveModCounter) {
  TempDir dir;
  const std::string stem = MakeBase(dir, 3);
  const std::uint32_t before = StoredModCounter(stem);
  std::int32_t changed = -1;
  EXPECT_EQ(OpenJam(stem)->WriteReplyLinks(ReplyLinkTable(3), changed), LinkOutcome::kDone);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(StoredModCounter(stem), before);
}

// Whichever path deletes a message, the files hold the same bytes after.
TEST(JamBaseTest, DeleteMsgAndDeleteMsgsLeaveTheSameBytes) {
  for (const std::int32_t n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    TempDir single;
    TempDir batch;
    const std::string a = MakeBase(single, 3);
    const std::string b = MakeBase(batch, 3);
    ASSERT_EQ(OpenJam(a)->DeleteMsg(n), kStatusOk);
    std::int32_t deleted = 0;
    ASSERT_EQ(OpenJam(b)->DeleteMsgs({n}, nullptr, deleted), DeleteOutcome::kDone);
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      EXPECT_EQ(ReadFile(a + ext), ReadFile(b + ext)) << ext;
    }
  }
}

// A record that carries the deleted attribute bit (read from another
// base, or made by a caller) is written as a live message: the bit is set
// by deleting alone. Before, the index named a header marked deleted,
// activeMsgs counted it and check found activeMsgs wrong.
TEST(JamBaseTest, ARecordWithTheDeletedBitIsWrittenLive) {
  struct Case {
    const char* name;
    std::uint32_t attr;
    std::int32_t n;  // 0: appended; else the live message replaced
  };
  const std::vector<Case> cases = {
      {"appended, deleted bit alone", kAttrDeleted, 0},
      {"appended, deleted and private", kAttrDeleted | kAttrPrivate, 0},
      {"replacing message 2", kAttrDeleted | kAttrPrivate, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string stem = MakeBase(dir, 3);
    {
      const std::unique_ptr<JamBase> base = OpenJam(stem);
      MsgRecord r;
      r.fromName = "Writer";
      r.toName = "All";
      r.subject = "carries the deleted bit";
      r.dateText = "03 Jan 24  11:18:52";
      r.attr = c.attr;
      SyncFlags(r);  // the switches follow attr, as after a read
      r.text->Assign("Body\r");
      ASSERT_EQ(base->WriteMsg(&r, c.n), kStatusOk);
      EXPECT_EQ(base->workingHeader.attribute & kJamDeleted, 0u);
    }
    const std::unique_ptr<JamBase> base = OpenJam(stem, true);
    const std::int32_t written = c.n == 0 ? 4 : c.n;
    EXPECT_EQ(base->count, c.n == 0 ? 4 : 3);
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, written), kStatusOk);
    EXPECT_EQ(got.subject.str(), "carries the deleted bit");
    EXPECT_EQ(got.attr & kAttrDeleted, 0u);
    EXPECT_EQ(got.attr & kAttrPrivate, c.attr & kAttrPrivate);
    EXPECT_EQ(base->baseHeader.activeMsgs, static_cast<std::uint32_t>(base->count));
    BaseProblems problems;
    base->Check(problems);
    for (const BaseProblem& p : problems) {
      ADD_FAILURE() << p.location << ": " << p.text;
    }
  }
}

// JAM seconds are unsigned: dates from 2038-01-19 03:14:08 to 2106 are
// stored and read as they are. Before, they read back as 1901 to 1970.
TEST(JamBaseTest, DatesAfter2038AreStoredAndReadAsUnsignedSeconds) {
  struct Case {
    DateTime date;
    std::uint32_t seconds;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{2024, 1, 3, 11, 18, 52}, 1704280732U, "03 Jan 24  11:18:52"},
      {{2038, 1, 19, 3, 14, 6}, 2147483646U, "19 Jan 38  03:14:06"},
      {{2038, 1, 19, 3, 14, 8}, 2147483648U, "19 Jan 38  03:14:08"},
      {{2040, 6, 1, 12, 0, 0}, 2222164800U, "01 Jun 40  12:00:00"},
      {{2106, 2, 7, 6, 28, 14}, 4294967294U, "07 Feb 06  06:28:14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string stem = MakeBase(dir, 1);
    {
      const std::unique_ptr<JamBase> base = OpenJam(stem);
      MsgRecord r;
      r.fromName = "Writer";
      r.toName = "All";
      r.subject = "dated";
      r.dateWritten = PackDateTime(c.date);
      r.dateArrived = PackDateTime(c.date);
      r.text->Assign("Body\r");
      ASSERT_EQ(base->WriteMsg(&r, 0), kStatusOk);
      EXPECT_EQ(base->workingHeader.dateWritten, c.seconds);
      EXPECT_EQ(base->workingHeader.dateProcessed, c.seconds);
    }
    const std::unique_ptr<JamBase> base = OpenJam(stem, true);
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, 2), kStatusOk);
    EXPECT_EQ(UnpackDateTime(got.dateWritten), c.date);
    EXPECT_EQ(UnpackDateTime(got.dateArrived), c.date);
    EXPECT_EQ(got.dateText.str(), c.text);
  }
}

}  // namespace
}  // namespace quib
