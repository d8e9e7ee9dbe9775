/*
 * Checks the message directory base, where each message is a file named by its number with a .msg
 * extension, holding a fixed binary header followed by the message text. MessageFile builds such
 * files byte by byte, and the tests place them in a fresh TempDir. Each test opens a base on a
 * wildcard mask, then checks count, IsValidIndex, ReadMsg, WriteMsg, DeleteMsg and DeleteMsgs
 * against the files on disk. Open or Create must succeed before any of these calls work. The
 * base's headerBuffer keeps the last header read or written, and later writes take the cost,
 * replyTo and nextReply words from it.
 */
#include "msgbase/formats/msgdir/msgdir_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/text/flags.h"
#include "testing/byte_builder.h"
#include "testing/file_size_limit.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::ByteBuilder;
using testing::PathExists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// MessageFile lays out 36+36+72+20 bytes of strings, six words, 8 fill bytes and three more words,
// which is 190 bytes. The tests take the text to start at kHeaderSize and read the last word at
// offset 188, so they rely on kSize matching that layout.
constexpr std::size_t kHeaderSize = StoredMsgHeader::kSize;

// The fields of a stored header that a test sets; the rest are zero.
struct HeaderFields {
  std::string from = "Sender";
  std::string to = "Receiver";
  std::string subject = "Subject";
  // Nineteen characters, so the 20-byte field keeps one NUL after them.
  std::string date = "05 Mar 99  14:02:33";
  std::uint16_t timesRead = 0;
  // destNode is stored before origNode, so the field order here follows the file layout, not the
  // usual orig/dest pairing.
  std::uint16_t destNode = 7;
  std::uint16_t origNode = 6;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 345;
  std::uint16_t destNet = 346;
  // Eight zero bytes, the width of the fill field in MessageFile.
  std::string fill = std::string(8, '\0');
  std::uint16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::uint16_t nextReply = 0;
};

// Builds the bytes of a stored message in header order: four string fields at the widths given,
// six words, the fill, three words, then the text unchanged. No NUL is appended, so a test that
// wants a terminated text adds it itself.
std::string MessageFile(const HeaderFields& f, std::string_view text) {
  ByteBuilder b;
  b.Fixed(f.from, 36).Fixed(f.to, 36).Fixed(f.subject, 72).Fixed(f.date, 20);
  b.U16(f.timesRead).U16(f.destNode).U16(f.origNode).U16(f.cost).U16(f.origNet).U16(f.destNet);
  b.Fixed(f.fill, 8).U16(f.replyTo).U16(f.attribute).U16(f.nextReply);
  b.Bytes(text);
  return b.str();
}

// Reads a little-endian 16-bit word at offset. For example, origNet 345 (0x0159) is stored as 0x59
// then 0x01 and reads back as 0x59 | 0x01 << 8 = 345.
std::uint16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// The base is opened on a directory plus a file pattern rather than on the bare directory.
std::string MaskOf(const TempDir& dir) {
  return dir.path() + "/*.msg";
}

// A base opened on dir, expected to succeed.
std::unique_ptr<MsgDirBase> OpenOn(const std::string& mask) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from functions
  // that return void.
  auto base = std::make_unique<MsgDirBase>();
  EXPECT_EQ(base->Open(mask, kDenyWrite), kStatusOk);
  EXPECT_EQ(base->state, kBaseOpen);
  return base;
}

// ------------------------------------------------------------- numbering

TEST(MsgDirBaseTest, OpenTakesTheHighestNumberOfTheMatchingEntries) {
  // count is the expected highest number. valid lists numbers that must read as the default
  // message, and invalid lists numbers that must be refused.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::int32_t count;
    std::vector<std::int32_t> valid;
    std::vector<std::int32_t> invalid;
  };
  // The cases trace how numbers are taken from names. "12.old.msg" raises count to 12 but gives no
  // message 12, because 12.msg does not exist. "-3.msg" is readable as -3 but leaves count at 0.
  // "9.txt" and "40" do not match the mask and are not counted.
  const Case kCases[] = {
      {{"1.msg", "2.msg", "17.msg"}, {}, 17, {1, 2, 17}, {0, 3, 5, 16, 18}},
      {{}, {}, 0, {}, {0, 1}},
      {{"readme.msg"}, {}, 0, {}, {0}},
      {{"12.old.msg"}, {}, 12, {}, {12}},
      {{"3.msg", "9.txt", "40"}, {}, 3, {3}, {9, 40}},
      {{"-3.msg"}, {}, 0, {-3}, {3}},
      // A directory entry counts for the number but is no message.
      {{"2.msg"}, {"20.msg"}, 20, {2}, {20}},
      // A base carried over from DOS: upper-case names count and read.
      {{"1.MSG", "2.Msg", "5.msg"}, {}, 5, {1, 2, 5}, {3, 4}},
  };
  for (const Case& c : kCases) {
    // A new TempDir for each case keeps the files of one case from leaking into the next.
    TempDir dir;
    for (const std::string& f : c.files) {
      // Every file carries the default header, so a successful read shows fromName "Sender".
      ASSERT_TRUE(WriteFile(dir.File(f), MessageFile({}, "Hi\r")));
    }
    for (const std::string& d : c.dirs) {
      // The directory named 20.msg matches the mask and sets count to 20, yet message 20 is
      // neither valid nor readable.
      ASSERT_EQ(::mkdir(dir.File(d).c_str(), 0755), 0);
    }
    auto base = OpenOn(MaskOf(dir));
    EXPECT_EQ(base->count, c.count)
        << c.files.size() << " files, first " << (c.files.empty() ? "" : c.files[0]);
    for (std::int32_t n : c.valid) {
      EXPECT_TRUE(base->IsValidIndex(n)) << n;
      MsgRecord record;
      // Checking fromName after the status shows that the file of that number was really parsed.
      EXPECT_EQ(base->ReadMsg(&record, n), kStatusOk) << n;
      EXPECT_EQ(record.fromName, "Sender") << n;
    }
    for (std::int32_t n : c.invalid) {
      EXPECT_FALSE(base->IsValidIndex(n)) << n;
      MsgRecord record;
      EXPECT_EQ(base->ReadMsg(&record, n), kStatusFailed) << n;
    }
  }
}

