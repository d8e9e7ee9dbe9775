#include "msgbase/formats/squish/squish_delete.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "msgbase/platform/coding.h"

namespace quib {
namespace {

constexpr std::int64_t kFirstFrame = SquishBaseHeader::kSize;
constexpr std::int64_t kRecordSize = SquishIndexRecord::kSize;
// Where the links and the type lie in a frame header.
constexpr std::uint32_t kNextAt = 4;
constexpr std::uint32_t kPrevAt = 8;
constexpr std::uint32_t kTypeAt = 24;
// Records the index pass moves at a time.
constexpr std::int64_t kRecordsPerPass = 8192;
// Bytes read at a time from each file while messages are checked.
constexpr std::size_t kIndexWindow = 64 * 1024;
constexpr std::size_t kDataWindow = 32 * 1024;
// The frame writer's window, and the largest stretch of untouched bytes it
// rewrites rather than starting a new window.
constexpr std::int64_t kWriteWindow = 64 * 1024;
constexpr std::int64_t kWriteGap = 4096;

// pread until count bytes are in; false on an error or the end of the file.
bool ReadFully(int fd, std::byte* out, std::int64_t count, std::int64_t at) {
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, out + done, static_cast<std::size_t>(count - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// pwrite until count bytes are out; done receives how many reached the
// file (the bytes from at on), also when a write fails.
bool WriteFully(int fd, const std::byte* in, std::int64_t count, std::int64_t at,
                std::int64_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, in + done, static_cast<std::size_t>(count - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Rewrites a file in place through a window: patches come in ascending
// offset order and are put into the file's bytes read back for the window,
// which is then written in one piece.
class PatchWriter {
 public:
  explicit PatchWriter(int fd) : fd_(fd) { buffer_.resize(static_cast<std::size_t>(kWriteWindow)); }

  // Queues bytes for offset (inside the file, not below the last patch).
  void Put(std::int64_t offset, const std::byte* bytes, std::size_t count) {
    const auto end = offset + static_cast<std::int64_t>(count);
    if (start_ < 0 || offset < start_ || offset > end_ + kWriteGap || end > start_ + kWriteWindow) {
      Flush();
      start_ = offset;
      end_ = end;
    }
    Patch patch;
    patch.at = offset;
    patch.count = static_cast<std::uint8_t>(count);
    std::memcpy(patch.bytes.data(), bytes, count);
    pending_.push_back(patch);
    end_ = std::max(end_, end);
  }
  void PutU32(std::int64_t offset, std::uint32_t value) {
    std::array<std::byte, 4> raw{};
    EncodeU32(raw.data(), value);
    Put(offset, raw.data(), raw.size());
  }

  // Writes what is queued; false when a read or write failed now or before.
  bool Flush() {
    if (start_ >= 0 && ok_) {
      const std::int64_t size = end_ - start_;
      std::int64_t done = 0;
      ok_ = ReadFully(fd_, buffer_.data(), size, start_);
      for (const Patch& p : pending_) {
        std::memcpy(buffer_.data() + (p.at - start_), p.bytes.data(), p.count);
      }
      ok_ = ok_ && WriteFully(fd_, buffer_.data(), size, start_, done);
    }
    pending_.clear();
    start_ = -1;
    return ok_;
  }

 private:
  struct Patch {
    std::int64_t at = 0;
    std::uint8_t count = 0;
    std::array<std::byte, 8> bytes{};
  };
  int fd_;
  std::vector<std::byte> buffer_;
  std::vector<Patch> pending_;
  std::int64_t start_ = -1;  // the window [start_, end_), none while negative
  std::int64_t end_ = 0;
  bool ok_ = true;
};

}  // namespace

// ----------------------------------------------------------- SquishWindowReader

SquishWindowReader::SquishWindowReader(int fd, std::int64_t size, std::size_t window)
    : fd_(fd), size_(size) {
  buffer_.resize(window);
}

bool SquishWindowReader::Read(std::int64_t offset, std::byte* out, std::size_t count) {
  const auto length = static_cast<std::int64_t>(count);
  if (offset < 0 || length > static_cast<std::int64_t>(buffer_.size()) || offset + length > size_) {
    return false;
  }
  if (offset < start_ || offset + length > start_ + static_cast<std::int64_t>(fill_)) {
    // The window ends a little behind the part asked for: the next parts
    // asked for lie below it.
    const auto window = static_cast<std::int64_t>(buffer_.size());
    std::int64_t end = std::min(size_, offset + length + window / 16);
    std::int64_t start = std::max<std::int64_t>(0, end - window);
    if (offset < start) {
      start = offset;
      end = std::min(size_, start + window);
    }
    fill_ = 0;
    if (!ReadFully(fd_, buffer_.data(), end - start, start)) {
      return false;
    }
    start_ = start;
    fill_ = static_cast<std::size_t>(end - start);
  }
  std::memcpy(out, buffer_.data() + (offset - start_), count);
  return true;
}

// ---------------------------------------------------------------- SquishDeletion

SquishDeletion::SquishDeletion(int data, std::int64_t dataSize, int index, std::int32_t count,
                               const SquishBaseHeader& header)
    : data_(data),
      index_(index),
      count_(count),
      header_(header),
      dataReader_(data, dataSize, kDataWindow),
      indexReader_(index, std::int64_t{count} * kRecordSize, kIndexWindow) {}

bool SquishDeletion::IndexRecord(std::int32_t n, SquishIndexRecord& record) {
  std::array<std::byte, SquishIndexRecord::kSize> raw{};
  if (n < 1 || n > count_ || !indexReader_.Read((n - 1) * kRecordSize, raw.data(), raw.size())) {
    return false;
  }
  record.Decode(raw.data());
  return true;
}

bool SquishDeletion::FrameAt(std::uint32_t offset, SquishFrameHeader& frame) {
  std::array<std::byte, SquishFrameHeader::kSize> raw{};
  if (offset < kFirstFrame || !dataReader_.Read(offset, raw.data(), raw.size())) {
    return false;
  }
  frame.Decode(raw.data());
  return frame.id == kSquishFrameId;
}

bool SquishDeletion::Start() {
  if (header_.freeFrame == 0 || header_.lastFreeFrame == 0) {
    return header_.freeFrame == header_.lastFreeFrame;
  }
  SquishFrameHeader end;
  for (const std::uint32_t at : {header_.freeFrame, header_.lastFreeFrame}) {
    if (!FrameAt(at, end) || end.frameType != kSquishFreeFrame) {
      return false;
    }
  }
  return true;
}

bool SquishDeletion::Check(std::int32_t n) {
  if (n < 1 || n > count_ || (!removed_.empty() && n >= removed_.back().n)) {
    return false;
  }
  SquishIndexRecord prev;
  SquishIndexRecord next;
  checked_ = Removed{};
  checked_.n = n;
  if (!IndexRecord(n, checked_.record) || (n > 1 && !IndexRecord(n - 1, prev)) ||
      (n < count_ && !IndexRecord(n + 1, next))) {
    return false;
  }
  const std::uint32_t f = checked_.record.frameOffset;
  checkedPrev_ = n > 1 ? prev.frameOffset : 0;
  checkedNext_ = n < count_ ? next.frameOffset : 0;
  SquishFrameHeader& frame = checkedFrame_;
  if (!FrameAt(f, frame) || frame.frameType != kSquishMessageFrame ||
      frame.prevFrame != checkedPrev_ || frame.nextFrame != checkedNext_ || frame.prevFrame == f ||
      frame.nextFrame == f || (n == 1 && header_.beginFrame != f) ||
      (n == count_ && header_.lastFrame != f)) {
    return false;
  }
  SquishFrameHeader neighbour;
  if (n > 1 && (!FrameAt(checkedPrev_, neighbour) || neighbour.frameType != kSquishMessageFrame ||
                neighbour.nextFrame != f)) {
    return false;
  }
  // The frame behind a new run; inside a run it is planned and was checked.
  const bool opensRun = !inRun_ || n + 1 != runLow_;
  return !(opensRun && n < count_ &&
           (!FrameAt(checkedNext_, neighbour) || neighbour.frameType != kSquishMessageFrame ||
            neighbour.prevFrame != f));
}

void SquishDeletion::CloseRun() {
  if (!inRun_) {
    return;
  }
  if (runBefore_ != 0) {
    links_.push_back({runBefore_, runBefore_ + kNextAt, runAfter_});
  } else {
    header_.beginFrame = runAfter_;
  }
  if (runAfter_ != 0) {
    links_.push_back({runAfter_, runAfter_ + kPrevAt, runBefore_});
  } else {
    header_.lastFrame = runBefore_;
  }
  inRun_ = false;
}

void SquishDeletion::Plan(std::int32_t n) {
  // The message chain: runs of consecutive messages are unlinked as one.
  if (!inRun_ || n + 1 != runLow_) {
    CloseRun();
    inRun_ = true;
    runTop_ = n;
    runAfter_ = checkedNext_;
  }
  runLow_ = n;
  runBefore_ = checkedPrev_;

  // The free chain, as a single deletion links a frame into it: at its
  // head when the frame lies before the first free frame, else at its tail.
  Removed entry = checked_;
  const std::uint32_t f = entry.record.frameOffset;
  const auto self = static_cast<std::int64_t>(removed_.size());
  if (header_.freeFrame == 0) {
    header_.freeFrame = f;
    header_.lastFreeFrame = f;
    headEntry_ = self;
    tailEntry_ = self;
  } else if (f < header_.freeFrame) {
    if (headEntry_ >= 0) {
      removed_[static_cast<std::size_t>(headEntry_)].prev = f;
    } else {
      links_.push_back({header_.freeFrame, header_.freeFrame + kPrevAt, f});
    }
    entry.next = header_.freeFrame;
    header_.freeFrame = f;
    headEntry_ = self;
  } else {
    if (tailEntry_ >= 0) {
      removed_[static_cast<std::size_t>(tailEntry_)].next = f;
    } else {
      links_.push_back({header_.lastFreeFrame, header_.lastFreeFrame + kNextAt, f});
    }
    entry.prev = header_.lastFreeFrame;
    header_.lastFreeFrame = f;
    tailEntry_ = self;
  }
  removed_.push_back(entry);
  lowestFrame_ = checkedFrame_;
  --header_.numMsg;
  if (header_.highMsg > 0) {
    --header_.highMsg;
  }
}

bool SquishDeletion::FreesNoKeptFrame() {
  std::vector<std::uint32_t> freed;
  freed.reserve(removed_.size());
  for (const Removed& r : removed_) {
    freed.push_back(r.record.frameOffset);
  }
  std::sort(freed.begin(), freed.end());
  const auto isFreed = [&](std::uint32_t frame) {
    return std::binary_search(freed.begin(), freed.end(), frame);
  };
  if (std::adjacent_find(freed.begin(), freed.end()) != freed.end() ||
      std::any_of(links_.begin(), links_.end(),
                  [&](const LinkWrite& w) { return isFreed(w.frame); })) {
    return false;
  }
  std::vector<std::byte> in(static_cast<std::size_t>(kRecordsPerPass * kRecordSize));
  auto planned = removed_.rbegin();
  for (std::int64_t at = 0; at < count_; at += kRecordsPerPass) {
    const std::int64_t records = std::min<std::int64_t>(kRecordsPerPass, count_ - at);
    if (!ReadFully(index_, in.data(), records * kRecordSize, at * kRecordSize)) {
      return false;
    }
    for (std::int64_t i = 0; i < records; ++i) {
      if (planned != removed_.rend() && planned->n - 1 == at + i) {
        ++planned;
      } else if (isFreed(DecodeU32(in.data() + i * kRecordSize))) {
        return false;
      }
    }
  }
  return true;
}

std::int64_t SquishDeletion::RemovedBelow(std::int64_t r) const {
  // removed_ runs from the highest number down: those at or below r + 1
  // (position r and up are not below r) form its tail.
  const auto first = std::partition_point(removed_.begin(), removed_.end(),
                                          [&](const Removed& x) { return x.n - 1 >= r; });
  return removed_.end() - first;
}

bool SquishDeletion::WriteIndex() {
  CloseRun();
  if (removed_.empty()) {
    return true;
  }
  lowest_ = removed_.back();
  if (!FreesNoKeptFrame()) {
    restored_ = true;  // nothing was written
    return false;
  }
  const std::int64_t lowest = removed_.back().n - 1;  // 0-based
  std::vector<std::byte> in(static_cast<std::size_t>(kRecordsPerPass * kRecordSize));
  std::vector<std::byte> out(in.size());
  std::int64_t src = lowest;
  std::int64_t dst = lowest;
  // The next planned position at or above src, from the back of removed_.
  auto next = removed_.rbegin();
  while (src < count_) {
    const std::int64_t records = std::min<std::int64_t>(kRecordsPerPass, count_ - src);
    std::int64_t done = 0;
    if (!ReadFully(index_, in.data(), records * kRecordSize, src * kRecordSize)) {
      restored_ = RestoreIndex(dst * kRecordSize);
      return false;
    }
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < records; ++i) {
      if (next != removed_.rend() && next->n - 1 == src + i) {
        ++next;
        continue;
      }
      std::memcpy(out.data() + kept * kRecordSize, in.data() + i * kRecordSize, kRecordSize);
      ++kept;
    }
    if (!WriteFully(index_, out.data(), kept * kRecordSize, dst * kRecordSize, done)) {
      restored_ = RestoreIndex(dst * kRecordSize + done);
      return false;
    }
    dst += kept;
    src += records;
  }
  if (ftruncate(index_, static_cast<off_t>(dst * kRecordSize)) != 0) {
    restored_ = RestoreIndex(dst * kRecordSize);
    return false;
  }
  return true;
}

bool SquishDeletion::RestoreIndex(std::int64_t end) {
  // From the top down: the kept record that belongs at position r was
  // moved down to r - RemovedBelow(r), below r, where the pass wrote it
  // whole and the records put back so far (all above r) have not
  // overwritten it. Only the bytes the pass wrote are written back: those
  // behind them are as they were, and a write there may fail again.
  const std::int64_t lowest = removed_.back().n - 1;
  std::vector<std::byte> moved(static_cast<std::size_t>(kRecordsPerPass * kRecordSize));
  std::vector<std::byte> out(moved.size());
  const std::int64_t top = std::min<std::int64_t>((end + kRecordSize - 1) / kRecordSize, count_);
  for (std::int64_t hi = top; hi > lowest;) {
    const std::int64_t lo = std::max(lowest, hi - kRecordsPerPass);
    const std::int64_t removedBelowLo = RemovedBelow(lo);
    const std::int64_t removedIn = RemovedBelow(hi) - removedBelowLo;
    const std::int64_t keptIn = (hi - lo) - removedIn;
    // The kept records of [lo, hi) lie together from the new place of the
    // first of them.
    const std::int64_t from = lo - removedBelowLo;
    if (keptIn > 0 && !ReadFully(index_, moved.data(), keptIn * kRecordSize, from * kRecordSize)) {
      return false;
    }
    // The planned positions in [lo, hi), from the lowest up.
    auto planned = removed_.rbegin() + removedBelowLo;
    std::int64_t taken = 0;
    for (std::int64_t r = lo; r < hi; ++r) {
      std::byte* to = out.data() + (r - lo) * kRecordSize;
      if (planned != removed_.rend() && planned->n - 1 == r) {
        planned->record.Encode(to);
        ++planned;
      } else {
        std::memcpy(to, moved.data() + taken * kRecordSize, kRecordSize);
        ++taken;
      }
    }
    std::int64_t done = 0;
    const std::int64_t bytes = std::min(hi * kRecordSize, end) - lo * kRecordSize;
    if (!WriteFully(index_, out.data(), bytes, lo * kRecordSize, done)) {
      return false;
    }
    hi = lo;
  }
  return true;
}

bool SquishDeletion::WriteFrames() {
  std::sort(removed_.begin(), removed_.end(), [](const Removed& a, const Removed& b) {
    return a.record.frameOffset < b.record.frameOffset;
  });
  std::sort(links_.begin(), links_.end(),
            [](const LinkWrite& a, const LinkWrite& b) { return a.at < b.at; });
  PatchWriter writer(data_);
  auto link = links_.begin();
  const auto putLinksBelow = [&](std::uint64_t end) {
    for (; link != links_.end() && link->at < end; ++link) {
      writer.PutU32(link->at, link->value);
    }
  };
  for (const Removed& r : removed_) {
    const std::uint32_t f = r.record.frameOffset;
    putLinksBelow(std::uint64_t{f} + kNextAt);
    std::array<std::byte, 8> links{};
    EncodeU32(links.data(), r.next);
    EncodeU32(links.data() + 4, r.prev);
    writer.Put(std::int64_t{f} + kNextAt, links.data(), links.size());
    std::array<std::byte, 2> type{};
    LittleEndianWriter(type.data()).U16(kSquishFreeFrame);
    writer.Put(std::int64_t{f} + kTypeAt, type.data(), type.size());
  }
  putLinksBelow(UINT64_MAX);
  return writer.Flush();
}

SquishFrameHeader SquishDeletion::LowestFrame() const {
  SquishFrameHeader frame = lowestFrame_;
  frame.prevFrame = lowest_.prev;
  frame.nextFrame = lowest_.next;
  frame.frameType = kSquishFreeFrame;
  return frame;
}

}  // namespace quib
