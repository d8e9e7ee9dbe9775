// JamBase: the message base over a JAM base.
//
// A JAM base is a set of files that share one path stem P: P.jhr (headers),
// P.jdt (texts), P.jdx (index) and P.jlr (last-read pointers, never opened
// here). A file whose name has the extension in capitals (P.JHR, from DOS)
// is used when only that name exists. All integers are little-endian; all
// dates are seconds since 1970-01-01 00:00:00. The records are in
// jam_records.h.
//
// P.jhr: one JamBaseHeader, then the message headers, each a JamMessageHeader
// directly followed by its subfields. New headers are appended; here a
// header is never moved, shortened or removed.
//
//   JamBaseHeader (1024 bytes)
//   offset  width  field         use here
//   ------  -----  ------------  --------------------------------------------
//        0      4  signature     "JAM" and a zero byte; written, never tested
//        4      4  dateCreated   the time of creation
//        8      4  modCounter    +1 with every change: each message
//                                written, each deletion (DeleteMsg, or one
//                                DeleteMsgs run), each WriteReplyLinks that
//                                changed a header, each pack and repair
//       12      4  activeMsgs    messages not deleted
//       16      4  passwordCrc   0xFFFFFFFF; never tested
//       20      4  baseMsgNum    1; message numbers do not depend on it
//       24   1000  reserved      zero
//
//   JamMessageHeader (76 bytes)
//        0      4  signature     "JAM" and a zero byte
//        4      2  revision      1
//        6      2  reservedWord  0
//        8      4  subfieldLen   bytes of subfields behind the header
//       12      4  timesRead     record timesRead (16 bits)
//       16      4  msgIdCrc      JamCrc of msgId; written, never read
//       20      4  replyCrc      JamCrc of replyId; written, never read
//       24      4  replyTo       record replyTo
//       28      4  reply1st      record replies[0]
//       32      4  replyNext     not taken from the record
//       36      4  dateWritten   record dateWritten and dateText
//       40      4  dateReceived  not taken from the record
//       44      4  dateProcessed record dateArrived
//       48      4  msgNum        the message's position; never read
//       52      4  attribute     attribute bits (jam_records.h); 0x80000000
//                                marks a deleted message
//       56      4  attribute2    not taken from the record
//       60      4  txtOffset     offset of the text in P.jdt
//       64      4  txtLen        length of the text
//       68      4  passwordCrc   not taken from the record
//       72      4  cost          record cost (16 bits)
//
//   Subfield: loId (2), hiId (2), dataLen (4), then dataLen bytes of data;
//   subfields follow one another without gaps (jam_subfields.h).
//
// Headers are found through the index. Other programs rewrite a header in
// place, with their own subfield set, which may be shorter than the old
// one: the bytes between its end and the next header then belong to no
// header. They are no damage; pack and repair drop them.
//
// P.jdt: the message texts back to back, each txtLen bytes at txtOffset, no
// separators. Lines that this library writes end with CR alone.
//
// P.jdx: one JamIndexRecord per message position n = 1, 2, ... at offset
// (n - 1) * 8:
//        0      4  toCrc         JamCrc of the receiver name
//        4      4  hdrOffset     offset of the message's header in P.jhr
// A deleted position holds 0xFFFFFFFF in both. The number of positions (the
// file size divided by 8) is count; message numbers are positions.
//
// Sharing a base: what waits for what.
//  - Our writers among themselves: a base opened for writing takes an
//    exclusive flock() lock on its three files (share kDenyAll or
//    kDenyWrite) and holds it while it is open. Another of our writers waits
//    for it at open, up to kWriteOpenWaitMs, then fails with openErrno
//    EWOULDBLOCK. A writer that got the lock after a wait and finds a file
//    removed or replaced meanwhile opens the files anew.
//  - Our readers: a read-only base takes a shared flock() lock only to wait
//    out one of our writers at open (up to kReadLockWaitMs) and lets it go
//    right after the open, so a reader never stops a writer. It holds no
//    lock while it reads; instead it checks what it read: the modCounter in
//    P.jhr and the sizes of the three files are compared before and after
//    each message is read, and a message read while they changed is read
//    again (a few times, with short pauses); a base that changed since the
//    last read is taken afresh (count included) first.
//  - Other programs (husky/smapi and the like) and ours: programs that
//    change a JAM base hold the fcntl() write lock on the first byte of
//    P.jhr while they change it (writer_lock.h). Create, WriteMsg,
//    DeleteMsg, DeleteMsgs, WriteReplyLinks and each batch of appends
//    (BeginBatch) take it, ask again for up to
//    lockWaitMs (kWriterLockWaitMs) while another process holds it, and
//    change nothing when it cannot be had. Under the lock they see the files
//    as they are now, not as they were when the base was opened: the base
//    header, count and the file sizes are read afresh, so that what another
//    program wrote meanwhile is kept; a new message's position (WriteMsg
//    with n below 1, AppendMsg) is decided there.
//
// Creating a base: each file is made with O_EXCL, so no file that another
// program made is ever opened as new, let alone emptied. Three empty files
// are a base being created, or one whose creation stopped before its base
// header was written (its creator died or failed): they hold no messages.
// Open takes them for an empty base (count 0, nothing written); Exists does
// not count empty files as a base, so a writer allowed to create makes the
// missing ones and takes over the rest; the first message written, under
// the writer lock, writes the base header first. A writer that loses a
// creation race (the files are no longer empty under the lock) fails Create
// with openErrno EEXIST, and OpenOrCreate opens the winner's base instead.
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_BASE_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_BASE_H_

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