// An existing 1.MSG stays under its upper-case name through MsgFileName, WriteMsg, ReadMsg and
// DeleteMsg. A number with no file gets a lower-case name even though the mask is upper case.
TEST(MsgDirBaseTest, NewFilesAreLowerCaseAndExistingNamesKeepTheirCase) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("1.MSG"), MessageFile({.from = "Old"}, "old\r")));
  auto base = std::make_unique<MsgDirBase>();
  ASSERT_EQ(base->Open(dir.path() + "/*.MSG", kNoShareMode), kStatusOk);
  EXPECT_EQ(base->count, 1);
  EXPECT_EQ(base->MsgFileName(1), dir.File("1.MSG"));
  EXPECT_EQ(base->MsgFileName(2), dir.File("2.msg"));

  MsgRecord record;
  record.fromName = "New";
  // Writing 1 must overwrite 1.MSG in place, and writing 2 must create 2.msg. The PathExists
  // checks below rule out a second file in the other case for each number.
  ASSERT_EQ(base->WriteMsg(&record, 1), kStatusOk);
  ASSERT_EQ(base->WriteMsg(&record, 2), kStatusOk);
  EXPECT_TRUE(PathExists(dir.File("1.MSG")));
  EXPECT_FALSE(PathExists(dir.File("1.msg")));
  EXPECT_TRUE(PathExists(dir.File("2.msg")));
  EXPECT_FALSE(PathExists(dir.File("2.MSG")));
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.fromName, "New");

  EXPECT_EQ(base->DeleteMsg(1), kStatusOk);
  EXPECT_FALSE(PathExists(dir.File("1.MSG")));
}

// Moves the modification time of a directory on by a minute, as any change
// in it would, without depending on the clock's resolution.
void TouchLater(const std::string& directory) {
  // Reads the current times so that the access time can be passed back unchanged.
  struct stat st {};
  ASSERT_EQ(stat(directory.c_str(), &st), 0);
  // utimensat takes the access time first and the modification time second; only the second is
  // moved.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 60;
  ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
}

// The base first resolves 2 to the lower-case name because no file exists. It then writes 3
// itself. After 2.MSG appears from outside and the directory's modification time moves,
// MsgFileName must find the upper-case name. Once that file is deleted, the name falls back to
// 2.msg.
TEST(MsgDirBaseTest, FindsANameInOtherCaseThatAppearsWhileTheBaseIsOpen) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({.from = "One"}, "one\r")));
  auto base = std::make_unique<MsgDirBase>();
  ASSERT_EQ(base->Open(dir.path() + "/*.msg", kNoShareMode), kStatusOk);
  EXPECT_EQ(base->MsgFileName(2), dir.File("2.msg"));
  MsgRecord record;
  // Record 3 is written through the base before the outside file appears, so the base has already
  // seen a change to the directory at this point.
  ASSERT_EQ(base->WriteMsg(&record, 3), kStatusOk);  // the base's own change

  ASSERT_TRUE(WriteFile(dir.File("2.MSG"), MessageFile({.from = "Two"}, "two\r")));
  // Without this step the directory's modification time might not differ from the one the base
  // already saw.
  TouchLater(dir.path());
  EXPECT_EQ(base->MsgFileName(2), dir.File("2.MSG"));
  EXPECT_TRUE(base->IsValidIndex(2));
  ASSERT_EQ(base->DeleteMsg(2), kStatusOk);
  EXPECT_FALSE(PathExists(dir.File("2.MSG")));
  EXPECT_FALSE(base->IsValidIndex(2));
  EXPECT_EQ(base->MsgFileName(2), dir.File("2.msg"));
}

// ----------------------------------------------------------------- reading

