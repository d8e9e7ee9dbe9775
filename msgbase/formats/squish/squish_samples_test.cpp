// SquishBase against Squish bases written by other FidoNet software: a real
// echo area tossed by hpt, the first 150 messages of it written again
// through smapi, and three probe messages written by smapi.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"
#include "testing/squish_builder.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;
using testing::ReadFile;
using testing::SamplePath;
using testing::SquishFiles;
using testing::U32At;

constexpr std::string_view kRealArea = "squish/real/ru.linux.chainik";
constexpr std::string_view kSmapiArea = "squish/smapi/chainik150";
constexpr std::string_view kProbes = "squish/smapi/sqtest";

// Opens a sample base in place, for reading only: nothing is created or
// written where the samples are.
std::unique_ptr<MsgBase> OpenSample(std::string_view stem) {
  std::unique_ptr<MsgBase> base =
      OpenBase('S' + SamplePath(stem), kDenyWrite, BaseAccess::kReadOnly);
  EXPECT_NE(base, nullptr) << stem;
  return base;
}

// A text field of the message header at offset from the frame at frame,
// read from the raw bytes: up to its first NUL, at most width bytes.
std::string RawText(std::string_view data, std::uint32_t frame, std::size_t offset,
                    std::size_t width) {
  const std::string_view field = data.substr(frame + 28 + offset, width);
  return std::string(field.substr(0, field.find('\0')));
}

// The text behind " * Origin: " on the last origin line of the message text
// of the frame at frame, read from the raw bytes; empty when there is none.
std::string RawOrigin(std::string_view data, std::uint32_t frame) {
  const std::uint32_t msgLength = U32At(data, frame + 16);
  const std::uint32_t clen = U32At(data, frame + 20);
  const std::string_view text = data.substr(frame + 28 + 238 + clen, msgLength - 238 - clen);
  constexpr std::string_view kMark = "\r * Origin: ";
  const std::size_t at = text.rfind(kMark);
  if (at == std::string_view::npos) return {};
  const std::string_view line = text.substr(at + kMark.size());
  return std::string(line.substr(0, line.find('\r')));
}

TEST(SquishSamplesTest, EveryMessageOfTheRealAreaReads) {
  SKIP_WITHOUT_SAMPLES();
  const std::string data = ReadFile(SamplePath(std::string(kRealArea) + ".sqd"));
  const std::string index = ReadFile(SamplePath(std::string(kRealArea) + ".sqi"));
  ASSERT_EQ(index.size(), 1834u * 12);
  EXPECT_TRUE(CheckSquishBase(data, index).sound()) << CheckSquishBase(data, index).problem;
  std::unique_ptr<MsgBase> base = OpenSample(kRealArea);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->count, 1834);
  MsgRecord r;
  MsgRecord scratch;
  String255 alone;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    // The header fields, against the raw bytes of the frame the index names.
    const std::size_t record = static_cast<std::size_t>(n - 1) * 12;
    const std::uint32_t frame = U32At(index, record);
    EXPECT_EQ(r.fromName.view(), RawText(data, frame, 4, 36));
    EXPECT_EQ(r.toName.view(), RawText(data, frame, 40, 36));
    EXPECT_EQ(r.subject.view(), RawText(data, frame, 76, 72));
    // The date text is made again from the packed date, which keeps even
    // seconds only.
    EXPECT_EQ(r.dateText.view().substr(0, 17), RawText(data, frame, 218, 20).substr(0, 17));
    EXPECT_EQ(r.uniqueId, U32At(index, record + 4));
    EXPECT_EQ(SquishHash(r.toName.view()), U32At(index, record + 8));
    // Every message of the area is echomail with an origin line.
    const std::string origin = RawOrigin(data, frame);
    ASSERT_FALSE(origin.empty());
    EXPECT_EQ(r.origin.view(), origin.substr(0, origin.rfind('(')));
    EXPECT_FALSE(r.msgId.empty());
    EXPECT_GT(r.seenBy->items->count(), 0);
    EXPECT_GT(r.path->items->count(), 0);
    EXPECT_EQ(r.attr, 0x00020000u);
    ASSERT_EQ(base->ReadOrigin(&scratch, n, alone), kStatusOk);
    EXPECT_EQ(alone.view(), r.origin.view());
  }
}

