/*
 * Packs a JAM base in two passes over its header, text, index and optional last-read files. Scan
 * reads the base header and every index entry and message header, checks that each live message
 * lies within its files, and records per position whether it lives and how many live positions it
 * has up to there. CopyMessages then writes only the live messages to new files, renumbering
 * msgNum and the reply links from those counts, and CopyLastReads remaps each last-read record the
 * same way. Each pass reads through fresh windows made by NewPass. On any write failure the new
 * files are removed; otherwise SwitchToNewFiles puts them in place of the old ones.
 */
#include "msgbase/formats/jam/jam_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/platform/coding.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

// A last-read record is 16 bytes; the last-read and high-read message numbers are 32-bit fields at
// byte offsets 8 and 12, the only parts CopyLastReads rewrites.
constexpr std::size_t kLastReadSize = 16;
constexpr std::size_t kLastReadMsgAt = 8;
constexpr std::size_t kHighReadMsgAt = 12;

// The base as the first pass finds it: which positions live and what their
// new numbers are.
struct JamScan {
  // The base header as read, kept so the pack can write it again with new activeMsgs and
  // modCounter.
  JamBaseHeader base;
  // Number of index positions, the index file's size divided by the index record size.
  std::uint32_t count = 0;
  // liveUpTo[p]: live positions among 1..p; isLive[p] for position p.
  std::vector<std::uint32_t> liveUpTo;
  std::vector<bool> isLive;
  // Starts at the base header's size because the new header file begins with it; Scan adds each
  // live header and its subfields.
  std::uint64_t headerBytes = JamBaseHeader::kSize;
  std::uint64_t textBytes = 0;
  // Stays -1 when the last-read file could not be opened; size sums clamp it to 0.
  std::int64_t lastReadSize = -1;  // -1: no P.jlr
};

// Open descriptors and sizes of the four base files, with -1 for an absent last-read file. The
// descriptors are borrowed from PackJamBase, which closes them.
struct JamFiles {
  std::string stem;
  int jhr = -1;
  int jdt = -1;
  int jdx = -1;
  int jlr = -1;
  std::int64_t jhrSize = 0;
  std::int64_t jdtSize = 0;
  std::int64_t jdxSize = 0;
  // The reads of each pass, through windows (made anew for each pass).
  std::unique_ptr<ReadWindow> headers;
  std::unique_ptr<ReadWindow> texts;
  std::unique_ptr<ReadWindow> index;

  // Must be called before each pass so that its reads start from a fresh window over each file's
  // size as measured at open.
  void NewPass() {
    headers = std::make_unique<ReadWindow>(jhr, static_cast<std::uint64_t>(jhrSize));
    texts = std::make_unique<ReadWindow>(jdt, static_cast<std::uint64_t>(jdtSize));
    index = std::make_unique<ReadWindow>(jdx, static_cast<std::uint64_t>(jdxSize));
  }
};

// Index positions are 1-based: position p is read at byte (p - 1) times the record size, so p = 3
// reads from byte 16. Returns false if the window cannot supply the whole record.
bool ReadIndex(const JamFiles& f, std::uint32_t p, JamIndexRecord& out) {
  std::array<std::byte, JamIndexRecord::kSize> bytes{};
  if (!f.index->Read((static_cast<std::uint64_t>(p) - 1) * JamIndexRecord::kSize, bytes))
    return false;
  out = JamIndexRecord::Decode(bytes.data());
  return true;
}

bool ReadHeader(const JamFiles& f, std::uint32_t offset, JamMessageHeader& out) {
  std::array<std::byte, JamMessageHeader::kSize> bytes{};
  // Refuses offsets inside the base header or whose full message header would run past the header
  // file's end; the sum is done in 64 bits so an offset near 4 GiB cannot wrap.
  if (offset < JamBaseHeader::kSize ||
      static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(JamMessageHeader::kSize) >
          f.jhrSize ||
      !f.headers->Read(offset, bytes)) {
    return false;
  }
  out = JamMessageHeader::Decode(bytes.data());
  return true;
}