TEST(MsgDirBaseTest, ReadMsgTakesTheHeaderFieldsAndTheTextToTheEndOfTheFile) {
  TempDir dir;
  HeaderFields f;
  f.timesRead = 3;
  f.cost = 99;
  f.replyTo = 12;
  f.nextReply = 14;
  // Both bits must reach attr unchanged, and the private bit must also appear as kFlagPrivate.
  f.attribute = static_cast<std::uint16_t>(kAttrPrivate | kAttrLocal);
  const std::string text =
      "\x01MSGID: 2:345/6 1a2b3c4d\rHello\r--- tear\r * Origin: My BBS (2:345/6)\r"
      "SEEN-BY: 345/6 7\r";
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile(f, text)));
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.lastOp, kLastOpRead);
  EXPECT_EQ(record.fromName, "Sender");
  EXPECT_EQ(record.toName, "Receiver");
  EXPECT_EQ(record.subject, "Subject");
  EXPECT_EQ(record.dateText, "05 Mar 99  14:02:33");
  EXPECT_EQ(record.timesRead, 3);
  EXPECT_EQ(record.origNet, 345);
  EXPECT_EQ(record.origNode, 6);
  EXPECT_EQ(record.destNet, 346);
  EXPECT_EQ(record.destNode, 7);
  EXPECT_EQ(record.attr, kAttrPrivate | kAttrLocal);
  EXPECT_TRUE(record.flagSet[kFlagPrivate]);
  // cost, replyTo and nextReply stay in the base's header.
  EXPECT_EQ(record.cost, 0);
  EXPECT_EQ(record.replyTo, 0u);
  EXPECT_EQ(record.replies[0], 0u);
  EXPECT_EQ(base->headerBuffer.cost, 99);
  EXPECT_EQ(base->headerBuffer.replyTo, 12);
  EXPECT_EQ(base->headerBuffer.nextReply, 14);
  EXPECT_EQ(record.msgId, "2:345/6 1a2b3c4d");
  EXPECT_EQ(record.text->view(), "Hello\r");
  EXPECT_EQ(record.tearLine, "tear");
  // The parenthesised address is split off the origin line, leaving the space before it in the
  // name. The zone 2 of that address becomes origZone.
  EXPECT_EQ(record.origin, "My BBS ");
  EXPECT_EQ(record.origZone, 2);
  // "345/6 7" counts as two entries: 345/6, and 7, which keeps net 345.
  ASSERT_EQ(record.seenBy->items->count(), 2);
}

// Each string fills its field exactly, so no NUL follows. The read must stop at the field width
// and not run into the next field.
TEST(MsgDirBaseTest, FullWidthStringFieldsReadWhole) {
  TempDir dir;
  HeaderFields f;
  f.from = std::string(36, 'F');
  f.to = std::string(36, 'T');
  f.subject = std::string(72, 'S');
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile(f, "x\r")));
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.fromName, f.from);
  EXPECT_EQ(record.toName, f.to);
  EXPECT_EQ(record.subject, f.subject);
}

// Nonzero fill bytes must not turn into dates. dateArrived stays 0, and headerBuffer.fill is zero
// after the read.
TEST(MsgDirBaseTest, FillBytesReadAsNoDates) {
  TempDir dir;
  HeaderFields f;
  f.fill = "\x6e\x57\xca\xb1\x6e\x57\xca\xb1";  // binary dates as some writers keep them
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile(f, "x\r")));
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.dateArrived, 0u);
  // dateWritten comes from the date text, never from the fill bytes.
  EXPECT_NE(record.dateWritten, 0xB1CA576Eu);
  EXPECT_EQ(record.dateText, "05 Mar 99  14:02:33");
  EXPECT_EQ(base->headerBuffer.fill, (std::array<std::uint8_t, 8>{}));
}

TEST(MsgDirBaseTest, FilesShorterThanTheHeaderReadWithAnEmptyText) {
  // The sizes are empty, one byte, part of the strings, one byte short of the header, and exactly
  // the header with no text.
  const std::size_t kSizes[] = {0, 1, 100, kHeaderSize - 1, kHeaderSize};
  for (std::size_t size : kSizes) {
    TempDir dir;
    const std::string full = MessageFile({}, "");
    // A prefix of a complete header with an empty text gives files of exactly the listed sizes.
    ASSERT_TRUE(WriteFile(dir.File("1.msg"), full.substr(0, size)));
    auto base = OpenOn(MaskOf(dir));
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk) << size;
    EXPECT_EQ(record.text->size(), 0) << size;
    // Any file shorter than the header reads as if the header were all zero, and the partial bytes
    // are ignored. Only a full 190 bytes gives the default fields.
    if (size < kHeaderSize) {
      EXPECT_EQ(record.fromName, "") << size;
      EXPECT_EQ(record.origNet, 0) << size;  // a zero header
    } else {
      EXPECT_EQ(record.fromName, "Sender");
    }
  }
}

// The kludges and body that follow an area line in the tests below.
constexpr std::string_view kKludgesAndBody =
    "\x01MSGID: 2:345/6 1a2b3c4d\r\x01PID: Editor 1.0\r\x01TID: Tosser 2.0\r"
    "\x01TZUTC: 0100\rHello\rSecond line\r";

