// JamBase against JAM bases written by other FidoNet software. The samples
// are opened read-only in place; nothing is ever written to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/record_helpers.h"

namespace quib {
namespace {

using testing::Entries;
using testing::Lines;
using testing::ReadFile;
using testing::SamplePath;
using testing::TempDir;

std::unique_ptr<MsgBase> OpenSample(std::string_view stem) {
  std::unique_ptr<MsgBase> base =
      OpenBase('!' + SamplePath(stem), kDenyWrite, BaseAccess::kReadOnly);
  EXPECT_NE(base, nullptr) << stem;
  return base;
}

// ------------------------------------------------- an independent reader

// What a Squish base says of one message, read straight from its bytes
// (frame header 28 bytes, message header 238 bytes, control information,
// text): the sample's other half, written by the same program from the
// same messages.
struct SquishFacts {
  std::string from;
  std::string to;
  std::string subject;
  std::uint32_t dateWritten = 0;  // packed: time in the low half
  std::string msgId;
  std::string origin;  // the origin line's text up to its last "("
};

std::uint32_t LittleEndian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return v;
}

std::string Field(const std::string& bytes, std::size_t at, std::size_t width) {
  const std::string field = bytes.substr(at, width);
  return field.substr(0, field.find('\0'));
}

std::string OriginOf(std::string_view text) {
  constexpr std::string_view kMark = "\r * Origin: ";
  const std::size_t at = text.rfind(kMark);
  if (at == std::string_view::npos) {
    return "";
  }
  std::string_view line = text.substr(at + kMark.size());
  line = line.substr(0, line.find('\r'));
  return std::string(line.substr(0, line.rfind('(')));
}

std::vector<SquishFacts> ReadSquishFacts(const std::string& stem) {
  const std::string sqd = ReadFile(stem + ".sqd");
  const std::string sqi = ReadFile(stem + ".sqi");
  std::vector<SquishFacts> out;
  for (std::size_t i = 0; i + 12 <= sqi.size(); i += 12) {
    const std::size_t frame = LittleEndian(sqi, i, 4);
    const std::size_t msgLength = LittleEndian(sqd, frame + 16, 4);
    const std::size_t clen = LittleEndian(sqd, frame + 20, 4);
    const std::size_t header = frame + 28;
    SquishFacts f;
    f.from = Field(sqd, header + 4, 36);
    f.to = Field(sqd, header + 40, 36);
    f.subject = Field(sqd, header + 76, 72);
    const std::uint32_t stamp = LittleEndian(sqd, header + 164, 4);
    f.dateWritten = (stamp << 16) | (stamp >> 16);  // the file keeps the date word first
    const std::string control = sqd.substr(header + 238, clen);
    if (const std::size_t at = control.find("\x01MSGID: "); at != std::string::npos) {
      f.msgId = control.substr(at + 8,
                               control.find_first_of(std::string("\x01\0", 2), at + 8) - (at + 8));
    }
    f.origin = OriginOf(sqd.substr(header + 238 + clen, msgLength - 238 - clen));
    out.push_back(f);
  }
  return out;
}

// ------------------------------------------------------------ the tests

TEST(JamSamplesTest, SmapiProbeMessages) {
  SKIP_WITHOUT_SAMPLES();
  auto base = OpenSample("jam/smapi/jamtest");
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
    std::string msgId = "2:5020/1.";
    msgId += number;
    msgId += " 0000100";
    msgId += number;
    EXPECT_EQ(r.msgId.view(), msgId);
    EXPECT_EQ(r.origZone, 2);  // from the MSGID: no address subfields
    EXPECT_EQ(r.origNet, 5020);
    EXPECT_EQ(r.origNode, 1);
    EXPECT_EQ(r.origPoint, n);
    EXPECT_EQ(r.attr, kAttrLocal);
    EXPECT_EQ(r.pid, "probe 1");
    EXPECT_EQ(r.tearLine, "probe");
    EXPECT_EQ(r.origin, "Probe origin number " + number + " ");
    const std::string hello = "Hello from message " + number + ".\r";
    EXPECT_EQ(r.text->view().substr(0, hello.size()), hello);
    // TZUTC comes as subfield 2004 and is read as its kludge.
    ASSERT_EQ(r.kludges->count(), 1);
    EXPECT_EQ(r.kludges->At(0)->Line().view(), "\x01TZUTC: 0000");
    EXPECT_EQ(Entries(*r.seenBy), (std::vector<std::string>{"2:5020/1", "2:5020/2"}));
    EXPECT_EQ(Entries(*r.path), std::vector<std::string>{"2:5020/1"});
    EXPECT_EQ(r.dateText.view().substr(0, 9), "14 Nov 23");
  }
}

