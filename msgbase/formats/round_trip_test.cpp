// One write-read suite over every format that writes: each record of the
// shared round-trip table is stored with WriteMsg, the base is opened again
// where the format keeps its messages in files, and every message is read
// back with ReadMsg and compared with what was written. Assertions that only
// one format makes stay in that format's own tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "testing/fixtures.h"
#include "testing/round_trip_records.h"

namespace quib {
namespace {

using testing::TempDir;

constexpr std::uint16_t kShare = kDenyWrite;

// How one format is created, written to and opened again.
struct Format {
  const char* name;
  // A new empty base in dir, expected open.
  std::unique_ptr<MsgBase> (*create)(const TempDir& dir);
  // The base to read back from: the same messages opened afresh from their
  // files after base is closed.
  std::unique_ptr<MsgBase> (*reopen)(const TempDir& dir, std::unique_ptr<MsgBase> base);
  // The number WriteMsg is given for the n-th record (1-based) written
  // to the new base: 0 appends to a packet, a directory takes n.
  bool writesByNumber;
  // Whether the format stores the area tag.
  bool areaKept;
};

std::string PacketPath(const TempDir& dir) {
  return dir.File("test.pkt");
}

std::unique_ptr<MsgBase> CreatePacket(const TempDir& dir) {
  auto base = std::make_unique<PktBase>();
  base->SetOrigAddr("2:5020/100");
  base->SetDestAddr("2:5020/200");
  EXPECT_EQ(base->Create(PacketPath(dir), kShare), kStatusOk);
  return base;
}

std::unique_ptr<MsgBase> ReopenPacket(const TempDir& dir, std::unique_ptr<MsgBase> base) {
  base.reset();
  auto again = std::make_unique<PktBase>();
  EXPECT_EQ(again->Open(PacketPath(dir), kShare), kStatusOk);
  return again;
}

std::string DirectoryMask(const TempDir& dir) {
  return dir.path() + "/*.msg";
}

std::unique_ptr<MsgBase> OpenDirectory(const TempDir& dir) {
  auto base = std::make_unique<MsgDirBase>();
  EXPECT_EQ(base->Open(DirectoryMask(dir), kShare), kStatusOk);
  EXPECT_EQ(base->state, kBaseOpen);
  return base;
}

std::unique_ptr<MsgBase> ReopenDirectory(const TempDir& dir, std::unique_ptr<MsgBase> base) {
  base.reset();
  return OpenDirectory(dir);
}

std::string JamStem(const TempDir& dir) {
  return dir.File("base");
}

std::unique_ptr<MsgBase> CreateJam(const TempDir& dir) {
  auto base = std::make_unique<JamBase>();
  EXPECT_EQ(base->Create(JamStem(dir), kShare), kStatusOk);
  return base;
}

std::unique_ptr<MsgBase> ReopenJam(const TempDir& dir, std::unique_ptr<MsgBase> base) {
  base.reset();
  auto again = std::make_unique<JamBase>();
  EXPECT_EQ(again->Open(JamStem(dir), kShare), kStatusOk);
  return again;
}

std::string SquishStem(const TempDir& dir) {
  return dir.File("area");
}

std::unique_ptr<MsgBase> CreateSquish(const TempDir& dir) {
  auto base = std::make_unique<SquishBase>();
  EXPECT_EQ(base->Create(SquishStem(dir), kShare), kStatusOk);
  return base;
}

std::unique_ptr<MsgBase> ReopenSquish(const TempDir& dir, std::unique_ptr<MsgBase> base) {
  base.reset();
  auto again = std::make_unique<SquishBase>();
  EXPECT_EQ(again->Open(SquishStem(dir), kShare), kStatusOk);
  return again;
}

void PrintTo(const Format& format, std::ostream* os) {
  *os << format.name;
}

// The in-memory test base is not among them: it reads a text back without
// the header completion, so the zones, points and origin address that a
// real base fills in do not come back.
const Format kFormats[] = {
    {"Packet", CreatePacket, ReopenPacket, false, true},
    // A message directory keeps the tag in an AREA line above the text.
    {"MessageDirectory", OpenDirectory, ReopenDirectory, true, true},
    // A JAM or Squish base is one area: the area tag is not stored.
    {"Jam", CreateJam, ReopenJam, true, false},
    {"Squish", CreateSquish, ReopenSquish, true, false},
};

class RoundTripTest : public ::testing::TestWithParam<Format> {};

TEST_P(RoundTripTest, RecordsRoundTrip) {
  const Format& format = GetParam();
  const auto cases = testing::RoundTripCases();
  TempDir dir;
  std::unique_ptr<MsgBase> base = format.create(dir);
  ASSERT_NE(base, nullptr);
  std::int32_t written = 0;
  for (const testing::RoundTripCase& c : cases) {
    MsgRecord r;
    testing::FillRecord(c, r);
    ++written;
    ASSERT_EQ(base->WriteMsg(&r, format.writesByNumber ? written : 0), kStatusOk) << c.what;
    EXPECT_EQ(r.lastOp, kLastOpWritten);
  }
  EXPECT_EQ(base->count, static_cast<std::int32_t>(cases.size()));
  base = format.reopen(dir, std::move(base));
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->count, static_cast<std::int32_t>(cases.size()));
  for (std::int32_t n = 1; n <= base->count; ++n) {
    MsgRecord got;
    ASSERT_EQ(base->ReadMsg(&got, n), kStatusOk);
    testing::ExpectRoundTrip(cases[static_cast<std::size_t>(n - 1)], got, format.areaKept);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWritingFormat, RoundTripTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quib
