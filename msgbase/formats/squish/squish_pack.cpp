/*
 * Packs a Squish base in two passes. Scan checks that the index names a chain of message frames in
 * order, each linked back to the one before, and sums their used sizes. CopyFrames then writes
 * those frames in the same order into new files, each cut to its message length, with new offsets
 * and links. PackSquishBase holds the writer lock on the data file until it returns, checks the
 * free space against the size the scan predicts, and switches to the new files only when both were
 * written whole; a dry run stops after the space check.
 */
#include "msgbase/formats/squish/squish_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/platform/coding.h"
#include "msgbase/platform/pack_files.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {
namespace {

// The open descriptors and their sizes, taken once before the first pass.
struct SquishFiles {
  int sqd = -1;
  int sqi = -1;
  std::int64_t sqdSize = 0;
  std::int64_t sqiSize = 0;
  // The reads of each pass, through windows (made anew for each pass).
  std::unique_ptr<ReadWindow> data;
  std::unique_ptr<ReadWindow> index;

  // Each pass starts with new windows bounded by the stored sizes.
  void NewPass() {
    data = std::make_unique<ReadWindow>(sqd, static_cast<std::uint64_t>(sqdSize));
    index = std::make_unique<ReadWindow>(sqi, static_cast<std::uint64_t>(sqiSize));
  }
};

// Record i counts from 0, at byte i * record size; false when the window cannot read it, e.g. past
// the index's end.
bool ReadIndexRecord(const SquishFiles& f, std::uint32_t i, SquishIndexRecord& out) {
  std::array<std::byte, SquishIndexRecord::kSize> bytes{};
  if (!f.index->Read(std::uint64_t{i} * SquishIndexRecord::kSize, bytes)) return false;
  out.Decode(bytes.data());
  return true;
}

// The message frame at offset, checked to lie wholly inside the data file.
bool ReadFrame(const SquishFiles& f, std::uint32_t offset, SquishFrameHeader& out) {
  std::array<std::byte, SquishFrameHeader::kSize> bytes{};
  if (offset < SquishBaseHeader::kSize ||
      std::uint64_t{offset} + SquishFrameHeader::kSize > static_cast<std::uint64_t>(f.sqdSize) ||
      !f.data->Read(offset, bytes)) {
    return false;
  }
  out.Decode(bytes.data());
  // Accepted only as a message frame whose message length covers a message header, fits in the
  // frame length and ends inside the data file; the sums are taken in 64 bits so that they cannot
  // wrap.
  return out.id == kSquishFrameId && out.frameType == kSquishMessageFrame &&
         out.msgLength >= SquishMessageHeader::kSize && out.msgLength <= out.frameLength &&
         std::uint64_t{offset} + SquishFrameHeader::kSize + out.msgLength <=
             static_cast<std::uint64_t>(f.sqdSize);
}

// The first pass: the base header, and every frame the index names, in
// order and linked to its neighbours. bytes receives the size of the frames.
bool Scan(const SquishFiles& f, SquishBaseHeader& base, std::uint32_t& count, std::uint64_t& bytes,
          std::string& detail) {
  std::array<std::byte, SquishBaseHeader::kSize> header{};
  if (f.sqdSize < static_cast<std::int64_t>(SquishBaseHeader::kSize) ||
      !ReadExactly(f.sqd, 0, header)) {
    detail = "base header: cut short";
    return false;
  }
  base.Decode(header.data());
  // A partial record at the end means a cut index, not spare room.
  if (f.sqiSize % static_cast<std::int64_t>(SquishIndexRecord::kSize) != 0) {
    detail = "index: cut short";
    return false;
  }
  count =
      static_cast<std::uint32_t>(f.sqiSize / static_cast<std::int64_t>(SquishIndexRecord::kSize));
  // Spare records behind the num msg counted ones are no messages; the new
  // index leaves them out.
  for (std::uint32_t i = base.numMsg; i < count; ++i) {
    SquishIndexRecord spare;
    if (!ReadIndexRecord(f, i, spare) || !spare.IsSpare()) {
      detail = "index entry " + std::to_string(i + 1) + ": behind num msg, not a spare entry";
      return false;
    }
  }
  // Only the numMsg counted records are messages; if numMsg is larger than the number of records,
  // count stays at the number of records.
  count = std::min(count, base.numMsg);
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    SquishIndexRecord index;
    SquishFrameHeader frame;
    if (!ReadIndexRecord(f, i, index) || !ReadFrame(f, index.frameOffset, frame) ||
        frame.prevFrame != previous || (i == 0 && base.beginFrame != index.frameOffset)) {
      detail = "index entry " + std::to_string(i + 1) + ": not the next message frame";
      return false;
    }
    if (i + 1 == count && (frame.nextFrame != 0 || base.lastFrame != index.frameOffset)) {
      detail = "index entry " + std::to_string(i + 1) + ": not the last message frame";
      return false;
    }
    previous = index.frameOffset;
    // The frame header plus the message length, not the frame length, because the copy drops each
    // frame's unused tail.
    bytes += SquishFrameHeader::kSize + frame.msgLength;
  }
  return true;
}