TEST(MsgDirBaseTest, AnAreaLineAboveTheKludgesGivesTheAreaAndLeavesTheKludgesToBeFound) {
  TempDir dir;
  // The trailing NUL is the terminator some stored texts carry. The expected text below shows it
  // is dropped on reading.
  const std::string text = "AREA:TAG\r" + std::string(kKludgesAndBody) + '\0';
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, text)));
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.area, "TAG");
  // The MSGID of the file, not one made up by the header completion.
  EXPECT_EQ(record.msgId, "2:345/6 1a2b3c4d");
  EXPECT_TRUE(record.hadMsgId);
  EXPECT_EQ(record.pid, "Editor 1.0");
  EXPECT_EQ(record.tid, "Tosser 2.0");
  // Only the TZUTC line remains among the kludges, so MSGID, PID and TID were taken out of the
  // list.
  EXPECT_EQ(testing::Lines(*record.kludges), std::vector<std::string>{"\x01TZUTC: 0100"});
  EXPECT_EQ(record.text->view(), "Hello\rSecond line\r");

  // The area is written back as the same line above the kludges.
  ASSERT_EQ(base->WriteMsg(&record, 2), kStatusOk);
  const std::string written = ReadFile(dir.File("2.msg"));
  ASSERT_GT(written.size(), kHeaderSize);
  // Sixteen bytes cover "AREA:TAG\r" (9) and "\x01MSGID:" (7), so the area line comes straight
  // after the header and the kludges straight after it.
  EXPECT_EQ(written.substr(kHeaderSize, 16), "AREA:TAG\r\x01MSGID:");
  MsgRecord back;
  ASSERT_EQ(base->ReadMsg(&back, 2), kStatusOk);
  EXPECT_EQ(back.area, "TAG");
  EXPECT_EQ(back.msgId, record.msgId);
  EXPECT_EQ(back.pid, record.pid);
  EXPECT_EQ(back.tid, record.tid);
  EXPECT_EQ(back.text->view(), record.text->view());
}

// Each of the four breaks, including the two-character pairs, must leave the same kludges and
// body. The "AREA:" prefix matches in any case, and the tag keeps its own case and spaces.
TEST(MsgDirBaseTest, TheAreaLineEndsAtAnyLineBreakAndMatchesInEitherCase) {
  struct Case {
    std::string line;  // the first line without its break
    std::string lineEnd;
    std::string area;  // empty: no area line, the text is read whole
  };
  // Three hundred characters, longer than the 255 bytes that are looked at.
  const std::string longTag(300, 'T');
  const Case kCases[] = {
      {"AREA:TAG", "\r", "TAG"},
      {"AREA:TAG", "\r\n", "TAG"},
      {"AREA:TAG", "\n", "TAG"},
      {"AREA:TAG", "\n\r", "TAG"},
      {"area:tag.lower", "\r", "tag.lower"},
      {"Area:Mixed", "\r\n", "Mixed"},
      {"AREA:", "\r", ""},
      {"AREA: SPACED ", "\r", " SPACED "},
      // The tag is the rest of the line's first 255 bytes.
      {"AREA:" + longTag, "\r", longTag.substr(0, 250)},
  };
  for (const Case& c : kCases) {
    // Only the first 20 characters are traced, so the 305-character line does not fill the failure
    // output.
    SCOPED_TRACE(c.line.substr(0, 20));
    TempDir dir;
    const std::string text = c.line + c.lineEnd + std::string(kKludgesAndBody);
    ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, text)));
    auto base = OpenOn(MaskOf(dir));
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
    EXPECT_EQ(record.area, c.area);
    EXPECT_EQ(record.msgId, "2:345/6 1a2b3c4d");
    EXPECT_EQ(record.pid, "Editor 1.0");
    EXPECT_EQ(record.tid, "Tosser 2.0");
    EXPECT_EQ(record.text->view(), "Hello\rSecond line\r");
  }
}

TEST(MsgDirBaseTest, AFirstLineThatIsNoAreaLineStaysInTheText) {
  // Each line fails the match in a different way: no colon, a leading space, a different word, or
  // too short to hold the prefix. Each one must stay unchanged at the front of the text.
  const std::string kLines[] = {"AREA TAG", " AREA:TAG", "AREX:TAG", "ARE"};
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line);
    TempDir dir;
    const std::string text = line + "\r" + std::string(kKludgesAndBody);
    ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, text)));
    auto base = OpenOn(MaskOf(dir));
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
    EXPECT_EQ(record.area, "");
    EXPECT_EQ(record.text->view().substr(0, line.size() + 1), line + "\r");
  }
}

// With no further line, the area is still taken from the end of the text, and the text is empty.
TEST(MsgDirBaseTest, ATextThatIsOnlyAnAreaLineGivesTheAreaAndAnEmptyText) {
  struct Case {
    std::string text;
    std::string area;
  };
  const Case kCases[] = {
      {"AREA:X", "X"},
      {"AREA:X\r", "X"},
      {std::string("AREA:X\0\0", 8), "X"},  // the stored text's NUL ends the tag
      {"AREA:", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.size());
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, c.text)));
    auto base = OpenOn(MaskOf(dir));
    MsgRecord record;
    ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
    EXPECT_EQ(record.area, c.area);
    EXPECT_EQ(record.text->view(), "");
  }
}