// The same 150 messages as a JAM and as a Squish base, both written by
// smapi: every message agrees with what the Squish files say of it.
TEST(JamSamplesTest, TheChainikAreaAgreesWithItsSquishTwin) {
  SKIP_WITHOUT_SAMPLES();
  const std::vector<SquishFacts> squish = ReadSquishFacts(SamplePath("squish/smapi/chainik150"));
  ASSERT_EQ(squish.size(), 150u);
  auto base = OpenSample("jam/smapi/chainik150");
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->count, 150);
  auto& jam = dynamic_cast<JamBase&>(*base);
  EXPECT_EQ(jam.baseHeader.activeMsgs, 150u);
  MsgRecord r;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    const SquishFacts& want = squish[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE(::testing::Message() << n << " " << want.subject);
    ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk);
    EXPECT_EQ(r.fromName.view(), want.from);
    EXPECT_EQ(r.toName.view(), want.to);
    EXPECT_EQ(r.subject.view(), want.subject);
    EXPECT_EQ(r.dateWritten, want.dateWritten);
    EXPECT_EQ(r.msgId.view(), want.msgId);
    EXPECT_EQ(r.origin.view(), want.origin);
    EXPECT_FALSE(r.seenBy->items->empty());
    String255 origin;
    ASSERT_EQ(base->ReadOrigin(&r, n, origin), kStatusOk);
    EXPECT_EQ(origin.view(), want.origin);
  }
}

// The packet messages of the samples, by MSGID; some packets carry the same
// message in another form (fidogate's input and output).
std::multimap<std::string, std::unique_ptr<MsgRecord>> PacketMessagesByMsgId() {
  std::multimap<std::string, std::unique_ptr<MsgRecord>> out;
  for (const char* folder : {"pkt/peers", "pkt/real"}) {
    for (const auto& entry : std::filesystem::directory_iterator(SamplePath(folder))) {
      std::unique_ptr<MsgBase> packet =
          OpenBase('p' + entry.path().string(), kDenyWrite, BaseAccess::kReadOnly);
      if (packet == nullptr) {
        continue;
      }
      for (std::int32_t n = 1; n <= packet->count; ++n) {
        auto r = std::make_unique<MsgRecord>();
        if (packet->ReadMsg(r.get(), n) == kStatusOk && r->hadMsgId) {
          const std::string id = r->msgId.str();
          out.emplace(id, std::move(r));
        }
      }
    }
  }
  return out;
}