// The second pass: the frames in chain order into the new files.
bool CopyFrames(const SquishFiles& f, const SquishBaseHeader& old, std::uint32_t count,
                PackOutput& sqd, PackOutput& sqi) {
  std::array<std::byte, SquishBaseHeader::kSize> headerBytes{};
  sqd.Write(headerBytes);  // written again at the end
  std::vector<std::byte> body;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count && sqd.ok() && sqi.ok(); ++i) {
    SquishIndexRecord index;
    SquishFrameHeader frame;
    if (!ReadIndexRecord(f, i, index) || !ReadFrame(f, index.frameOffset, frame)) return false;
    // Only the message part is read; any slack up to frameLength stays behind.
    body.resize(frame.msgLength);
    if (!f.data->Read(std::uint64_t{index.frameOffset} + SquishFrameHeader::kSize, body))
      return false;
    // The new frame's offset is the number of bytes written so far, so the first frame follows the
    // base header.
    const auto at = static_cast<std::uint32_t>(sqd.size());
    frame.prevFrame = previous;
    frame.frameLength = frame.msgLength;
    // With no slack the next frame follows at once: a frame at 1000 with msgLength 300 gives 1000
    // + frame header size + 300. The last frame gets 0.
    frame.nextFrame =
        i + 1 < count ? at + static_cast<std::uint32_t>(SquishFrameHeader::kSize) + frame.msgLength
                      : 0;
    std::array<std::byte, SquishFrameHeader::kSize> frameBytes{};
    frame.Encode(frameBytes.data());
    sqd.Write(frameBytes);
    sqd.Write(body);
    // The record keeps its umsgid and hash; only the offset changes.
    index.frameOffset = at;
    std::array<std::byte, SquishIndexRecord::kSize> indexBytes{};
    index.Encode(indexBytes.data());
    sqi.Write(indexBytes);
    previous = at;
  }
  // Rebuilt from the old header: counts set to the copied messages, an empty free chain, and chain
  // ends and endFrame from the new file; with no messages beginFrame is 0.
  SquishBaseHeader base = old;
  base.numMsg = count;
  base.highMsg = count;
  base.beginFrame = count > 0 ? static_cast<std::uint32_t>(SquishBaseHeader::kSize) : 0;
  base.lastFrame = previous;
  base.freeFrame = 0;
  base.lastFreeFrame = 0;
  base.endFrame = static_cast<std::uint32_t>(sqd.size());
  base.Encode(headerBytes.data());
  // The placeholder at offset 0 is overwritten now that the offsets are known.
  sqd.WriteAt(0, headerBytes);
  return sqd.ok() && sqi.ok();
}

}  // namespace

// Index first, data second; PackSquishBase picks paths[0] and paths[1] by this order.
std::vector<std::string> SquishPackFiles(std::string_view stem) {
  return {SquishBase::IndexPath(stem), SquishBase::DataPath(stem)};
}

// The writer lock is taken on the data file.
std::string SquishLockFile(std::string_view stem) {
  return SquishBase::DataPath(stem);
}

PackResult PackSquishBase(std::string_view stem, bool dryRun) {
  PackResult result;
  const std::vector<std::string> paths = SquishPackFiles(stem);  // sqi, sqd
  // A dry run only reads: it opens the base read-only and takes no writer
  // lock. No open waits for a FIFO where a file should be.
  const FileDescriptor sqd(
      open(paths[1].c_str(), (dryRun ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC));
  if (sqd.get() < 0) {
    result.detail = "the data file cannot be opened";
    return result;
  }
  WriterLock lock;
  // Taken before the index is opened and held until the function returns, so our other writers
  // cannot change either file during the scan or the copy.
  if (!dryRun && !lock.Acquire(sqd.get(), kWriterLockWaitMs)) {
    result.outcome = PackOutcome::kLocked;
    return result;
  }
  const FileDescriptor sqi(open(paths[0].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (sqi.get() < 0) {
    result.detail = "the index file cannot be opened";
    return result;
  }
  SquishFiles f{sqd.get(), sqi.get(), FileSizeOf(sqd.get()), FileSizeOf(sqi.get()), {}, {}};
  f.NewPass();
  SquishBaseHeader base;
  std::uint32_t count = 0;
  std::uint64_t frameBytes = 0;
  // A base that fails the scan is reported as damaged and left untouched.
  if (!Scan(f, base, count, frameBytes, result.detail)) {
    result.outcome = PackOutcome::kDamaged;
    return result;
  }
  result.messages = static_cast<std::int32_t>(count);
  result.live = static_cast<std::int32_t>(count);
  result.bytesBefore = static_cast<std::uint64_t>(f.sqdSize + f.sqiSize);
  // The header, every frame cut to its used length, and one index record per message.
  result.bytesAfter =
      SquishBaseHeader::kSize + frameBytes + std::uint64_t{count} * SquishIndexRecord::kSize;
  // Checked before anything is written, so a lack of space leaves the old files as they were.
  if (!HasRoomFor(DirectoryOf(stem), result.bytesAfter)) {
    result.outcome = PackOutcome::kNoSpace;
    return result;
  }
  if (dryRun) {
    result.outcome = PackOutcome::kDone;
    return result;
  }
  // Each new file gets the mode of the file it replaces.
  PackOutput newSqi(PackNewPath(paths[0]), FileModeOf(sqi.get()));
  PackOutput newSqd(PackNewPath(paths[1]), FileModeOf(sqd.get()));
  f.NewPass();
  // On any failure both new files are removed and the old ones stay in place.
  if (!CopyFrames(f, base, count, newSqd, newSqi) || !newSqi.Finish() || !newSqd.Finish()) {
    unlink(newSqi.path().c_str());
    unlink(newSqd.path().c_str());
    result.detail = "writing the new files failed";
    return result;
  }
  result.detail = SwitchToNewFiles(stem, paths, paths, newSqd.fd());
  // An empty detail from the switch means it worked.
  if (result.detail.empty()) result.outcome = PackOutcome::kDone;
  return result;
}

}  // namespace quib