// A base that was never opened refuses every call. An open base refuses a null record and a number
// whose file is missing or is a directory.
TEST(MsgDirBaseTest, ReadMsgRefusesAClosedBaseANullRecordAndAMissingFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, "x\r")));
  MsgRecord record;
  MsgDirBase closed;
  EXPECT_EQ(closed.ReadMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(closed.WriteMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(closed.DeleteMsg(1), kStatusFailed);
  EXPECT_FALSE(closed.IsValidIndex(1));  // no directory yet

  auto base = OpenOn(MaskOf(dir));
  EXPECT_EQ(base->ReadMsg(nullptr, 1), kStatusFailed);
  EXPECT_EQ(base->WriteMsg(nullptr, 1), kStatusFailed);
  // Message 2 has no file yet.
  EXPECT_EQ(base->ReadMsg(&record, 2), kStatusFailed);
  // A directory where message 2's file should be.
  ASSERT_EQ(::mkdir(dir.File("2.msg").c_str(), 0755), 0);
  EXPECT_EQ(base->ReadMsg(&record, 2), kStatusFailed);
  EXPECT_EQ(base->DeleteMsg(2), kStatusFailed);
  // DeleteMsg fails on a directory and leaves it in place.
  EXPECT_TRUE(PathExists(dir.File("2.msg")));
}

TEST(MsgDirBaseTest, AFileLockedByAnotherProgramIsNotRead) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile({}, "x\r")));
  // The holder asks to deny all access while it has the file open, so the base's read must not get
  // in.
  auto base = OpenOn(MaskOf(dir));  // deny write: reads take a shared lock
  FileStream holder(dir.File("1.msg"), kOpenReadWrite, kDenyAll);
  ASSERT_TRUE(holder.ok());
  MsgRecord record;
  // A value left in the record shows whether ReadMsg cleared the record before failing.
  record.fromName = "left over";
  EXPECT_EQ(base->ReadMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(record.fromName, "");  // reset before the open failed
  // The failed read changes nothing on disk.
  EXPECT_EQ(ReadFile(dir.File("1.msg")), MessageFile({}, "x\r"));
}

// 2147483647 is the largest int32 value. 99999999999 is above it, so that file is not counted at
// all. Writing 1 would normally add one to count, but here count stays at 2147483647 and does not
// wrap.
TEST(MsgDirBaseTest, CountStopsAtTheLargestNumber) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("2147483647.msg"), MessageFile({}, "x\r")));
  // This file's number is too large to be read, so its file gives no number.
  ASSERT_TRUE(WriteFile(dir.File("99999999999.msg"), MessageFile({}, "x\r")));  // not a number
  auto base = OpenOn(MaskOf(dir));
  ASSERT_EQ(base->count, 2147483647);
  MsgRecord record;
  ASSERT_EQ(base->WriteMsg(&record, 1), kStatusOk);
  EXPECT_EQ(base->count, 2147483647);
  EXPECT_TRUE(base->IsValidIndex(2147483647));
}

// ----------------------------------------------------------------- writing

TEST(MsgDirBaseTest, WriteMsgStoresTheHeaderFieldsAndTheTextWithoutNul) {
  TempDir dir;
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  // A name of exactly 36 bytes fills its field, leaving no room for a NUL.
  record.fromName = std::string(36, 'F');  // fills the field: no NUL
  record.toName = "To";
  record.subject = std::string(72, 'S');
  record.dateText = "05 Mar 99  14:02:33";
  record.timesRead = 2;
  record.origNet = 345;
  record.origNode = 6;
  record.destNet = 346;
  record.destNode = 7;
  record.origZone = record.destZone = 2;
  record.origPoint = record.destPoint = 0;
  record.cost = 55;    // not stored
  record.replyTo = 9;  // not stored
  record.dateWritten = 0x12345678;
  record.dateArrived = 0x12345678;
  // With an area set, no addressing kludges are added, so the stored text below has only the area
  // line, body, tear and origin lines.
  record.area = "AREA";  // echomail: no INTL, FMPT, TOPT
  record.flagSet[kFlagCrash] = true;
  record.text->Assign("Body line\r");
  record.tearLine = "tear";

  ASSERT_EQ(base->WriteMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.lastOp, kLastOpWritten);
  EXPECT_EQ(base->count, 1);
  // Both dates are cleared in the record by the write; no binary dates are stored in the header.
  EXPECT_EQ(record.dateWritten, 0u);
  EXPECT_EQ(record.dateArrived, 0u);

  const std::string bytes = ReadFile(dir.File("1.msg"));
  ASSERT_GT(bytes.size(), kHeaderSize);
  EXPECT_EQ(bytes.substr(0, 36), std::string(36, 'F'));
  // A shorter name is followed by a NUL inside its field.
  EXPECT_EQ(bytes.substr(36, 3), std::string("To\0", 3));
  EXPECT_EQ(bytes.substr(72, 72), std::string(72, 'S'));
  EXPECT_EQ(bytes.substr(144, 20), std::string("05 Mar 99  14:02:33\0", 20));
  EXPECT_EQ(WordAt(bytes, 164), 2);
  EXPECT_EQ(WordAt(bytes, 166), 7);
  EXPECT_EQ(WordAt(bytes, 168), 6);
  EXPECT_EQ(WordAt(bytes, 170), 0);  // cost of a new base object
  EXPECT_EQ(WordAt(bytes, 172), 345);
  EXPECT_EQ(WordAt(bytes, 174), 346);
  // The fill is written as zero bytes even though the record had dates set.
  EXPECT_EQ(bytes.substr(176, 8), std::string(8, '\0'));
  EXPECT_EQ(WordAt(bytes, 184), 0);
  // The crash flag in flagSet is turned into the kCrashAttr bit of the attribute word.
  EXPECT_EQ(WordAt(bytes, 186), kAttrCrash);
  EXPECT_EQ(WordAt(bytes, 188), 0);
  const std::string text = bytes.substr(kHeaderSize);
  EXPECT_EQ(text, "AREA:AREA\rBody line\r--- tear\r * Origin: (2:345/6)\r");
  EXPECT_NE(bytes.back(), '\0');

  // And back: the full-width fields without NUL read whole.
  MsgRecord back;
  ASSERT_EQ(base->ReadMsg(&back, 1), kStatusOk);
  EXPECT_EQ(back.fromName, std::string(36, 'F'));
  EXPECT_EQ(back.subject, std::string(72, 'S'));
  EXPECT_TRUE(back.flagSet[kFlagCrash]);
}