// The table was read from the bytes of the sample files by a separate
// script, not by this library: the frame at the offset the index record
// names; from, to, subject and date text at their header offsets; MSGID
// from the control information; the origin line's text up to its last "("
// and the number of addresses on the SEEN-BY lines from the message text.
TEST(SquishSamplesTest, SpotChecksOfTheRealArea) {
  SKIP_WITHOUT_SAMPLES();
  struct Case {
    std::int32_t n;
    std::int32_t seenBy;
    const char* from;
    const char* to;
    const char* subject;
    const char* dateText;
    const char* msgId;
    const char* origin;
  };
  // clang-format off
  const Case kCases[] = {
      {1, 77, "Denis Chernayev", "Kostya Pakhomov",
       "\x82\xA8\xA4\xA5\xAE \xAE \x8B\xA8\xAD\xE3\xAA\xE1\xA5",
       "19 Apr 12  19:51:02", "2:5030/830.57@fidonet 4f903477",
       "\x8F\xAE\xA4 \xAB\xA5\xA6\xA0\xE7\xA5\xA3\xAE \xAF\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xA5\xE0\xA0 "
       "\xAF\xA8\xA2\xAE \xAD\xA5 \xE2\xA5\xE7\xF1\xE2 "},
      {2, 81, "Kostya Pakhomov", "Rinat H. Sadretdinow",
       "\x82\xA8\xA4\xA5\xAE \xAE \x8B\xA8\xAD\xE3\xAA\xE1\xA5",
       "19 Apr 12  21:47:34", "2:4625/46 4f905dd8",
       "HELEN HAIR BBS / UR5NFR "},
      {100, 84, "Stas Degteff", "Alexey Korop",
       "\x82\xA8\xA4\xA5\xAE \xAE \x8B\xA8\xAD\xE3\xAA\xE1\xA5",
       "23 Apr 12  01:13:10", "2:5080/102.1 4f945858",
       "Grumbler at home "},
      {500, 72, "Alexey Korop", "Valentin Davydov",
       "\x8A\xA0\xAA\xE3\xEE \xAB\xA8\xAD\xE3\xE5\xE3 \xAF\xAE\xE1\xAE\xA2\xA5\xE2\xE3\xA5\xE2\xA5?",
       "02 Jul 12  18:52:14", "2:461/155 4ff1eddf",
       "Fit Station "},
      {917, 17, "Sergey Kaluzhskiy", "Alexander Polozov",
       "Re: \xA4\xAE\xE5\xAD\xA5\xE2 \xA2\xA8\xAD\xE2?",
       "04 Nov 12  13:35:32", "2:5055/182.1 50963751",
       "http://jagplay.ru - \xE1\xA5\xE2\xA5\xA2\xEB\xA5 \xA8\xA3\xE0\xEB \xA4\xAB\xEF "
       "\xE2\xA5\xAB\xA5\xE4\xAE\xAD\xAE\xA2 "},
      {1234, 13, "Maxim Sokolsky", "Alexey Grintsov",
       "\x82\xEB\xA1\xAEp \xA4\xA8\xE1\xE2p\xA8\xA1\xE3\xE2\xA8\xA2\xA0",
       "26 Feb 13  08:20:16", "2:5020/828.777 512c3956",
       "\x83\xAB\xA0\xA2\xAD\xAE\xA5 - \xA2\xAE\xA2\xE0\xA5\xAC\xEF "
       "\xAF\xE0\xAE\xE1\xAD\xE3\xE2\xEC\xE1\xEF "},
      {1833, 73, "Alexander Polozov", "Soldatenkov Mitea",
       "GStreamer ",
       "06 May 14  08:02:04", "2:5025/3.167 53685f25",
       "\x97\xA0\xE1\xAE\xA2\xAE\xA9 - \xA5\xE1\xE2\xEC \xAB\xA8\xE6\xAE "
       "\xAD\xA5\xAF\xE0\xA8\xAA\xAE\xE1\xAD\xAE\xA2\xA5\xAD\xAD\xAE\xA5... "},
      {1834, 71, "Maxim Gribanov", "All",
       "\x8F\xAE\xAC\xAE\xA3\xA8\xE2\xA5 \xE0\xA0\xA7\xAE\xA1\xE0\xA0\xE2\xEC\xE1\xEF \xE1 amavis",
       "07 May 14  11:47:42", "2:5064/56 5369e5f0",
       "\x8C\xE3\xE0\xA0\xA2\xEC\xA8\xAD\xEB\xAC \xE1\xAF\xA8\xE0\xE2\xAE\xAC "
       "\xE1\xAE\xA2\xA5\xE2\xE3\xEE \xAD\xA0\xE2\xA5\xE0\xA5\xE2\xEC "},
  };
  // clang-format on
  std::unique_ptr<MsgBase> base = OpenSample(kRealArea);
  ASSERT_NE(base, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, c.n), kStatusOk);
    EXPECT_EQ(r.fromName, c.from);
    EXPECT_EQ(r.toName, c.to);
    EXPECT_EQ(r.subject, c.subject);
    EXPECT_EQ(r.dateText, c.dateText);
    EXPECT_EQ(r.msgId, c.msgId);
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.seenBy->items->count(), c.seenBy);
    EXPECT_EQ(r.uniqueId, static_cast<std::uint32_t>(c.n));
  }
}