// The first pass: every position checked; detail names the first damage.
bool Scan(const JamFiles& f, JamScan& s, std::string& detail) {
  std::array<std::byte, JamBaseHeader::kSize> bytes{};
  if (f.jhrSize < static_cast<std::int64_t>(JamBaseHeader::kSize) ||
      !ReadExactly(f.jhr, 0, bytes)) {
    detail = "base header: cut short";
    return false;
  }
  s.base = JamBaseHeader::Decode(bytes.data());
  // A partial index record at the end counts as damage rather than being dropped.
  if (f.jdxSize % static_cast<std::int64_t>(JamIndexRecord::kSize) != 0) {
    detail = "index: cut short";
    return false;
  }
  s.count =
      static_cast<std::uint32_t>(f.jdxSize / static_cast<std::int64_t>(JamIndexRecord::kSize));
  s.liveUpTo.assign(s.count + 1, 0);
  s.isLive.assign(s.count + 1, false);
  std::uint32_t live = 0;
  for (std::uint32_t p = 1; p <= s.count; ++p) {
    JamIndexRecord index;
    JamMessageHeader h;
    if (!ReadIndex(f, p, index)) {
      detail = "index entry " + std::to_string(p) + ": cannot be read";
      return false;
    }
    bool isLive = false;
    // A position whose index entry holds kJamNoOffset stays not live without any header being
    // read.
    if (index.hdrOffset != kJamNoOffset) {
      // An offset that points at a header which is not recognised is damage, not a deleted
      // message, and stops the whole scan.
      if (!ReadHeader(f, index.hdrOffset, h) || !h.Recognised()) {
        detail = "index entry " + std::to_string(p) + ": no message header there";
        return false;
      }
      isLive = (h.attribute & kJamDeleted) == 0;
    }
    if (isLive) {
      // Sums in 64 bits so a huge subfieldLen or txtOffset cannot wrap past the file size check.
      const std::uint64_t headerEnd =
          std::uint64_t{index.hdrOffset} + JamMessageHeader::kSize + h.subfieldLen;
      const std::uint64_t textEnd = std::uint64_t{h.txtOffset} + h.txtLen;
      // An empty text is accepted at any offset; a non-empty one must end within the text file and
      // stay within kJamMaxTextLen, the limit the reader also applies.
      if (headerEnd > static_cast<std::uint64_t>(f.jhrSize) ||
          (h.txtLen > 0 && textEnd > static_cast<std::uint64_t>(f.jdtSize)) ||
          h.txtLen > kJamMaxTextLen) {
        detail = "message " + std::to_string(p) + ": runs past the end of its file";
        return false;
      }
      ++live;
      s.headerBytes += JamMessageHeader::kSize + h.subfieldLen;
      s.textBytes += h.txtLen;
    }
    s.isLive[p] = isLive;
    s.liveUpTo[p] = live;
  }
  // The last-read file is optional, but if it is there its size must be a whole number of records.
  if (f.jlr >= 0) {
    s.lastReadSize = FileSizeOf(f.jlr);
    if (s.lastReadSize < 0 || s.lastReadSize % static_cast<std::int64_t>(kLastReadSize) != 0) {
      detail = "last-read file: not whole records";
      return false;
    }
  }
  return true;
}

// The new number of message number m (counted from baseMsgNum): the same
// message, or the last live one before it.
std::uint32_t NewLastRead(const JamScan& s, std::uint32_t m) {
  const std::uint32_t base = s.base.baseMsgNum;
  // Numbers below the base are returned unchanged, and 0 stays 0 when the base is 0.
  if (m < base || (m == 0 && base == 0)) return m;
  // Converts the message number to a position, clamping past the end to the last one. Example with
  // base 1 and liveUpTo {0, 1, 1, 2}: m = 2 gives p = 2, kept 1, new number 1; m = 10 clamps to p
  // = 3 and gives 2.
  std::uint64_t p = std::uint64_t{m} - base + 1;
  if (p > s.count) p = s.count;
  const std::uint32_t kept = s.liveUpTo[p];
  // No live message at or before the position: the result points just below the base, or stays 0
  // for base 0.
  if (kept == 0) return base == 0 ? 0 : base - 1;
  return base + kept - 1;
}

// A reply link (counted from baseMsgNum) after the pack: its message's new
// number, or 0 when that message goes.
std::uint32_t NewLink(const JamScan& s, std::uint32_t link) {
  const std::uint32_t base = s.base.baseMsgNum;
  // 0 and numbers below the base mean no link and stay 0.
  if (link == 0 || link < base) return 0;
  // Example with base 1 and liveUpTo {0, 1, 1, 2}: link 3 is live and becomes 1 + 2 - 1 = 2, while
  // link 2 points at a deleted position and becomes 0.
  const std::uint64_t p = std::uint64_t{link} - base + 1;
  if (p > s.count || !s.isLive[p]) return 0;
  return base + s.liveUpTo[p] - 1;
}