#include "msgbase/formats/jam/jam_records.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/writer_lock.h"

namespace quib {

// A text longer than this is taken for damage: its message does not read.
inline constexpr std::uint32_t kJamMaxTextLen = 64U * 1024U * 1024U;

class JamBase final : public MsgBase {
 public:
  // No file is opened. The base header gets the signature, passwordCrc
  // 0xFFFFFFFF, dateCreated now, modCounter 1 and baseMsgNum 1; the working
  // header the signature, revision 1 and passwordCrc 0xFFFFFFFF; everything
  // else is zero.
  JamBase();
  // Closes the three files; the base header is not written back.
  ~JamBase() override;

  // The file of the base whose path without extension is stem, with the
  // extension ext (".jhr", ".jdt" or ".jdx", lower case): stem + ext, unless
  // only the name with the extension in capitals exists, as in a base
  // carried over from DOS.
  static std::string FilePath(std::string_view stem, std::string_view ext);

  // toRecord true fills record (borrowed) from workingHeader: dateText and
  // dateWritten from dateWritten, dateArrived from dateProcessed (0 stays 0),
  // replyTo, cost, replies[0], timesRead, attr from the attribute bits, and
  // the FLAGS words of the bits without a record bit appended to flagsText.
  // toRecord false fills the fields of workingHeader that come from a record
  // (the header layout in this file names those that do not): dateWritten
  // from record dateWritten, or from dateText when that is 0; dateProcessed
  // from dateArrived (0 stays 0); the CRCs; the attribute bits with the echo
  // bit when area is set and the netmail bit otherwise. Null does nothing.
  void TransferHeader(MsgRecord* record, bool toRecord) override;

  // Opens P.jdx, P.jdt and P.jhr (path is P) for reading and writing,
  // waiting up to kWriteOpenWaitMs for another writer's flock lock, or for
  // reading only when readOnly is set, waiting up to kReadLockWaitMs and
  // letting the shared lock go once the files are open; then reads the base
  // header; count is the number of index positions. Three empty files open
  // as an empty base. Fails with state kBaseFailed and no file open when a
  // file cannot be opened (openErrno then holds the errno value of that
  // open: EWOULDBLOCK when the lock was not had in time) or P.jhr is
  // shorter than a base header while another file is not empty. Nothing is
  // written.
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;