// The control information of the real area carries no closing NUL; its last
// kludge is read whole.
TEST(SquishSamplesTest, TheLastKludgeOfTheRealAreaIsWhole) {
  SKIP_WITHOUT_SAMPLES();
  std::unique_ptr<MsgBase> base = OpenSample(kRealArea);
  ASSERT_NE(base, nullptr);
  MsgRecord r;
  ASSERT_EQ(base->ReadMsg(&r, 1), kStatusOk);
  EXPECT_EQ(r.replyId, "2:4625/46 4f8dc814");
  EXPECT_EQ(Lines(*r.kludges), (std::vector<std::string>{"\x01"
                                                         "CHRS: CP866 2"}));
  EXPECT_EQ(r.tid, "hpt/w32-mvcdll 1.4.0-sta 16-02-06");
  EXPECT_EQ(Entries(*r.path),
            (std::vector<std::string>{"2:5030/830", "2:5020/1042", "2:5020/4441", "2:5020/12000"}));
}

// smapi wrote the first 150 messages of the real area again, with the same
// headers and closing NULs behind the control information and the text:
// each reads as the same record from both bases.
TEST(SquishSamplesTest, TheSmapiCopyReadsLikeTheRealArea) {
  SKIP_WITHOUT_SAMPLES();
  std::unique_ptr<MsgBase> real = OpenSample(kRealArea);
  std::unique_ptr<MsgBase> copy = OpenSample(kSmapiArea);
  ASSERT_NE(real, nullptr);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->count, 150);
  const SquishFiles files{ReadFile(SamplePath(std::string(kSmapiArea) + ".sqd")),
                          ReadFile(SamplePath(std::string(kSmapiArea) + ".sqi"))};
  EXPECT_TRUE(CheckSquishBase(files.data, files.index).sound());
  for (std::int32_t n = 1; n <= copy->count; ++n) {
    SCOPED_TRACE(n);
    MsgRecord a;
    MsgRecord b;
    ASSERT_EQ(real->ReadMsg(&a, n), kStatusOk);
    ASSERT_EQ(copy->ReadMsg(&b, n), kStatusOk);
    EXPECT_EQ(b.fromName, a.fromName);
    EXPECT_EQ(b.toName, a.toName);
    EXPECT_EQ(b.subject, a.subject);
    EXPECT_EQ(b.dateText, a.dateText);
    EXPECT_EQ(b.dateWritten, a.dateWritten);
    EXPECT_EQ(b.dateArrived, a.dateArrived);
    EXPECT_EQ(b.attr, a.attr);
    EXPECT_EQ(b.uniqueId, a.uniqueId);
    EXPECT_EQ(b.msgId, a.msgId);
    EXPECT_EQ(b.replyId, a.replyId);
    EXPECT_EQ(b.pid, a.pid);
    EXPECT_EQ(b.tid, a.tid);
    EXPECT_EQ(b.tearLine, a.tearLine);
    EXPECT_EQ(b.origin, a.origin);
    EXPECT_EQ(b.origZone, a.origZone);
    EXPECT_EQ(b.origNet, a.origNet);
    EXPECT_EQ(b.origNode, a.origNode);
    EXPECT_EQ(b.origPoint, a.origPoint);
    EXPECT_EQ(b.destNet, a.destNet);
    EXPECT_EQ(b.destNode, a.destNode);
    EXPECT_EQ(b.text->view(), a.text->view());
    EXPECT_EQ(Lines(*b.kludges), Lines(*a.kludges));
    EXPECT_EQ(Lines(*b.traceLines), Lines(*a.traceLines));
    EXPECT_EQ(Entries(*b.seenBy), Entries(*a.seenBy));
    EXPECT_EQ(Entries(*b.path), Entries(*a.path));
  }
}

