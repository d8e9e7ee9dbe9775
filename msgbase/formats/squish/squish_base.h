// SquishBase: the message base over a Squish data file (.sqd) and index file
// (.sqi); the layout is in squish_records.h, the control information and
// text of a message frame in squish_text.h.
//
// The base is named by its path without extension. Message n is index record
// n; its frame holds the message. A new message's frame is appended at the
// end of the data file; a deleted message's frame stays where it is, marked
// free and linked into the free chain (this base never reuses it), and its
// index record is removed, so the numbers behind it move down by one.
//
// Spare index records: num msg counts the messages, and the index may hold
// spare records behind them (frame offset 0, umsgid and hash 0xFFFFFFFF),
// which other Squish software leaves when it deletes a message: it moves
// the later records down and writes a spare over the last one. Reading,
// writing and deleting count by num msg; a spare is no message and never a
// write in progress. An appended message's index record goes over the
// first spare (or behind the last record when there is none). Deleting
// here truncates the index to the records num msg counts afterwards
// instead of leaving a spare: a reader that counts by num msg sees the same
// either way, and one that takes the length of the index as the number of
// messages (as this library's readers once did, and as some tools still
// do) never meets a record that points at no frame. Writers refuse an index
// shorter than num msg, or one with anything but spares behind it.
//
// Living beside other Squish software: while WriteMsg, DeleteMsg, DeleteMsgs,
// a batch of appends (BeginBatch) or Create change the files, the base holds
// the fcntl() write lock on the first byte of the data file (writer_lock.h)
// and works from the files as they are under that lock, not from what it
// read before. A change that cannot get the lock within lockWaitMs, finds
// the base damaged, or is refused by the disk returns kStatusFailed; a new
// frame is written whole before any link, index record or base header field
// points at it, so such a failure leaves every earlier message readable.
//
// What waits for what:
//  - A base opened for writing with a sharing value that locks (quib's
//    kDenyAll) holds an exclusive flock() lock on both files from Open or
//    Create to Close; another of our writers waits for it up to
//    kWriteOpenWaitMs and then fails with openErrno EWOULDBLOCK (locked).
//  - A base opened read-only waits up to kReadLockWaitMs for a writer's
//    flock lock and lets its own shared lock go once the base header is
//    read: a reader never stops a writer. Instead each read compares the
//    base header and the sizes of both files before and after it reads a
//    message, drops what its buffers hold when they changed, and reads again
//    (a few tries) while a writer changes the files under it; a message
//    that never reads the same twice fails its read.
//  - Other Squish software takes only the fcntl() lock, and a change waits
//    for it up to lockWaitMs (kWriterLockWaitMs).
//  - Other Squish software writes a new message in steps and lets its lock
//    go between them: first an index record with frame offset 0 counted in
//    num msg, then the frame, then the record's frame offset. A change that
//    finds the last record so lets the lock go and looks again every few
//    milliseconds, within the same lockWaitMs; when the record is still not
//    filled in then, it fails as for a lock held elsewhere
//    (LockedElsewhere()).
//
// Creating: the data file, then the index file, are made with O_EXCL, so a
// base someone else made is never emptied or written over. A Create that
// finds a file there, or loses the race to make the data file, fails with
// openErrno EEXIST, and OpenOrCreate opens the other program's base
// instead, waiting for its lock. A Create that fails later removes the files
// that it made itself, and only those, while its lock still holds our other
// writers off; a writer that waited for that lock finds the name gone and
// starts its open again.
//
// Empty files: a data file of 0 bytes (with an empty index file or none)
// is a base whose creator stopped before it wrote the base header. A writer
// that opens it finishes it under its locks (makes the index when there is
// none, writes the header of an empty base); a reader opens it as a base
// without messages, and Check reports nothing for it. An index file with
// bytes beside an empty data file is refused as damage.
//
// Damage: every offset and length read from the files is checked before it
// is used. A message whose frame is damaged fails its own read; writers
// refuse a base whose header, index length, chains or frames do not agree
// rather than build on them.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_BASE_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_BASE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/squish/squish_records.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {

class SquishBase final : public MsgBase {
 public:
  // Not open; the headers zero, then ApplyHeaderDefaults. No file is opened.
  SquishBase();
  // Closes both files; nothing is written.
  ~SquishBase() override;

  // The data and index file of the base whose path without extension is
  // stem.
  static std::string DataPath(std::string_view stem);
  static std::string IndexPath(std::string_view stem);

  // toRecord true: names, subject and date text (each up to its first NUL),
  // the eight address words, attr (all 32 bits), the two dates (halves
  // exchanged), utcOffset, replyTo and replies from messageHeader; uniqueId
  // from indexRecord, the message's own unique number; timesRead 1 when the
  // read bit is set, else 0.
  // toRecord false: every field of messageHeader from the record: texts
  // NUL-padded (no NUL when they fill their field), attributes from attr
  // with the read bit set exactly when timesRead is not 0, umsgid from
  // uniqueId. record is borrowed for the call; null does nothing.
  void TransferHeader(MsgRecord* record, bool toRecord) override;

  // Opens path + ".sqd" and path + ".sqi" (regular files only) for reading
  // and writing (waiting up to kWriteOpenWaitMs for the flock lock of our
  // other writers), or for reading only (waiting up to kReadLockWaitMs for a
  // writer's lock, which is then let go) when readOnly is set, with the
  // sharing value shareMode, and reads the base header. count is numMsg, or
  // the number of index records when the index holds fewer. A data file of
  // 0 bytes is finished by a writer and read as an empty base by a reader
  // (see above). kStatusFailed with state kBaseFailed and no file open when
  // a file cannot be opened (openErrno then holds the errno value of that
  // open: EWOULDBLOCK when the lock could not be had), the index is missing
  // beside a data file with bytes, or the data file is shorter than the
  // base header; no header field is tested.
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;

  // Makes a new empty base: an index file of 0 bytes and a data file of just
  // the base header (length 256, highWater 1, nextUid 2, beginFrame 256,
  // lastFrame 0, endFrame 256, frameHeaderSize 28, zero elsewhere); count 0.
  // Both files are made with O_EXCL (an empty index file that is there
  // already is taken). Refuses (kStatusFailed, nothing touched) on a
  // read-only base, and with openErrno EEXIST while the data file, or an
  // index file with bytes, is there or appears before this Create can make
  // it. A create that fails later (state kBaseFailed) removes the files it
  // made and no other; openErrno then holds the errno value (EWOULDBLOCK
  // for a lock it could not have).
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // True when path + ".sqd" or path + ".sqi" is present in any form.
  [[nodiscard]] bool Exists(std::string_view path) const override;