// Bytes after a name's NUL keep what the previous write left in the header buffer. "A much longer
// sender name" put "A much l" into bytes 0 to 7; "Bob\0" replaces bytes 0 to 3 and leaves "ch l".
TEST(MsgDirBaseTest, ShorterNamesLeaveTheOldBytesBehindTheirNul) {
  TempDir dir;
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  record.fromName = "A much longer sender name";
  ASSERT_EQ(base->WriteMsg(&record, 1), kStatusOk);
  record.fromName = "Bob";
  ASSERT_EQ(base->WriteMsg(&record, 2), kStatusOk);
  const std::string bytes = ReadFile(dir.File("2.msg"));
  EXPECT_EQ(bytes.substr(0, 8), std::string("Bob\0ch l", 8));
  MsgRecord back;
  ASSERT_EQ(base->ReadMsg(&back, 2), kStatusOk);
  EXPECT_EQ(back.fromName, "Bob");
}

// After reading 1, headerBuffer holds its cost, replyTo and nextReply, and the next write stores
// those words instead of the record's 7 and 8. The fill "12345678" is not carried over, so the
// written fill is zero.
TEST(MsgDirBaseTest, CostReplyToAndNextReplyCarryOverFromTheLastHeader) {
  TempDir dir;
  HeaderFields f;
  f.cost = 0x1234;
  f.replyTo = 0x0102;
  f.nextReply = 0x0304;
  f.fill = "12345678";
  ASSERT_TRUE(WriteFile(dir.File("1.msg"), MessageFile(f, "x\r")));
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  MsgRecord fresh;
  fresh.cost = 7;  // the record's values are not what the header gets
  fresh.replyTo = 8;
  ASSERT_EQ(base->WriteMsg(&fresh, 2), kStatusOk);
  const std::string bytes = ReadFile(dir.File("2.msg"));
  EXPECT_EQ(WordAt(bytes, 170), 0x1234);
  EXPECT_EQ(WordAt(bytes, 184), 0x0102);
  EXPECT_EQ(WordAt(bytes, 188), 0x0304);
  EXPECT_EQ(bytes.substr(176, 8), std::string(8, '\0'));
}

// count grows by one on each successful write, even when the write replaces an existing file.
// Writing 3 takes count from 17 to 18, and writing 40 takes it to 19. Message 40 is valid although
// it is above count.
TEST(MsgDirBaseTest, WriteMsgReplacesAnExistingNumberAndCountsEveryWrite) {
  TempDir dir;
  for (const char* f : {"1.msg", "3.msg", "17.msg"}) {
    ASSERT_TRUE(WriteFile(dir.File(f), MessageFile({.from = "Old"}, "old text, longer\r")));
  }
  auto base = OpenOn(MaskOf(dir));
  ASSERT_EQ(base->count, 17);
  MsgRecord record;
  record.fromName = "New";
  record.text->Assign("new\r");
  ASSERT_EQ(base->WriteMsg(&record, 3), kStatusOk);
  EXPECT_EQ(base->count, 18);
  MsgRecord back;
  ASSERT_EQ(base->ReadMsg(&back, 3), kStatusOk);
  EXPECT_EQ(back.fromName, "New");
  EXPECT_EQ(back.text->view(), "new\r");
  // Any number is written, also one beyond count.
  ASSERT_EQ(base->WriteMsg(&record, 40), kStatusOk);
  EXPECT_EQ(base->count, 19);
  EXPECT_TRUE(base->IsValidIndex(40));
}

