/*
 * Writes small bases of upkeep messages in JAM, Squish and message-directory form, and reads back
 * their raw bytes and stored reply links, so upkeep tests can compare a base before and after a
 * run. Each UpkeepFormat row pairs a type character with a function that lists its files for
 * BaseBytes and a function that decodes links straight from the file bytes rather than through the
 * library. Message dates count back in whole days from one clock reading per process.
 */
#include "testing/upkeep_bases.h"

#include <memory>

#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/squish_builder.h"

namespace quib::testing {
namespace {

constexpr std::int32_t kDay = 24 * 60 * 60;

// Dates count back from one moment per test program, so that two bases
// written by one test carry the same dates.
std::uint32_t PackedDaysAgo(int days) {
  // The static clock reading is taken on the first call only. Every later call counts back from
  // it: 3 days is that moment minus 259200 seconds.
  static const std::int32_t kNow = DateTimeToSeconds(GetNow());
  return PackDateTime(SecondsToDateTime(kNow - days * kDay));
}

std::vector<std::string> JamFileList(const std::string& path) {
  return {path + ".jhr", path + ".jdt", path + ".jdx"};
}
std::vector<std::string> SquishFileList(const std::string& path) {
  return {path + ".sqd", path + ".sqi"};
}
std::vector<std::string> MsgDirFileList(const std::string& path) {
  std::vector<std::string> files;
  // All of 1.msg to 20.msg are listed whether they exist or not, so BaseBytes also shows which
  // numbers a run created or removed.
  for (int n = 1; n <= 20; ++n)
    files.push_back(path + "/" + std::to_string(n) + ".msg");
  return files;
}

// JAM: the index gives each header; links count from baseMsgNum.
std::vector<StoredLinks> JamLinks(const std::string& path) {
  const std::string jhr = ReadFile(path + ".jhr");
  const std::string jdx = ReadFile(path + ".jdx");
  // baseMsgNum is read from offset 20 of the header file. A stored message number maps to a
  // position by subtracting it and adding 1, so with baseMsgNum 10 the number 12 is position 3; 0
  // stays 0, meaning no link.
  const std::uint32_t first = U32At(jhr, 20);
  const auto position = [&](std::uint32_t stored) {
    return stored == 0 ? 0 : static_cast<std::int32_t>(stored - first + 1);
  };
  std::vector<StoredLinks> links;
  // Each 8-byte index entry holds a header offset in its second word. An offset of 0xFFFFFFFF
  // still gets an entry, with no links, so positions stay aligned with the index.
  for (std::size_t at = 0; at + 8 <= jdx.size(); at += 8) {
    StoredLinks l;
    const std::uint32_t header = U32At(jdx, at + 4);
    if (header != 0xFFFFFFFF) {
      // Header offsets 24, 28 and 32 are read as reply-to, first reply and next reply. Only the
      // first reply can go into replies.
      l.replyTo = position(U32At(jhr, header + 24));
      if (const std::int32_t r = position(U32At(jhr, header + 28)); r != 0) l.replies.push_back(r);
      l.nextReply = position(U32At(jhr, header + 32));
    }
    links.push_back(l);
  }
  return links;
}

// Squish: links are umsgids; the index maps them back to positions.
std::vector<StoredLinks> SquishLinks(const std::string& path) {
  const std::string sqd = ReadFile(path + ".sqd");
  const std::string sqi = ReadFile(path + ".sqi");
  const auto position = [&](std::uint32_t uid) {
    // The uid is looked up in the second word of each index entry. The result is the entry's
    // number from 1, 0 for no link, or -1 for a uid that is not in the index.
    for (std::size_t at = 0; uid != 0 && at + 12 <= sqi.size(); at += 12) {
      if (U32At(sqi, at + 4) == uid) return static_cast<std::int32_t>(at / 12 + 1);
    }
    return uid == 0 ? 0 : -1;
  };
  std::vector<StoredLinks> links;
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) {
    // Each 12-byte index entry starts with the frame offset. The reply-to uid sits 174 bytes into
    // the message header, and nine reply uids follow it, with 0 ones skipped.
    const std::size_t header = U32At(sqi, at) + squish::kMessageHeader;
    StoredLinks l;
    l.replyTo = position(U32At(sqd, header + 174));
    for (std::size_t i = 0; i < 9; ++i) {
      if (const std::uint32_t uid = U32At(sqd, header + 178 + 4 * i); uid != 0) {
        l.replies.push_back(position(uid));
      }
    }
    links.push_back(l);
  }
  return links;
}

// Message directory: replyTo and nextReply of each file up to the highest.
std::vector<StoredLinks> MsgDirLinks(const std::string& path) {
  std::vector<StoredLinks> links;
  // Files are read from 1.msg up to the first missing number, so a gap ends the list.
  for (int n = 1; PathExists(path + "/" + std::to_string(n) + ".msg"); ++n) {
    const std::string bytes = ReadFile(path + "/" + std::to_string(n) + ".msg");
    StoredLinks l;
    // The words at offsets 184 and 188 are file numbers, used directly as positions.
    l.replyTo = U16At(bytes, 184);
    if (const std::uint16_t r = U16At(bytes, 188); r != 0) l.replies.push_back(r);
    links.push_back(l);
  }
  return links;
}

}  // namespace