struct JamOutputs {
  std::unique_ptr<PackOutput> jhr, jdt, jdx, jlr;
};

// The second pass: every live message into the new files.
bool CopyMessages(const JamFiles& f, const JamScan& s, JamOutputs& out) {
  JamBaseHeader base = s.base;
  // activeMsgs is set to the count of live positions Scan found, whatever the old header said.
  base.activeMsgs = s.liveUpTo[s.count];
  base.modCounter += 1;
  std::array<std::byte, JamBaseHeader::kSize> baseBytes{};
  base.Encode(baseBytes.data());
  out.jhr->Write(baseBytes);
  std::vector<std::byte> header;
  std::vector<std::byte> text;
  // Stops early once the header output reports an error; the result line below then reports
  // failure.
  for (std::uint32_t p = 1; p <= s.count && out.jhr->ok(); ++p) {
    if (!s.isLive[p]) continue;
    JamIndexRecord index;
    JamMessageHeader h;
    // Positions are read again in this pass, so a read failure here fails the pack even though
    // Scan succeeded.
    if (!ReadIndex(f, p, index) || !ReadHeader(f, index.hdrOffset, h)) return false;
    // The buffer holds the fixed header and its subfields; only the first part is re-encoded
    // below, so the subfields are copied byte for byte.
    header.resize(JamMessageHeader::kSize + h.subfieldLen);
    text.resize(h.txtLen);
    if (!f.headers->Read(index.hdrOffset, header) ||
        (h.txtLen > 0 && !f.texts->Read(h.txtOffset, text))) {
      return false;
    }
    // Number of positions before and at p that are not live. Example: p = 3 with liveUpTo[3] = 2
    // gives 1, so msgNum drops by one; the guard keeps a small msgNum from wrapping below zero.
    const std::uint32_t removedBefore = p - s.liveUpTo[p];
    if (h.msgNum >= removedBefore) h.msgNum -= removedBefore;
    h.replyTo = NewLink(s, h.replyTo);
    h.reply1st = NewLink(s, h.reply1st);
    h.replyNext = NewLink(s, h.replyNext);
    // Offsets are taken from the outputs' sizes before anything for this message is written, so
    // the header points at its text and the index entry points at its header.
    h.txtOffset = static_cast<std::uint32_t>(out.jdt->size());
    h.Encode(header.data());
    const JamIndexRecord newIndex{index.toCrc, static_cast<std::uint32_t>(out.jhr->size())};
    std::array<std::byte, JamIndexRecord::kSize> indexBytes{};
    newIndex.Encode(indexBytes.data());
    out.jdt->Write(text);
    out.jhr->Write(header);
    out.jdx->Write(indexBytes);
  }
  return out.jhr->ok() && out.jdt->ok() && out.jdx->ok();
}

bool CopyLastReads(const JamFiles& f, const JamScan& s, PackOutput& out) {
  std::array<std::byte, kLastReadSize> record{};
  const std::uint64_t records = static_cast<std::uint64_t>(s.lastReadSize) / kLastReadSize;
  for (std::uint64_t i = 0; i < records && out.ok(); ++i) {
    // Records are read straight from the descriptor at i times 16; the other bytes of each record
    // pass through unchanged.
    if (!ReadExactly(f.jlr, i * kLastReadSize, record)) return false;
    EncodeU32(record.data() + kLastReadMsgAt,
              NewLastRead(s, DecodeU32(record.data() + kLastReadMsgAt)));
    EncodeU32(record.data() + kHighReadMsgAt,
              NewLastRead(s, DecodeU32(record.data() + kHighReadMsgAt)));
    out.Write(record);
  }
  return out.ok();
}

void RemoveOutputs(JamOutputs& out) {
  // Unlinks only the outputs that were created; an absent last-read output is skipped.
  for (const std::unique_ptr<PackOutput>* o : {&out.jhr, &out.jdt, &out.jdx, &out.jlr}) {
    if (*o != nullptr) unlink((*o)->path().c_str());
  }
}

}  // namespace

// The order jdt, jdx, jlr, jhr is relied on by index in PackJamBase.
std::vector<std::string> JamPackFiles(std::string_view stem) {
  return {JamBase::FilePath(stem, ".jdt"), JamBase::FilePath(stem, ".jdx"),
          JamBase::FilePath(stem, ".jlr"), JamBase::FilePath(stem, ".jhr")};
}