  // Makes a new empty base at P: the files that are missing are created
  // (O_EXCL), all three are opened as Open opens them for writing, and under
  // the writer lock, when all three are still empty, P.jhr gets a fresh
  // base header (dateCreated now, modCounter 1, activeMsgs 0). Refuses,
  // touching no file, on a read-only base. Fails with openErrno EEXIST,
  // touching no file, while any of the three files exists and is not an
  // empty regular file, and when another program wrote into the files
  // before this one held the writer lock: that program made the base.
  // Fails with openErrno EWOULDBLOCK when a lock cannot be had in time
  // (the files are left to whoever holds them), and with the errno value
  // when a file can be neither made nor opened or the base header cannot be
  // written. A creation that fails so removes the files that it made itself
  // and no other, while it still holds the locks. Existing files are never
  // emptied.
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // True when any of P.jhr, P.jdt and P.jdx (under either name) is present
  // and is not an empty regular file: empty files alone are a base whose
  // creation has not finished, which a writer may take over.
  [[nodiscard]] bool Exists(std::string_view path) const override;

  // Reply links (base_upkeep.h): JAM stores replyTo, reply1st and
  // replyNext as message numbers counted from baseMsgNum. Under the writer
  // lock; kLocked when another program holds it. Only those fields of live
  // message headers are written; when any header changed, modCounter goes
  // up by one (also when a later write failed).
  LinkOutcome WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) override;
  // Whether another program holds the lock on P.jhr.
  bool LockedElsewhere() override;
  // The modCounter of P.jhr and the sizes of the three files.
  std::string ChangeMark() override;

  // True when the base is open, 1 <= n <= count, and index position n
  // points at a whole message header inside P.jhr behind the base header
  // (a deleted position does not). Reads the index record into indexRecord
  // when n is in range; leaves no stream in an error state.
  bool IsValidIndex(std::int32_t n) override;

  // Reads message n into record (borrowed): the header, the text, then the
  // subfields, then the FLAGS conversion and the header completion. Fails,
  // leaving record untouched, when the base is not open, record is null, n
  // is no valid index, or the text is longer than kJamMaxTextLen; fails with
  // record->lastOp kLastOpNone when both the signature and the revision of
  // the header are wrong. A text or subfield area that runs past the end of
  // its file is read as far as the file goes; a subfield cut short by the
  // end of the area is dropped, and one whose length has its top bit set
  // ends the subfields. hadMsgId is true only when the text or a MSGID
  // subfield carried the MSGID (not when the origin address made it up),
  // hadIntl only for a netmail message (attribute bit 0x02000000).
  // The read is made again when the base changed while it ran (see
  // "Sharing a base"); after a read made again, a failure may leave in
  // record what an earlier try read.
  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;