std::span<const UpkeepFormat> UpkeepFormats() {
  // Only the message directory keeps no area tag; WriteUpkeepBase checks for typeChar '#' to
  // decide that.
  static const UpkeepFormat kFormats[] = {
      {"jam", "echo", '!', true, JamFileList, JamLinks},
      {"squish", "echo", '$', true, SquishFileList, SquishLinks},
      {"msgdir", "netmail", '#', false, MsgDirFileList, MsgDirLinks},
  };
  return kFormats;
}

bool WriteUpkeepBase(const UpkeepFormat& format, const std::string& path,
                     const std::vector<UpkeepMessage>& messages) {
  std::unique_ptr<MsgBase> base = OpenBase(std::string(1, format.typeChar) + path, kDenyAll);
  if (base == nullptr) return false;
  int n = 0;
  for (const UpkeepMessage& m : messages) {
    ++n;
    MsgRecord r;
    r.fromName = "Writer " + std::to_string(n);
    r.toName = "All";
    r.subject = m.subject;
    r.dateWritten = PackedDaysAgo(m.writtenDaysAgo);
    r.dateText = FormatFtsDate(UnpackDateTime(r.dateWritten));
    // A negative arrivedDaysAgo makes the arrival date the same as the written date.
    r.dateArrived = PackedDaysAgo(m.arrivedDaysAgo < 0 ? m.writtenDaysAgo : m.arrivedDaysAgo);
    r.origZone = 2;
    r.origNet = 5020;
    r.origNode = 1;
    r.destZone = 2;
    r.destNet = 5020;
    r.destNode = 2;
    if (format.typeChar != '#') r.area = "UPKEEP";
    r.msgId = m.msgId;
    r.replyId = m.replyId;
    r.flagSet[kFlagLocal] = m.local;
    r.flagSet[kFlagSent] = m.sent;
    r.flagSet[kFlagLock] = m.locked;
    // The link fields are copied from the message as given, not derived from the msgId and replyId
    // chain.
    r.replyTo = m.staleReplyTo;
    r.replies[0] = m.staleReply1;
    r.text->Assign(m.text);
    if (base->WriteMsg(&r, base->count + 1) != kStatusOk) return false;
  }
  return true;
}

std::vector<std::string> BaseBytes(const UpkeepFormat& format, const std::string& path) {
  std::vector<std::string> bytes;
  for (const std::string& file : format.files(path)) {
    // A missing file becomes the text "(none)", so a removed file is told apart from an empty one.
    bytes.push_back(PathExists(file) ? ReadFile(file) : std::string("(none)"));
  }
  return bytes;
}

}  // namespace quib::testing