std::string JamLockFile(std::string_view stem) {
  return JamBase::FilePath(stem, ".jhr");
}

PackResult PackJamBase(std::string_view stem, bool dryRun) {
  PackResult result;
  // A dry run only reads: it opens the base read-only and takes no writer lock. No open waits for
  // a FIFO where a file should be.
  const std::vector<std::string> paths = JamPackFiles(stem);  // jdt, jdx, jlr, jhr
  // A dry run only reads: it opens the base read-only and takes no writer
  // lock. No open waits for a FIFO where a file should be.
  const FileDescriptor jhr(
      open(paths[3].c_str(), (dryRun ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC));
  if (jhr.get() < 0) {
    result.detail = "the header file cannot be opened";
    return result;
  }
  WriterLock lock;
  // The writer lock is taken on the header file and held by lock until return, for the whole pack.
  if (!dryRun && !lock.Acquire(jhr.get(), kWriterLockWaitMs)) {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  const FileDescriptor jdt(open(paths[0].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const FileDescriptor jdx(open(paths[1].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const FileDescriptor jlr(open(paths[2].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // Only the last-read file may be absent; any other failure to open it, or to open the text or
  // index file, ends the pack.
  if (jdt.get() < 0 || jdx.get() < 0 || (jlr.get() < 0 && errno != ENOENT)) {
    result.detail = "a file of the base cannot be opened";
    return result;
  }
  JamFiles f{std::string(stem),
             jhr.get(),
             jdt.get(),
             jdx.get(),
             jlr.get(),
             FileSizeOf(jhr.get()),
             FileSizeOf(jdt.get()),
             FileSizeOf(jdx.get()),
             {},
             {},
             {}};
  // Sizes above are measured once, so the windows of both passes cover the files as they were when
  // the pack began.
  f.NewPass();
  JamScan s;
  if (!Scan(f, s, result.detail)) {
    result.outcome = PackOutcome::kDamaged;
    return result;
  }
  result.messages = static_cast<std::int32_t>(s.count);
  result.live = static_cast<std::int32_t>(s.liveUpTo[s.count]);
  result.bytesBefore = static_cast<std::uint64_t>(f.jhrSize + f.jdtSize + f.jdxSize) +
                       static_cast<std::uint64_t>(std::max<std::int64_t>(s.lastReadSize, 0));
  // Predicted size of the new base: the base header plus every live header and its subfields,
  // every live text, one index record per live message and an unchanged last-read file.
  result.bytesAfter = s.headerBytes + s.textBytes +
                      std::uint64_t{s.liveUpTo[s.count]} * JamIndexRecord::kSize +
                      static_cast<std::uint64_t>(std::max<std::int64_t>(s.lastReadSize, 0));
  // The space check runs before the dry-run return, so a dry run can also report kNoSpace.
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }
  if (dryRun) {
    result.outcome = PackOutcome::kDone;
    return result;
  }
  JamOutputs out;
  // Each new file is created under PackNewPath of its old name, with the old file's mode.
  out.jdt = std::make_unique<PackOutput>(PackNewPath(paths[0]), FileModeOf(jdt.get()));
  out.jdx = std::make_unique<PackOutput>(PackNewPath(paths[1]), FileModeOf(jdx.get()));
  if (jlr.get() >= 0)
    out.jlr = std::make_unique<PackOutput>(PackNewPath(paths[2]), FileModeOf(jlr.get()));
  out.jhr = std::make_unique<PackOutput>(PackNewPath(paths[3]), FileModeOf(jhr.get()));
  // Fresh windows for the second pass, so its reads do not depend on where the first pass left
  // them.
  f.NewPass();
  bool ok = CopyMessages(f, s, out) && (out.jlr == nullptr || CopyLastReads(f, s, *out.jlr));
  // Outputs are finished with the header file last; any failure removes every new file and leaves
  // the old base as it was.
  ok = ok && out.jdt->Finish() && out.jdx->Finish() && (out.jlr == nullptr || out.jlr->Finish()) &&
       out.jhr->Finish();
  if (!ok) {
    RemoveOutputs(out);
    result.detail = "writing the new files failed";
    return result;
  }
  // SwitchToNewFiles gives an empty detail on success, and only then is the outcome set to kDone.
  result.detail = SwitchToNewFiles(stem, paths, paths, out.jhr->fd());
  if (result.detail.empty()) result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
