// Deleting many messages of a Squish base as one change, for
// SquishBase::DeleteMsgs. The messages are planned one by one from the
// highest number down while the caller confirms them; nothing is written
// until the run ends. Then each structure is written once, in the order of
// a single deletion:
//
//   1. the index: one pass from the lowest deleted position moves the kept
//      12-byte records down over the deleted ones, then the file is cut;
//   2. the frames: each deleted frame marked free and linked into the free
//      chain, the kept frames around each run of deleted ones linked to each
//      other, written in file order a window at a time;
//   3. the base header (numMsg, highMsg, the ends of both chains), by the
//      caller.
//
// Why this order: a frame is marked free only once no index record names
// it, so a reader or another writer (which may reuse free frames) never
// finds a free frame behind a message number, and the frames of kept
// messages only ever have their chain links rewritten. A crash after step 1
// leaves deleted messages that a repair brings back (their frames are still
// message frames); no crash loses a kept message. A failed write in step 1
// is taken back: the pass is undone from the records it wrote, so the index
// is as it was and nothing is deleted. A failed write in steps 2 or 3 leaves
// the messages out of the index (they are deleted) and a base header that
// disagrees with the index, so that writers refuse the base until it is
// repaired.
//
// Memory: 24 bytes per deleted message and 12 per kept neighbour of a run of
// deleted ones; the files are read and written through windows of a few
// dozen kilobytes.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_DELETE_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_DELETE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/formats/squish/squish_records.h"

namespace quib {

// Reads parts of a file through a window of its bytes that ends a little
// behind the part asked for, so that a reader going from the end of the
// file down reads it in large pieces.
class SquishWindowReader {
 public:
  // fd (borrowed) holds size bytes; window bytes are read at a time.
  SquishWindowReader(int fd, std::int64_t size, std::size_t window);

  // Copies the count bytes at offset to out; false when they are not all
  // inside the file or cannot be read.
  bool Read(std::int64_t offset, std::byte* out, std::size_t count);

 private:
  int fd_;
  std::int64_t size_;
  std::vector<std::byte> buffer_;
  std::int64_t start_ = 0;  // file offset of buffer_[0]
  std::size_t fill_ = 0;    // bytes of buffer_ that hold the file
};

class SquishDeletion {
 public:
  // data and index (borrowed) are the descriptors of the base's files, of
  // dataSize bytes and count index records; header is the base header. All
  // as read under the base's writer lock, which is held while this lives;
  // nothing else writes to the files meanwhile.
  SquishDeletion(int data, std::int64_t dataSize, int index, std::int32_t count,
                 const SquishBaseHeader& header);

  // Checks the ends of the free chain: free frames wholly inside the data
  // file. False when they are damaged; nothing can be deleted then.
  bool Start();

  // Whether message n can go: n is below every message planned so far and
  // at most count; its index record names a message frame whose links
  // point at the frames of messages n - 1 and n + 1 (0 at the ends of the
  // chain, which the base header names), and those frames are message
  // frames that point back at it. False when anything is damaged.
  bool Check(std::int32_t n);
  // Makes room for the plans of up to messages messages at once.
  void Reserve(std::size_t messages) { removed_.reserve(messages); }
  // Plans the deletion of message n; Check(n) returned true just before.
  void Plan(std::int32_t n);
  [[nodiscard]] std::int32_t planned() const { return static_cast<std::int32_t>(removed_.size()); }

  // Step 1 of the order above, once, after the last Plan. False when a
  // frame would be freed twice, or one that a kept index record names would
  // be freed or relinked as a free frame (only an index that names one
  // frame twice does that: nothing is written then), or when a write
  // failed; restored() tells whether the index is as it was before.
  bool WriteIndex();
  [[nodiscard]] bool restored() const { return restored_; }
  // Step 2, after WriteIndex succeeded. False when a write failed.
  bool WriteFrames();

  // The base header with every planned deletion made.
  [[nodiscard]] const SquishBaseHeader& header() const { return header_; }
  // The index record and the final frame header of the lowest message
  // planned.
  [[nodiscard]] const SquishIndexRecord& lowestRecord() const { return lowest_.record; }
  [[nodiscard]] SquishFrameHeader LowestFrame() const;

 private:
  // One planned deletion: the message number, its index record and the
  // links its frame gets in the free chain.
  struct Removed {
    std::int32_t n = 0;
    SquishIndexRecord record;
    std::uint32_t prev = 0;
    std::uint32_t next = 0;
  };
  // A link field of a frame that stays: the frame, the offset of the field
  // and its new value.
  struct LinkWrite {
    std::uint32_t frame = 0;
    std::uint32_t at = 0;
    std::uint32_t value = 0;
  };

  bool IndexRecord(std::int32_t n, SquishIndexRecord& record);
  // The header of the frame at offset: a whole frame header with the frame
  // id inside the data file behind the base header.
  bool FrameAt(std::uint32_t offset, SquishFrameHeader& frame);
  // Links the two frames around the run of planned messages that ends at
  // runLow_ to each other (or moves the chain's ends).
  void CloseRun();
  // False when a deleted frame appears twice, among the kept frames whose
  // links change, or in a kept index record (the whole index is read).
  bool FreesNoKeptFrame();
  // Writes back the bytes of the index below end that the pass changed
  // (from the lowest planned position on): each deleted record from
  // removed_, each kept one from where the pass moved it. False when that
  // fails too.
  bool RestoreIndex(std::int64_t end);
  // How many planned positions lie below position r (0-based).
  [[nodiscard]] std::int64_t RemovedBelow(std::int64_t r) const;

  int data_;
  int index_;
  std::int32_t count_;
  SquishBaseHeader header_;
  SquishWindowReader dataReader_;
  SquishWindowReader indexReader_;

  // In the order planned: from the highest number down.
  std::vector<Removed> removed_;
  std::vector<LinkWrite> links_;
  // The message being checked: its record, its frame, and the records of
  // its neighbours (frame offset 0 when there is none).
  Removed checked_;
  SquishFrameHeader checkedFrame_;
  std::uint32_t checkedPrev_ = 0;
  std::uint32_t checkedNext_ = 0;
  // The run of consecutive planned messages that grows downwards: the
  // lowest number in it, the frame in front of it (that of message
  // runLow_ - 1) and the one behind it.
  bool inRun_ = false;
  std::int32_t runTop_ = 0;
  std::int32_t runLow_ = 0;
  std::uint32_t runBefore_ = 0;
  std::uint32_t runAfter_ = 0;
  // The ends of the free chain and, when the end is a frame planned here,
  // its entry in removed_ (-1: a frame that was free before).
  std::int64_t headEntry_ = -1;
  std::int64_t tailEntry_ = -1;
  // The lowest message planned, and its frame header as read.
  Removed lowest_;
  SquishFrameHeader lowestFrame_;
  bool restored_ = false;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_DELETE_H_