// smapi wrote the same 150 messages as a Squish and as a JAM base: both
// readers give the same messages.
TEST(SquishSamplesTest, TheSmapiAreaReadsLikeItsJamTwin) {
  SKIP_WITHOUT_SAMPLES();
  std::unique_ptr<MsgBase> squish = OpenSample(kSmapiArea);
  std::unique_ptr<MsgBase> jam =
      OpenBase('J' + SamplePath("jam/smapi/chainik150"), kDenyWrite, BaseAccess::kReadOnly);
  ASSERT_NE(squish, nullptr);
  ASSERT_NE(jam, nullptr);
  ASSERT_EQ(jam->count, squish->count);
  for (std::int32_t n = 1; n <= squish->count; ++n) {
    SCOPED_TRACE(n);
    MsgRecord a;
    MsgRecord b;
    ASSERT_EQ(squish->ReadMsg(&a, n), kStatusOk);
    ASSERT_EQ(jam->ReadMsg(&b, n), kStatusOk);
    EXPECT_EQ(b.fromName, a.fromName);
    EXPECT_EQ(b.toName, a.toName);
    EXPECT_EQ(b.subject, a.subject);
    EXPECT_EQ(b.dateText, a.dateText);
    EXPECT_EQ(b.dateWritten, a.dateWritten);
    EXPECT_EQ(b.msgId, a.msgId);
    EXPECT_EQ(b.replyId, a.replyId);
    EXPECT_EQ(b.pid, a.pid);
    EXPECT_EQ(b.tearLine, a.tearLine);
    EXPECT_EQ(b.origin, a.origin);
    EXPECT_EQ(b.origZone, a.origZone);
    EXPECT_EQ(b.origNet, a.origNet);
    EXPECT_EQ(b.origNode, a.origNode);
    EXPECT_EQ(b.origPoint, a.origPoint);
    EXPECT_EQ(b.text->view(), a.text->view());
    EXPECT_EQ(Entries(*b.seenBy), Entries(*a.seenBy));
    EXPECT_EQ(Entries(*b.path), Entries(*a.path));
  }
}

TEST(SquishSamplesTest, SmapiProbeMessages) {
  SKIP_WITHOUT_SAMPLES();
  std::unique_ptr<MsgBase> base = OpenSample(kProbes);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->count, 3);
  for (std::int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    MsgRecord r;
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    const std::string number = std::to_string(n);
    EXPECT_EQ(r.fromName, "Sender " + number);
    EXPECT_EQ(r.toName, "All");
    EXPECT_EQ(r.subject, "Test subject " + number);
    EXPECT_EQ(r.dateText, "14 Nov 23  22:13:20");
    EXPECT_EQ(r.origZone, 2);
    EXPECT_EQ(r.origNet, 5020);
    EXPECT_EQ(r.origNode, 1);
    EXPECT_EQ(r.origPoint, n);
    EXPECT_EQ(r.destNode, 2);
    EXPECT_EQ(r.attr, 0x00020100u);  // local, and the bit smapi adds
    EXPECT_EQ(r.uniqueId, static_cast<std::uint32_t>(n));
    std::string msgId = "2:5020/1." + number;
    msgId += " 0000100";
    msgId += number;
    EXPECT_EQ(r.msgId, msgId);
    EXPECT_EQ(r.pid, "probe 1");
    EXPECT_EQ(r.tearLine, "probe");
    EXPECT_EQ(r.origin, "Probe origin number " + number + " ");
    const std::string hello = "Hello from message " + number + ".\r";
    EXPECT_EQ(r.text->view().substr(0, hello.size()), hello);
    EXPECT_EQ(Lines(*r.kludges), std::vector<std::string>{"\x01TZUTC: 0000"});
    EXPECT_EQ(Entries(*r.seenBy), (std::vector<std::string>{"2:5020/1", "2:5020/2"}));
    EXPECT_EQ(Entries(*r.path), std::vector<std::string>{"2:5020/1"});
  }
}

}  // namespace
}  // namespace quib
