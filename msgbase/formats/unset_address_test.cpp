// A record whose destination or origin words are unset (kUnsetAddress) is
// stored by every writing format without a 65535 anywhere: JAM leaves the
// address subfield out, Squish, packets and message files store 0 for each
// unset word and write no FMPT or TOPT for an unset point. Other software
// (smapi-list, a black box) then shows no 65535 and, for JAM netmail, builds
// no INTL or TOPT from it. Our reader gives the record that the header
// completion makes of what was written: the unset side is filled from the
// other side as before; where the format stores binary words, an unset node
// reads back as the stored 0 (node 0 is a node number, so nothing replaces
// it), while an unset zone, net or point reads back as before.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/formats/pkt/pkt_records.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/address.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"

namespace quib {
namespace {

using testing::TempDir;

enum class Kind { kPacket, kDirectory, kJam, kSquish };
enum class Unset { kDest, kOrig };

struct Format {
  const char* name;
  Kind kind;
  const char* smapiType;  // nullptr: smapi-list does not read the format
};

constexpr Format kFormats[] = {
    {"packet", Kind::kPacket, nullptr},
    {"message directory", Kind::kDirectory, "msg"},
    {"JAM", Kind::kJam, "jam"},
    {"Squish", Kind::kSquish, "squish"},
};

struct Case {
  const char* what;
  Unset unset;
  // The addresses our reader gives back, for a format that leaves the
  // address out (JAM) and for one that stores 0 words.
  const char* origLeftOut;
  const char* destLeftOut;
  const char* origZeroed;
  const char* destZeroed;
};

constexpr Case kCases[] = {
    {"unset destination", Unset::kDest, "2:5020/100", "2:5020/100", "2:5020/100", "2:5020/0"},
    {"unset origin", Unset::kOrig, "2:5020/200", "2:5020/200", "2:5020/0", "2:5020/200"},
};

// A netmail record as a library caller builds it: one side set, the other
// left as construction made it; no INTL, so that every address a reader
// shows comes from what the format stored.
void FillRecord(const Case& c, MsgRecord& r) {
  r.fromName = "Ivan Petrov";
  r.toName = "Sysop";
  r.subject = c.what;
  r.dateText = "05 Mar 99  14:02:32";
  if (c.unset == Unset::kDest) {
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 100;
    r.origPoint = 0;
    r.msgId = "2:5020/100 1a2b3c4d";
  } else {
    r.destZone = 2;
    r.destNet = 5020;
    r.destNode = 200;
    r.destPoint = 0;
  }
  r.text->Assign("Hello.\r");
}

std::string BasePath(const Format& f, const TempDir& dir) {
  switch (f.kind) {
    case Kind::kPacket:
      return dir.File("test.pkt");
    case Kind::kDirectory:
      return dir.path() + "/*.msg";
    case Kind::kJam:
    case Kind::kSquish:
      return dir.File("base");
  }
  return {};
}

std::unique_ptr<MsgBase> NewBase(const Format& f) {
  switch (f.kind) {
    case Kind::kPacket: {
      auto base = std::make_unique<PktBase>();
      base->SetOrigAddr("2:5020/100");
      base->SetDestAddr("2:5020/200");
      return base;
    }
    case Kind::kDirectory:
      return std::make_unique<MsgDirBase>();
    case Kind::kJam:
      return std::make_unique<JamBase>();
    case Kind::kSquish:
      return std::make_unique<SquishBase>();
  }
  return nullptr;
}

// The words of each side in the stored header, zone, net, node, point (a
// packet and a message file keep only net and node; their zone and point
// read as 0 here). Only for the formats that store binary words.
struct StoredSides {
  std::array<std::uint16_t, 4> orig{};
  std::array<std::uint16_t, 4> dest{};
};

const std::byte* Bytes(const std::string& s, std::size_t offset) {
  return reinterpret_cast<const std::byte*>(s.data() + offset);
}

bool ReadStoredSides(const Format& f, const TempDir& dir, StoredSides& out) {
  if (f.kind == Kind::kPacket) {
    const std::string bytes = testing::ReadFile(dir.File("test.pkt"));
    if (bytes.size() < PktHeaderBlock::kSize + PktMessageHeader::kSize) return false;
    const PktMessageHeader h = PktMessageHeader::Decode(Bytes(bytes, PktHeaderBlock::kSize));
    out.orig = {0, h.origNet, h.origNode, 0};
    out.dest = {0, h.destNet, h.destNode, 0};
    return true;
  }
  if (f.kind == Kind::kDirectory) {
    const std::string bytes = testing::ReadFile(dir.File("1.msg"));
    if (bytes.size() < StoredMsgHeader::kSize) return false;
    StoredMsgHeader h;
    h.Decode(Bytes(bytes, 0));
    out.orig = {0, h.origNet, h.origNode, 0};
    out.dest = {0, h.destNet, h.destNode, 0};
    return true;
  }
  const std::string index = testing::ReadFile(dir.File("base.sqi"));
  const std::string data = testing::ReadFile(dir.File("base.sqd"));
  if (index.size() < SquishIndexRecord::kSize) return false;
  SquishIndexRecord entry;
  entry.Decode(Bytes(index, 0));
  const std::size_t at = std::size_t{entry.frameOffset} + SquishFrameHeader::kSize;
  if (data.size() < at + SquishMessageHeader::kSize) return false;
  SquishMessageHeader h;
  h.Decode(Bytes(data, at));
  out.orig = {h.origin.zone, h.origin.net, h.origin.node, h.origin.point};
  out.dest = {h.dest.zone, h.dest.net, h.dest.node, h.dest.point};
  return true;
}

std::string AllFiles(const TempDir& dir, const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names)
    all += testing::ReadFile(dir.File(name));
  return all;
}

std::vector<std::string> FileNames(const Format& f) {
  switch (f.kind) {
    case Kind::kPacket:
      return {"test.pkt"};
    case Kind::kDirectory:
      return {"1.msg"};
    case Kind::kJam:
      return {"base.jhr", "base.jdt", "base.jdx"};
    case Kind::kSquish:
      return {"base.sqd", "base.sqi"};
  }
  return {};
}

void ExpectNothingUnsetStored(const Format& f, const Case& c, const TempDir& dir) {
  const std::string bytes = AllFiles(dir, FileNames(f));
  EXPECT_EQ(bytes.find("65535"), std::string::npos);
  EXPECT_EQ(bytes.find("TOPT"), std::string::npos);
  EXPECT_EQ(bytes.find("FMPT"), std::string::npos);
  if (f.kind == Kind::kJam) {
    // The set side is still stored as its address subfield.
    EXPECT_NE(bytes.find(c.unset == Unset::kDest ? "2:5020/100" : "2:5020/200"), std::string::npos);
    return;
  }
  StoredSides sides;
  ASSERT_TRUE(ReadStoredSides(f, dir, sides));
  const auto& unsetSide = c.unset == Unset::kDest ? sides.dest : sides.orig;
  const auto& setSide = c.unset == Unset::kDest ? sides.orig : sides.dest;
  for (const std::uint16_t word : unsetSide)
    EXPECT_EQ(word, 0);
  EXPECT_EQ(setSide[1], 5020);
  EXPECT_EQ(setSide[2], c.unset == Unset::kDest ? 100 : 200);
}

void ExpectSmapiShowsNoUnset(const Format& f, const TempDir& dir) {
  if (f.smapiType == nullptr) return;
  const std::string path = f.kind == Kind::kDirectory ? dir.path() : dir.File("base");
  const testing::ProgramResult listed =
      testing::RunProgram(testing::SmapiProgram("smapi-list"), {"-n", f.smapiType, path});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("MSG 1"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("65535"), std::string::npos) << listed.out;
  if (f.kind == Kind::kJam) {
    EXPECT_EQ(listed.out.find("INTL"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("TOPT"), std::string::npos) << listed.out;
  }
}

// Creates the base of f in dir and appends the record of c.
void WriteCase(const Format& f, const Case& c, const TempDir& dir) {
  std::unique_ptr<MsgBase> base = NewBase(f);
  ASSERT_EQ(base->Create(BasePath(f, dir), kDenyAll), kStatusOk);
  MsgRecord r;
  FillRecord(c, r);
  ASSERT_EQ(base->AppendMsg(&r), kStatusOk);
}

TEST(UnsetAddressTest, StoredWithout65535AndReadBack) {
  for (const Format& f : kFormats) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      TempDir dir;
      WriteCase(f, c, dir);
      ExpectNothingUnsetStored(f, c, dir);

      std::unique_ptr<MsgBase> base = NewBase(f);
      ASSERT_EQ(base->Open(BasePath(f, dir), kDenyWrite), kStatusOk);
      ASSERT_EQ(base->count, 1);
      MsgRecord got;
      ASSERT_EQ(base->ReadMsg(&got, 1), kStatusOk);
      const bool leftOut = f.kind == Kind::kJam;
      EXPECT_EQ(OrigAddrText(got).view(), leftOut ? c.origLeftOut : c.origZeroed);
      EXPECT_EQ(DestAddrText(got).view(), leftOut ? c.destLeftOut : c.destZeroed);
      EXPECT_EQ(got.subject.view(), c.what);
      EXPECT_EQ(got.toName.view(), "Sysop");
    }
  }
}

TEST(UnsetAddressTest, SmapiListShowsNo65535) {
  SKIP_WITHOUT_INTEROP(testing::MissingSmapi());
  for (const Format& f : kFormats) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      TempDir dir;
      WriteCase(f, c, dir);
      ExpectSmapiShowsNoUnset(f, dir);
    }
  }
}

}  // namespace
}  // namespace quib