  // Reply links (base_upkeep.h): Squish stores replyTo and replies 1 to 9
  // (the first nine of the message's replies) in the message header as
  // umsgids, taken from the index (held, 4 bytes a message, while the
  // headers are written one by one). Under the writer lock; kLocked when
  // another program holds it. Only those fields of the message headers are
  // written.
  LinkOutcome WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) override;
  // Whether another program holds the lock on the data file, or the last
  // change gave up waiting for another program's write in progress.
  bool LockedElsewhere() override;
  // The sizes and modification times of P.sqd and P.sqi.
  std::string ChangeMark() override;

  // Reads message n into record (borrowed): the header (TransferHeader), the
  // control information up to its first NUL (TakeControlLines; some writers
  // close it with a NUL, others count none in clen), then the text (the
  // shared text reader), the FLAGS conversion and the header completion.
  // uniqueId is the message's own number from its index record. Fails with the
  // record untouched when the base is not open, record is null, n is not
  // 1 to count, or the index record cannot be read or points outside the
  // data file; fails with lastOp kLastOpNone (the record otherwise
  // untouched) when the frame there is damaged: no frame id, lengths that do
  // not fit the frame or the file.
  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;

  // The origin ReadMsg gives for message n, from the frame's text alone;
  // fails as ReadMsg does. record only gets lastOp on a damaged frame.
  std::uint8_t ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) override;

  // Writes record (borrowed) as message n: an n that is 1 to count as the
  // files are under the lock replaces message n in place (its old frame is
  // freed; the number stays); any other n (AppendMsg gives 0) appends the
  // message as count + 1 of the files under the lock, behind what another
  // program appended since this base last looked (its index record over the
  // first spare record, when there is one). lastWritten then holds
  // the number the message got. The new frame is appended at the end of the
  // data file and linked between the frames of messages n - 1 and n + 1.
  // Unique numbers: an appended message gets nextUid in its index record,
  // nextUid grows by one and highWater becomes the record's uniqueId (the
  // umsgid of the message header); a replaced last message keeps its index
  // umsgid; another replaced message gets the previous message's umsgid + 1
  // (1 for message 1). kStatusFailed when the base is not open or read-only,
  // record is null, the lock cannot be had, the base is damaged where the
  // write would touch it (the files untouched in these cases), or the disk
  // refuses the new frame or its index record (the files then cut back to
  // what they were) or a later write.
  std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n) override;

  // Batches of appends (msgbase.h). Under the writer lock, taken once per
  // batch (the files reattached, the base header read and checked once),
  // each message's frame and index record are made in memory as WriteMsg
  // makes an appended one's, with the same unique numbers, the frames
  // chained one to the next, and the base header's counters and ends
  // changed at once. The batch is written in the order of one message's
  // write: every frame (one write behind everything the data file holds),
  // then every index record (one write, over the first spare records when
  // there are any), then the link from the frame of the message in front
  // of the batch, then the base header; so a write that stops part way
  // leaves the messages the base header counts whole, and what it does not
  // count for check --repair. A failed write takes the batch's bytes back.
  // A message whose frame would pass 32-bit offsets fails its AppendMsg
  // alone: the batch keeps what it holds.
  void BeginBatch() override;
  std::uint8_t EndBatch() override;
  std::uint8_t AppendMsg(MsgRecord* record) override;

  // Deletes message n: its index record is removed (the spare records
  // behind the counted ones with it), its frame unlinked from
  // the message chain, marked free and linked into the free chain (at the
  // head when it lies before the first free frame, else at the tail);
  // numMsg, highMsg and count drop by one. kStatusFailed, the files
  // untouched, when the base is not open or read-only, n is not 1 to count,
  // the lock cannot be had, or the frame, its neighbours or the free chain's
  // ends are damaged; kStatusFailed before any frame changes when the index
  // record cannot be removed; kStatusFailed when a later write fails.
  std::uint8_t DeleteMsg(std::int32_t n) override;

  // Deletes the messages numbers as one change (msgbase.h, squish_delete.h):
  // under the lock, held from before the first confirm to after the last
  // write, the files are taken as they are now and every number is checked
  // against count before anything else (kFailed, nothing changed, for one
  // that is not 1 to count; kLocked when another program holds the lock).
  // From the highest number down each message is checked (its frame, and
  // the frames it is linked to, must agree with the index: a damaged one
  // ends the run with kFailed, those before it deleted), then confirmed;
  // nothing is written meanwhile, so confirm reads the base as it was. Then
  // the index is closed up in one pass, the frames are freed and relinked,
  // and the base header is written once: the files as DeleteMsg one number
  // after another, from the highest down, leaves them. A failed index write
  // is taken back (kFailed, nothing deleted); a later failed write leaves
  // the messages deleted and the base for check --repair (kFailed).
  DeleteOutcome DeleteMsgs(const std::vector<std::int32_t>& numbers,
                           const std::function<bool(std::int32_t)>& confirm,
                           std::int32_t& deleted) override;

  // Clears the error status of both files.
  void ClearError() override;

  // Appends the facts of base_report.h: format "Squish", the data and index
  // file, messages (count), live (messages whose index record names a
  // message frame: a frame header with the frame id and type 0 wholly
  // inside the data file), deleted (the others), then from the base header:
  // num msg, high msg, high water, next uid, and free frames (the frames of
  // the free chain, walked as CheckSquishBase walks it).
  void Describe(BaseFacts& facts) override;

  // CheckSquishBase (squish_check.h) over the open files: its findings, in
  // its order, as problems. Always true.
  bool Check(BaseProblems& problems) override;

  // Puts the fixed values into the in-memory headers: base header length
  // 256 and frameHeaderSize 28, nextUid 2 and endFrame 256 when they are 0;
  // the frame template's id.
  virtual void ApplyHeaderDefaults();

  // The in-memory copy of the base header.
  SquishBaseHeader baseHeader;
  // The message header of the message last read or written.
  SquishMessageHeader messageHeader;
  // The frame header of the frame last read, written or freed.
  SquishFrameHeader frameHeader;
  // The index record of the message last read, written or deleted (the
  // lowest of those DeleteMsgs deleted).
  SquishIndexRecord indexRecord;
  // The index file; the data file is stream.
  std::unique_ptr<FileStream> indexStream;
  // How long WriteMsg, DeleteMsg, DeleteMsgs, WriteReplyLinks and Create
  // wait for another program's fcntl() lock on the base, or for its write in
  // progress (0: one try).
  std::int32_t lockWaitMs = kWriterLockWaitMs;

 private:
  enum class Opened : std::uint8_t {
    kOpen,    // both files open, the base header read
    kFailed,  // openErrno tells why when a file could not be opened or locked
    kGone,    // the data file lost its name while this open waited for it
  };
  // What a read compares before and after it reads a message: the bytes of
  // the base header and the sizes of both files.
  struct Observed {
    std::array<std::byte, SquishBaseHeader::kSize> header{};
    std::int64_t dataSize = -1;
    std::int64_t indexSize = -1;
    bool operator==(const Observed&) const = default;
  };
  enum class FrameRead : std::uint8_t {
    kOk,       // frameHeader, messageHeader and body_ hold the message
    kNoFrame,  // no index record, or it points outside the data file
    kRefused,  // the frame there is damaged
  };
  class Change;

  // One try of Open on the files data and index.
  Opened OpenFiles(const std::string& data, const std::string& index, std::uint16_t shareMode);
  // Finishes the base whose data file (open, locked and empty) a creation
  // left: the index at path index is made (or an empty one opened and
  // locked) and the base header is written under the writer lock. madeIndex
  // tells whether the index file was made here. False when a file cannot be
  // made, opened or locked (openErrno), or the index holds bytes; the data
  // file is then empty again.
  bool Complete(const std::string& index, std::uint16_t shareMode, bool& madeIndex);
  // Reads the base header's bytes and the files' sizes from the files as
  // they are on disk now; false when that fails.
  bool Observe(Observed& now) const;
  // Gives the open streams the buffer that readRuns asks for.
  void FitReadBuffers();
  void ReadRunsChanged() override { FitReadBuffers(); }
  // The reads from the files that both streams have made.
  [[nodiscard]] std::uint64_t FileReads() const;
  // True when the last message the index counts has a frame offset of 0:
  // the record that other Squish software puts in the index (and counts in
  // num msg) under its lock before it writes the message's frame without
  // it, and fills in when the frame is whole.
  bool WriteInProgress();
  // The data file, or null.
  [[nodiscard]] FileStream* DataFile() const;
  // Closes both files.
  void CloseFiles();
  // Closes both files and marks the base failed.
  std::uint8_t Fail();
  // count from numMsg and the length of the index.
  void Recount();
  // Reads index record n (1-based) into record; false when it is not there.
  bool ReadIndexRecord(std::int32_t n, SquishIndexRecord& record);
  // True when index record n names a message frame (Describe's live).
  bool NamesMessageFrame(std::int32_t n);
  // Reads index record n, its frame header and message header and the
  // frame's control information and text (into body_), each checked.
  FrameRead LoadFrame(std::int32_t n);
  // The start of ReadMsg and ReadOrigin: true when message n of the open
  // base is loaded (LoadFrame); a refused frame sets record's lastOp to
  // none.
  bool LoadForReading(MsgRecord* record, std::int32_t n);
  // The control information of the frame LoadFrame read, up to its first
  // NUL.
  [[nodiscard]] std::string_view ControlBytes() const;
  // The text of the frame LoadFrame read behind a kludge line of its own
  // (0x01 and a line end that pairs with no first byte of the text), in
  // place of the last two bytes in front of the text (the control
  // information is used up first). The shared text reader parses a text as
  // one that kludge lines come first in, as in a packet; a Squish text
  // starts with its body, and behind that kludge a text without a body
  // (one that starts with its tear or origin line) leaves no byte of its
  // first line as the body.
  std::string_view TextBehindKludge();
  // Parses TextBehindKludge into record (Reset by the caller) and drops the
  // kludge that stood in front of it.
  void ParseFrameText(MsgRecord& record);
  // The shared start of WriteMsg and DeleteMsg on an open writable base.
  [[nodiscard]] bool Writable() const;
  // Writes the base header at offset 0 of the data file.
  void WriteBaseHeader(const SquishBaseHeader& header);
  // Gives a message appended behind the last one the next unique number of
  // header (the base header the change will write), in entry and in the
  // message header, and moves header's counters on by one message.
  void NumberAppended(SquishBaseHeader& header, SquishIndexRecord& entry);

  // Two spare bytes, then the control information and text of the message
  // LoadFrame read.
  std::vector<char> body_;
  // The frame being written: frame header, message header, control
  // information and text.
  std::string frameOut_;
  WriterLock lock_;
  // What the last read found (Observe): while the files show the same, the
  // streams' buffers hold what is on disk.
  Observed seen_;
  // The files as the last read that found them steady saw them after
  // reading; none before the first and after a read that gave up.
  std::optional<Observed> lastSteady_;
  // When lastSteady_ was last found so by a look at the files.
  std::chrono::steady_clock::time_point steadyAt_;
  // Whether the last change gave up because another program's write was
  // still in progress (LockedElsewhere).
  bool writeInProgress_ = false;

  // The batch of appends: open from BeginBatch to EndBatch; hold while
  // the writer lock is held for the messages in memory.
  struct Batch {
    bool open = false;
    std::unique_ptr<Change> hold;
    // The data file's size, the base header and count when the lock was
    // taken; the index records go from (count) * 12 on.
    std::int64_t dataSize = 0;
    SquishBaseHeader baseHeader;
    std::int32_t count = 0;
    // The frame of message count when the lock was taken (0 for none),
    // whose next link is the batch's first frame.
    std::uint32_t before = 0;
    SquishFrameHeader beforeFrame;
    // The last frame held: its place in frames and its header.
    std::size_t lastAt = 0;
    SquishFrameHeader lastFrame;
    std::chrono::steady_clock::time_point since;
    std::string frames;
    std::string index;
    std::int32_t messages = 0;
  };
  // Takes the writer lock and the base as it is under it for a new batch;
  // false when either fails or the frame of the last message is damaged.
  bool HoldBatch();
  // Writes what the batch holds and lets the lock go; kStatusOk when
  // nothing was held. When the write fails, batchLost becomes the number of
  // messages held less pending, those whose AppendMsg has not returned yet.
  std::uint8_t WriteBatch(std::int32_t pending = 0);
  Batch batch_;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_BASE_H_