// The JAM areas that crashmail tossed the sample packets into hold the
// packets' messages: the same names, subject, date, origin and text. The
// headers carry wrong CRCs and a password CRC of 0xFF00FFFF, which are no
// reason to refuse a message.
TEST(JamSamplesTest, CrashmailAreasHoldThePacketsMessages) {
  SKIP_WITHOUT_SAMPLES();
  const auto packets = PacketMessagesByMsgId();
  struct Case {
    const char* stem;
    std::int32_t count;
  };
  const Case kCases[] = {
      {"jam/crashmail/testarea", 1},
      {"jam/crashmail/TEST", 1},
      {"jam/crashmail/PVT_4500_TEST", 1},
      {"jam/crashmail/TG_BBBREAKING", 3},
  };
  int matched = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stem);
    auto base = OpenSample(c.stem);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->count, c.count);
    for (std::int32_t n = 1; n <= base->count; ++n) {
      MsgRecord r;
      ASSERT_EQ(base->ReadMsg(&r, n), kStatusOk) << n;
      EXPECT_EQ(r.attr & kAttrSent, kAttrSent);
      EXPECT_FALSE(r.origin.empty());
      // The packet message of the same MSGID and sender.
      const MsgRecord* found = nullptr;
      const auto [first, last] = packets.equal_range(r.msgId.str());
      for (auto it = first; it != last; ++it) {
        if (it->second->fromName == r.fromName) {
          found = it->second.get();
        }
      }
      if (found == nullptr) {
        continue;
      }
      ++matched;
      const MsgRecord& p = *found;
      SCOPED_TRACE(r.msgId.str());
      EXPECT_EQ(r.fromName, p.fromName);
      EXPECT_EQ(r.toName, p.toName);
      EXPECT_EQ(r.subject, p.subject);
      EXPECT_EQ(r.dateWritten, p.dateWritten);
      EXPECT_EQ(r.origin, p.origin);
      EXPECT_EQ(r.tearLine, p.tearLine);
      EXPECT_EQ(r.pid, p.pid);
      EXPECT_EQ(r.text->view(), p.text->view());
      // The tosser adds its own address to SEEN-BY and PATH; the packet's
      // entries are all there.
      const std::vector<std::string> seenBy = Entries(*r.seenBy);
      for (const std::string& entry : Entries(*p.seenBy)) {
        EXPECT_NE(std::find(seenBy.begin(), seenBy.end(), entry), seenBy.end()) << entry;
      }
    }
  }
  EXPECT_EQ(matched, 6);  // every message came from a sample packet
}

// Every message of a sample base, copied into a fresh JAM base and read
// back, gives the same record.
TEST(JamSamplesTest, SampleMessagesSurviveACopyThroughANewBase) {
  SKIP_WITHOUT_SAMPLES();
  for (const char* stem :
       {"jam/smapi/chainik150", "jam/smapi/jamtest", "jam/crashmail/TG_BBBREAKING"}) {
    SCOPED_TRACE(stem);
    auto source = OpenSample(stem);
    ASSERT_NE(source, nullptr);
    TempDir dir;
    std::unique_ptr<MsgBase> copy = OpenBase('!' + dir.File("copy"), kDenyWrite);
    ASSERT_NE(copy, nullptr);
    for (std::int32_t n = 1; n <= source->count; ++n) {
      MsgRecord original;
      ASSERT_EQ(source->ReadMsg(&original, n), kStatusOk);
      ASSERT_EQ(copy->WriteMsg(&original, n), kStatusOk);
      MsgRecord again;
      MsgRecord back;
      ASSERT_EQ(source->ReadMsg(&again, n), kStatusOk);
      ASSERT_EQ(copy->ReadMsg(&back, n), kStatusOk);
      SCOPED_TRACE(n);
      EXPECT_EQ(back.fromName, again.fromName);
      EXPECT_EQ(back.toName, again.toName);
      EXPECT_EQ(back.subject, again.subject);
      EXPECT_EQ(back.dateText, again.dateText);
      EXPECT_EQ(back.dateWritten, again.dateWritten);
      EXPECT_EQ(back.dateArrived, again.dateArrived);
      EXPECT_EQ(back.attr, again.attr);
      EXPECT_EQ(back.flagSet, again.flagSet);
      EXPECT_EQ(back.msgId, again.msgId);
      EXPECT_EQ(back.replyId, again.replyId);
      EXPECT_EQ(back.pid, again.pid);
      EXPECT_EQ(back.tearLine, again.tearLine);
      EXPECT_EQ(back.origin, again.origin);
      EXPECT_EQ(back.origZone, again.origZone);
      EXPECT_EQ(back.origNet, again.origNet);
      EXPECT_EQ(back.origNode, again.origNode);
      EXPECT_EQ(back.origPoint, again.origPoint);
      EXPECT_EQ(back.text->view(), again.text->view());
      EXPECT_EQ(Lines(*back.kludges), Lines(*again.kludges));
      EXPECT_EQ(Lines(*back.traceLines), Lines(*again.traceLines));
      EXPECT_EQ(Entries(*back.seenBy), Entries(*again.seenBy));
      EXPECT_EQ(Entries(*back.path), Entries(*again.path));
    }
    EXPECT_EQ(copy->count, source->count);
  }
}

}  // namespace
}  // namespace quib