  // The origin that ReadMsg gives for message n, from the text alone: no
  // subfield is looked at. What record holds afterwards is unspecified.
  // Made again like ReadMsg when the base changed under it.
  std::uint8_t ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) override;

  // Writes record (borrowed) as message n: a new position when n is beyond
  // the index or below 1 (the message gets the next free position as the
  // files are under the writer lock; lastWritten holds it afterwards; this
  // is AppendMsg), else it replaces the message at n (marked deleted, its header and text left in
  // place). Appends the text, then the header with its subfields, then
  // writes the index record, marks the replaced header, and writes the base
  // header with modCounter + 1 and activeMsgs + 1 unless a live message was
  // replaced. Under the writer lock. Fails when the base is not open or is
  // read-only, record is null, its text is longer than kJamMaxTextLen, the
  // lock cannot be had or a write fails; the files then hold no part of the
  // new message unless its index record was written. The header of a
  // message that replaces a live one keeps that one's replyNext,
  // dateReceived, attribute2 and passwordCrc; any other starts with 0, 0, 0
  // and 0xFFFFFFFF. Into three empty files (a creation that did not
  // finish) a fresh base header is written first.
  std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n) override;

  // Batches of appends (msgbase.h). Under the writer lock, taken once per
  // batch, the base header, count and the file sizes are read once; each
  // message's text, header with subfields and index record are made in
  // memory as WriteMsg makes them, and its position, modCounter + 1 and
  // activeMsgs + 1 are counted at once. The batch is written in the order
  // of one message's write: every text (one write to P.jdt), then every
  // header with its subfields (one write to P.jhr), then every index
  // record (one write to P.jdx), then the base header; so a write that
  // stops part way leaves no index record pointing at a header or text
  // that is not whole, and a failed write takes the batch's bytes back. A
  // message that WriteMsg would refuse (a text too long, a file past 32-bit
  // offsets) fails its AppendMsg alone: the batch keeps what it holds.
  void BeginBatch() override;
  std::uint8_t EndBatch() override;
  std::uint8_t AppendMsg(MsgRecord* record) override;

  // Marks message n deleted: its header gets attribute bit 0x80000000 and a
  // text offset and length of 0, its index record 0xFFFFFFFF twice, and
  // activeMsgs goes down by one (not below 0) and modCounter up by one, as
  // DeleteMsgs does for a run of one message: the same bytes result. count
  // stays.
  // Under the writer lock. Fails, changing nothing, when the base is not
  // open or is read-only, n is no valid index, its header is not recognised
  // as one, or the lock cannot be had; fails when a write fails.
  std::uint8_t DeleteMsg(std::int32_t n) override;

  // Deletes the messages numbers as one change (msgbase.h): under the
  // writer lock, held from before the first confirm to after the base
  // header is written, the files are taken as they are now and every number
  // is checked before anything is written (kFailed, nothing changed, for a
  // number that IsValidIndex refuses; kLocked when another program holds
  // the lock). From the highest number down each message's header is read
  // (one that is not recognised ends the run with kFailed), the message is
  // confirmed, and its header and index record are marked as DeleteMsg
  // marks them; a write that fails takes that message's marks back and ends
  // the run with kFailed. At the end activeMsgs goes down by the number
  // deleted and modCounter up by one (other programs watch it to see that
  // the base changed), in one write of the base header; nothing when no
  // message went.
  DeleteOutcome DeleteMsgs(const std::vector<std::int32_t>& numbers,
                           const std::function<bool(std::int32_t)>& confirm,
                           std::int32_t& deleted) override;

  // Clears the error status of the three files.
  void ClearError() override;

  // Appends the facts of base_report.h: format "JAM", the files P.jhr, P.jdt
  // and P.jdx, messages (index positions), live (positions whose header
  // ReadMsg takes and that is not deleted), deleted, then from the base
  // header: created, mod counter, active messages, base message number.
  void Describe(BaseFacts& facts) override;

  // Walks the message headers of P.jhr from behind the base header, each
  // header's subfields and text range, then the index records. A header is
  // found where an index entry names it or where its signature starts;
  // bytes behind a header that neither leads to (what another program
  // leaves when it rewrites a header in place with fewer subfields) belong
  // to no header and are passed over without a word. Appends in
  // this order (locations: "base header", "message N (offset X)" for a
  // header that index position N names, else "header at offset X", "index
  // entry N"):
  //   base header   a signature other than "JAM"; activeMsgs other than
  //                 the number of live positions (as Describe counts them)
  //   a header      a signature other than "JAM" where an index entry
  //                 points (the walk goes on at the header its subfieldLen
  //                 leads to when one starts there, else at the next named
  //                 offset or signature); the file ending inside it;
  //                 a subfield area running past the end of P.jhr (the
  //                 walk stops); a subfield running past the end of its
  //                 area; the text range of a header not marked deleted
  //                 running past the end of P.jdt; a live header that no
  //                 index position names
  //   index entry   a record cut short by the end of P.jdx; an offset into
  //                 the base header, past the end of P.jhr, or where no
  //                 header starts; a header that an earlier position names
  //                 too
  // Always true.
  bool Check(BaseProblems& problems) override;

  // The header of the last message read, deleted or written.
  JamMessageHeader workingHeader;
  // The base header as last read or written.
  JamBaseHeader baseHeader;
  // The index record last read or written.
  JamIndexRecord indexRecord;
  // The head of the last subfield read.
  JamSubfieldHead subfieldHead;
  // P.jhr and P.jdx; P.jdt is stream.
  std::unique_ptr<FileStream> headerFile;
  std::unique_ptr<FileStream> indexFile;
  // How long Create, WriteMsg and DeleteMsg wait for the writer lock.
  std::int32_t lockWaitMs = kWriterLockWaitMs;

 private:
  // P.jdt, which stream holds while the base is open.
  [[nodiscard]] FileStream* TextFile() const;
  // The number of positions whose header ReadMsg takes (a whole, recognised
  // header that IsValidIndex accepts) and that is not marked deleted.
  std::int32_t CountLive();
  // Closes the three files.
  void CloseFiles();
  // Opens the three files of path with mode; false (none open) when one
  // cannot be opened.
  bool OpenFiles(std::string_view path, std::uint16_t mode);
  // Takes the three files, the base header and count as they are now (under
  // the writer lock when the base is about to change). Three empty files
  // are an empty base: count 0 and a fresh base header, nothing written.
  // False when the files cannot be read or P.jhr holds less than a base
  // header while another file is not empty.
  bool Reload();
  // True when P.jhr, P.jdt and P.jdx are all empty, as the streams know
  // them.
  [[nodiscard]] bool AllEmpty() const;
  // Writes a fresh base header into an empty P.jhr; count becomes 0. When
  // the write fails P.jhr is cut back to empty, openErrno holds the errno
  // value and false is returned.
  bool StartBase();
  // One try of Create: kAgain when the files went away (removed by a
  // creation that failed) while it waited for their locks.
  enum class CreateStep : std::uint8_t { kDone, kFailed, kAgain };
  CreateStep CreateOnce(std::string_view path);

  // What a reader compares before and after it reads a message: the
  // modCounter in P.jhr (0 when it cannot be read) and the sizes of P.jhr,
  // P.jdt and P.jdx (-1 for one that cannot be examined), taken from the
  // files themselves, not the streams.
  struct Observed {
    std::uint32_t modCounter = 0;
    std::array<std::int64_t, 3> sizes{};
    bool operator==(const Observed&) const = default;
  };
  [[nodiscard]] Observed Observe() const;
  // Runs read (a read of one message) until the base is the same after it
  // as before it, at most kReadTries times with a short pause between;
  // when the base differs from what the streams hold, Reload comes first.
  // Returns the status of the last run. With readRuns, a read whose bytes
  // all came from the streams' buffers, filled while the base last showed
  // the same within kReadRunFreshMs, is steady without a look at the files.
  template <typename Read>
  std::uint8_t ReadSteady(const Read& read);
  // Gives the open streams the buffer that readRuns asks for.
  void FitReadBuffers();
  void ReadRunsChanged() override { FitReadBuffers(); }
  // The reads from the files that the three streams have made.
  [[nodiscard]] std::uint64_t FileReads() const;
  // One read of message n, as ReadMsg describes it.
  std::uint8_t ReadOnce(MsgRecord* record, std::int32_t n);
  // One read of message n's origin, as ReadOrigin describes it.
  std::uint8_t ReadOriginOnce(std::int32_t n, String255& origin);
  // One change of the files: holds the writer lock for as long as it lives
  // and takes the base as it is under it (Reload). ok() when both worked;
  // lockRefused() when the lock could not be had.
  class Change {
   public:
    explicit Change(JamBase& base) : lock_(base.headerFile->fd(), base.lockWaitMs) {
      if (!lock_.held()) {
        lockRefused_ = true;
      } else if (base.Reload()) {
        ok_ = true;
      } else {
        base.ClearError();
      }
    }
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool lockRefused() const { return lockRefused_; }

   private:
    WriterLock lock_;
    bool ok_ = false;
    bool lockRefused_ = false;
  };
  // Writes baseHeader at offset 0 of P.jhr.
  void WriteBaseHeader();
  // Writes baseHeader with modCounter raised by one and flushes P.jhr;
  // false when the write fails.
  bool RaiseModCounter();
  // Reads the header at hdrOffset into workingHeader; false when it is not
  // wholly inside P.jhr behind the base header.
  bool ReadHeaderAt(std::uint32_t hdrOffset);
  // Write and flush one record; false when the file reports an error.
  bool WriteHeaderAt(std::uint32_t hdrOffset, const JamMessageHeader& header);
  bool WriteIndexAt(std::int32_t n, const JamIndexRecord& record);
  // Marks message n deleted: its header (live, as original) gets the
  // deleted bit and no text, its index record none. When a write fails
  // both are put back and false returned. Taken by value: the caller may
  // pass indexRecord and workingHeader, which this changes.
  bool MarkDeleted(std::int32_t n, JamIndexRecord live, JamMessageHeader original);
  // Handles the subfieldLen bytes of subfields behind the header at
  // hdrOffset (as far as P.jhr goes) into record; true when a MSGID
  // subfield with data was among them.
  bool ReadSubfields(std::uint32_t hdrOffset, MsgRecord& record);
  // Reads the text of workingHeader (as far as P.jdt goes) into buffer,
  // behind two line-end bytes that are not part of it.
  bool ReadTextBytes(std::string& buffer);
  // ReadText's work on a text read by ReadTextBytes: the body, kludge and
  // control lines into record (Reset before), as readFields asks.
  void ParseBody(MsgRecord& record, std::string_view textWithLead) const;

  // Where WriteMsg puts a message, decided under the lock.
  struct Placement {
    std::int32_t position = 0;
    bool newPosition = false;
    // A live message at position, whose header is replaced.
    bool replacesLive = false;
    JamMessageHeader replaced;
    JamIndexRecord oldIndex{kJamNoOffset, kJamNoOffset};
    // The file sizes before the write.
    std::int64_t textSize = 0;
    std::int64_t headerSize = 0;
    std::int64_t indexSize = 0;
  };
  // The position of message n (a new one when n is beyond count or below
  // 1) and what is there now.
  Placement PlaceMessage(std::int32_t n);
  // Appends textBuffer_, then workingHeader with subfieldBuffer_, then
  // writes indexRecord at the position; false, with the files as they
  // were, when a write fails.
  bool AppendMessage(const Placement& p);
  // Marks the replaced header deleted and writes the base header with its
  // counters raised; false when a write fails.
  bool FinishWrite(const Placement& p);

  // Fills workingHeader (from start) from record as a write does, and
  // appends the message's text bytes to text and its encoded subfields to
  // subfields.
  void TakeRecord(MsgRecord& record, const JamMessageHeader& start, std::string& text,
                  std::string& subfields);

  // The batch of appends: open from BeginBatch to EndBatch; hold while
  // the writer lock is held for the messages in memory.
  struct Batch {
    bool open = false;
    std::optional<Change> hold;
    // The file sizes, base header and count when the lock was taken.
    std::int64_t textSize = 0;
    std::int64_t headerSize = 0;
    std::int64_t indexSize = 0;
    std::int32_t firstPosition = 0;
    JamBaseHeader baseHeader;
    std::int32_t count = 0;
    std::chrono::steady_clock::time_point since;
    // What the batch appends to P.jdt, P.jhr and P.jdx.
    std::string text;
    std::string headers;
    std::string index;
    std::int32_t messages = 0;
  };
  // Takes the writer lock and the base as it is under it for a new batch;
  // false when either fails.
  bool HoldBatch();
  // Writes what the batch holds and lets the lock go; kStatusOk when
  // nothing was held. When the write fails, batchLost becomes the number of
  // messages held less pending, those whose AppendMsg has not returned yet.
  std::uint8_t WriteBatch(std::int32_t pending = 0);
  // Takes the batch's bytes back out of the files after a failed write.
  void UndoBatch();

  // The base as the streams last took it (Reload).
  Observed seen_;
  // The base as the last read that found it steady saw it after reading;
  // none before the first and after a read that gave up.
  std::optional<Observed> lastSteady_;
  // When lastSteady_ was last found so by a look at the files.
  std::chrono::steady_clock::time_point steadyAt_;
  // Scratch buffers kept between messages.
  std::vector<std::byte> subfieldWindow_;
  std::string textBuffer_;
  std::string subfieldBuffer_;
  Batch batch_;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_BASE_H_