TEST(MsgDirBaseTest, WriteMsgFailsWhenTheFileCannotBeCreatedOrWritten) {
  TempDir dir;
  auto base = OpenOn(MaskOf(dir));
  MsgRecord record;
  record.text->Assign("text\r");
  // A directory where the file should be.
  ASSERT_EQ(::mkdir(dir.File("1.msg").c_str(), 0755), 0);
  EXPECT_EQ(base->WriteMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(base->count, 0);
  // A message that cannot be written in full: no file of its number, no
  // temporary left.
  {
    // A limit of 100 bytes is below the 190-byte header, so no message file can be completed while
    // it is in force.
    testing::FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(base->WriteMsg(&record, 2), kStatusFailed);
    EXPECT_EQ(base->AppendMsg(&record), kStatusFailed);
  }
  EXPECT_EQ(base->count, 0);
  // Neither failed write sets lastWritten or marks the record as written.
  EXPECT_EQ(base->lastWritten, 0);
  EXPECT_NE(record.lastOp, kLastOpWritten);
  // The only entry left is the directory made above.
  EXPECT_EQ(testing::EntryNames(dir), std::vector<std::string>{"1.msg"});
}

// Deleting removes the file but never lowers count. Deleting the same number twice, or a number
// with no file, fails.
TEST(MsgDirBaseTest, DeleteMsgRemovesTheFileAndLeavesCount) {
  TempDir dir;
  for (const char* f : {"1.msg", "2.msg"}) {
    ASSERT_TRUE(WriteFile(dir.File(f), MessageFile({}, "x\r")));
  }
  auto base = OpenOn(MaskOf(dir));
  EXPECT_EQ(base->DeleteMsg(2), kStatusOk);
  EXPECT_FALSE(base->IsValidIndex(2));
  EXPECT_FALSE(PathExists(dir.File("2.msg")));
  EXPECT_EQ(base->count, 2);
  EXPECT_EQ(base->DeleteMsg(2), kStatusFailed);
  EXPECT_EQ(base->DeleteMsg(5), kStatusFailed);
  EXPECT_TRUE(base->IsValidIndex(1));
}

// A message directory has no DeleteMsgs of its own: the default deletes
// one file after another, from the highest number down, asking first.
TEST(MsgDirBaseTest, DeleteMsgsRemovesTheFilesOneAfterAnother) {
  // refused names the one number the callback declines. asked lists the numbers passed to the
  // callback in order, and left lists the files expected to remain.
  struct Case {
    std::vector<std::int32_t> numbers;
    std::int32_t refused;  // 0: none
    DeleteOutcome outcome;
    std::vector<std::int32_t> asked;
    std::vector<const char*> left;
  };
  // The first case shows that a repeated number is asked about once and that the order is
  // descending: 3, then 1. In the second, 4 is deleted and then 2 is refused, which stops the run
  // before 1. In the third, message 5 has no file; nothing is asked and nothing is deleted, not
  // even 2.
  const Case kCases[] = {
      {{3, 1, 3}, 0, DeleteOutcome::kDone, {3, 1}, {"2.msg", "4.msg"}},
      {{1, 2, 4}, 2, DeleteOutcome::kStopped, {4, 2}, {"1.msg", "2.msg", "3.msg"}},
      {{2, 5}, 0, DeleteOutcome::kFailed, {}, {"1.msg", "2.msg", "3.msg", "4.msg"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    TempDir dir;
    for (const char* f : {"1.msg", "2.msg", "3.msg", "4.msg"}) {
      ASSERT_TRUE(WriteFile(dir.File(f), MessageFile({}, "x\r")));
    }
    auto base = OpenOn(MaskOf(dir));
    std::vector<std::int32_t> asked;
    // Starting at -1 shows that DeleteMsgs sets the count even when it deletes nothing.
    std::int32_t deleted = -1;
    EXPECT_EQ(base->DeleteMsgs(
                  c.numbers,
                  [&](std::int32_t n) {
                    asked.push_back(n);
                    return n != c.refused;
                  },
                  deleted),
              c.outcome);
    EXPECT_EQ(asked, c.asked);
    // Four files were made, so the number deleted is four minus those left: 2, 1 and 0 for the
    // three cases.
    EXPECT_EQ(deleted, static_cast<std::int32_t>(4 - c.left.size()));
    for (const char* f : {"1.msg", "2.msg", "3.msg", "4.msg"}) {
      const bool kept = std::find_if(c.left.begin(), c.left.end(), [&](const char* l) {
                          return std::string_view(l) == f;
                        }) != c.left.end();
      EXPECT_EQ(PathExists(dir.File(f)), kept) << f;
    }
  }
}

// ---------------------------------------------------------- open and create

TEST(MsgDirBaseTest, OpenAndCreateMakeEveryMissingDirectoryLevel) {
  // Open and Create both make every missing level of a/b/c and then give an empty, open base that
  // can write into it.
  for (bool create : {false, true}) {
    TempDir dir;
    const std::string deep = dir.path() + "/a/b/c";
    MsgDirBase base;
    const std::uint8_t status = create ? base.Create(deep + "/*.msg", kNoShareMode)
                                       : base.Open(deep + "/*.msg", kNoShareMode);
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(base.state, kBaseOpen);
    EXPECT_EQ(base.count, 0);
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    MsgRecord record;
    ASSERT_EQ(base.WriteMsg(&record, 1), kStatusOk);
    EXPECT_TRUE(PathExists(deep + "/1.msg"));
  }
}

// Create on a directory that already holds 4.msg keeps that file and takes count from it, just as
// Open does.
TEST(MsgDirBaseTest, CreateKeepsTheMessagesOfAnExistingDirectory) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("4.msg"), MessageFile({}, "x\r")));
  MsgDirBase base;
  ASSERT_EQ(base.Create(MaskOf(dir), kNoShareMode), kStatusOk);
  EXPECT_EQ(base.count, 4);
  EXPECT_TRUE(base.IsValidIndex(4));
}

TEST(MsgDirBaseTest, ADirectoryThatCannotBeMadeGivesNoBaseAndWritesNothing) {
  TempDir dir;
  // A regular file named plain makes any directory under it impossible to create.
  ASSERT_TRUE(WriteFile(dir.File("plain"), "a regular file"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Work from inside the temporary directory so that a stray relative write
  // would show up there.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Both Open and Create must fail, leave the base not open, and refuse a later write for number
  // 3.
  for (bool create : {false, true}) {
    MsgDirBase base;
    const std::string mask = dir.path() + "/plain/sub/*.msg";
    const std::uint8_t status =
        create ? base.Create(mask, kNoShareMode) : base.Open(mask, kNoShareMode);
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_NE(base.state, kBaseOpen);
    MsgRecord record;
    EXPECT_EQ(base.WriteMsg(&record, 3), kStatusFailed);
  }
  // Neither possible name for message 3 may appear in the working directory, which is the
  // temporary directory at this point.
  EXPECT_FALSE(PathExists(dir.File("3.")));
  EXPECT_FALSE(PathExists(dir.File("3.msg")));
  ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace quib

namespace quib {
namespace {

// Identifiers starting with '#', 'F' or 'f', as well as a plain path without an extension, all
// open a directory base. A trailing slash is accepted, and a missing directory is made with all
// its levels.
TEST(MsgDirBaseTest, OpenBaseGivesADirectoryBaseForTheLettersFAndHash) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("mail").c_str(), 0755), 0);
  // An empty file still counts by its name, giving count 2.
  ASSERT_TRUE(WriteFile(dir.File("mail/2.msg"), ""));
  struct Case {
    std::string identifier;
    std::int32_t count;
  };
  const Case kCases[] = {
      {"#" + dir.path() + "/mail", 2},
      {"F" + dir.path() + "/mail", 2},
      {"f" + dir.path() + "/mail/", 2},
      {dir.path() + "/mail", 2},  // no extension: a directory base
      {"#" + dir.path() + "/new/deeper/still", 0},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<MsgBase> base = OpenBase(c.identifier, kDenyWrite);
    ASSERT_NE(base, nullptr) << c.identifier;
    EXPECT_NE(dynamic_cast<MsgDirBase*>(base.get()), nullptr) << c.identifier;
    EXPECT_EQ(base->state, kBaseOpen);
    EXPECT_EQ(base->count, c.count) << c.identifier;
  }
  EXPECT_TRUE(PathExists(dir.path() + "/new/deeper/still"));
}

TEST(MsgDirBaseTest, OpenBaseGivesNoBaseWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("plain"), "a regular file"));
  // Both a path that is a regular file and one under such a file give no base.
  EXPECT_EQ(OpenBase("#" + dir.path() + "/plain", kDenyWrite), nullptr);
  EXPECT_EQ(OpenBase("#" + dir.path() + "/plain/sub", kDenyWrite), nullptr);
}

// A read-only directory base reads what is there and changes nothing: no
// message is written or deleted, and a missing directory is not made.
TEST(MsgDirBaseTest, ReadOnlyBaseReadsAndChangesNothing) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("mail").c_str(), 0755), 0);
  MsgRecord written;
  written.toName = "All";
  written.text->Assign("Hello\r");
  {
    MsgDirBase writer;
    ASSERT_EQ(writer.Open(dir.File("mail/*.msg"), kDenyWrite), kStatusOk);
    ASSERT_EQ(writer.WriteMsg(&written, 1), kStatusOk);
  }
  const std::string before = ReadFile(dir.File("mail/1.msg"));

  std::unique_ptr<MsgBase> base =
      OpenBase("#" + dir.File("mail"), kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->count, 1);
  MsgRecord record;
  ASSERT_EQ(base->ReadMsg(&record, 1), kStatusOk);
  EXPECT_EQ(record.toName, "All");
  // Writing a new number, overwriting an existing one and deleting must all fail. The file's bytes
  // and the directory's entries show nothing changed.
  EXPECT_EQ(base->WriteMsg(&record, 2), kStatusFailed);
  EXPECT_EQ(base->WriteMsg(&record, 1), kStatusFailed);
  EXPECT_EQ(base->DeleteMsg(1), kStatusFailed);
  EXPECT_EQ(ReadFile(dir.File("mail/1.msg")), before);
  EXPECT_FALSE(PathExists(dir.File("mail/2.msg")));

  // In read-only mode a missing directory is not created, so OpenBase gives no base and leaves no
  // directory behind.
  EXPECT_EQ(OpenBase("#" + dir.File("none/deeper"), kDenyWrite, BaseAccess::kReadOnly), nullptr);
  EXPECT_FALSE(PathExists(dir.File("none")));
}

}  // namespace
}  // namespace quib
