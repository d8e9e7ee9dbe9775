// MsgBase: the one interface over every FidoNet storage format.
//
// A base is opened or created from a path, its messages are numbered 1 to
// count, and a message is read into, written from or deleted through a
// MsgRecord. The formats derive from MsgBase (JAM, Squish) or from
// TextMsgBase (packets, message directories), whose stored text is the plain
// FidoNet message text.
//
// A base is named as base_name.h says: "jam:/path/area", a path whose
// extension, directory or content tells the format, or the library's
// identifier, whose first character is the format's type letter (either
// case) or symbol, the rest the path:
//
//   letter  symbol  format              path after NormaliseId
//   P       -       packet              the packet file path
//   F       #       message directory   the directory + "/*.msg"
//   S       $       Squish              the base path without extension
//   J       !       JAM                 the base path without extension
//
// The formats themselves are listed in base_format.h.
//
// Status results are one byte: kStatusOk (0) or kStatusFailed (1). Nothing is
// thrown; calling a packet-level operation on a format that lacks it ends the
// program with run-time error 211.
#ifndef KIP_MSGBASE_MSGBASE_H_
#define KIP_MSGBASE_MSGBASE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_name.h"
#include "msgbase/base_report.h"
#include "msgbase/base_upkeep.h"
#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace quib {

// Status byte of Open, Create, ReadMsg, WriteMsg and DeleteMsg.
inline constexpr std::uint8_t kStatusOk = 0;
inline constexpr std::uint8_t kStatusFailed = 1;

// Values of MsgBase::state.
inline constexpr std::uint8_t kBaseOpen = 0;
inline constexpr std::uint8_t kBaseClosed = 1;  // after construction, while Open/Create run
inline constexpr std::uint8_t kBaseFailed = 2;  // a format gave up on the data it found

// How OpenBase opens a base.
enum class BaseAccess : std::uint8_t {
  // Open an existing base for reading and writing; create the base only
  // when none of its files exist.
  kReadWrite,
  // Open an existing base for reading only: its files are opened read-only,
  // nothing is ever created, and writing, deleting or packing fails.
  kReadOnly,
  // Open an existing base for reading and writing; never create anything.
  kReadWriteExisting,
};

// Why OpenBase gave no base.
enum class OpenFailure : std::uint8_t {
  kNone,           // a base was opened
  kUnknownFormat,  // the identifier is empty or names no format of this build
  kMissing,        // no file of the base exists and none was to be created
  kLocked,         // another program holds a lock on a file of the base
  kDamaged,        // the base is there but is not of its format, or is damaged
  kUnreadable,     // a file of the base is there but cannot be opened
  kNotCreated,     // the base did not exist and could not be created
};

// The bounds of one batch of appends (MsgBase::BeginBatch): messages, bytes
// of the files, and how long the writer lock is held for it.
inline constexpr std::int32_t kBatchMessages = 1000;
inline constexpr std::int64_t kBatchBytes = 4 * 1024 * 1024;
inline constexpr std::int32_t kBatchHoldMs = 200;

// How long a read-only open waits for a writer's lock on a file of the base
// to go away before it gives up.
inline constexpr std::int32_t kReadLockWaitMs = 3000;
// How old, at most, the look at the base's files behind a message read in
// blocks (MsgBase::SetReadRuns) may be.
inline constexpr std::int32_t kReadRunFreshMs = 200;
// The block that a format reads its files in while MsgBase::readRuns() is on.
inline constexpr std::int32_t kReadRunBlock = 128 * 1024;
// How long a base opened for writing waits for the lock of another of our
// programs (a writer, or a reader in the middle of a read) on a file of the
// base before it gives up.
inline constexpr std::int32_t kWriteOpenWaitMs = 10000;

class MsgBase {
 public:
  // name and stream absent, count 0, state kBaseClosed, shareMode
  // kNoShareMode.
  MsgBase();
  // Frees name and stream; count becomes 0 and state kBaseClosed.
  virtual ~MsgBase();
  MsgBase(const MsgBase&) = delete;
  MsgBase& operator=(const MsgBase&) = delete;

  // Packet-level header data: the packet's origin and destination address as
  // text (zone:net/node[.point]) and its password. Only packets have them;
  // here they end the program with run-time error 211.
  virtual String255 GetOrigAddr();
  virtual String255 GetDestAddr();
  virtual String255 GetPassword();
  virtual void SetOrigAddr(std::string_view text);
  virtual void SetDestAddr(std::string_view text);
  virtual void SetPassword(std::string_view text);
  // Writes the header data as it is in memory (an earlier Open and the
  // setters above) into the file of the open base, which keeps its date,
  // its messages and its other header fields: kStatusFailed when the base
  // is not open for writing or the write fails. Here it ends the program
  // with run-time error 211.
  virtual std::uint8_t WriteHeaderData();

  // Copies between the format's current native message header and record
  // (borrowed for the call): toRecord true fills the record, false fills the
  // native header. Here it does nothing.
  virtual void TransferHeader(MsgRecord* record, bool toRecord);

  // The common preparation of every format's Open and Create: makes sure the
  // directory of path exists (creating missing levels, but never for a
  // read-only base or one that mayCreate forbids); when it can be neither found nor created returns
  // kStatusFailed and records nothing.
  // Otherwise records name := path, state := kBaseClosed, shareMode, count
  // := 0, and returns kStatusFailed: the format's override continues from
  // here and opens its files with shareMode added to the open mode.
  virtual std::uint8_t Open(std::string_view path, std::uint16_t shareMode);
  virtual std::uint8_t Create(std::string_view path, std::uint16_t shareMode);

  // True when the base is open and 1 <= n <= count.
  virtual bool IsValidIndex(std::int32_t n);

  // The lowest number above n (n may be 0) that a reader walking the base
  // in order visits next, or 0 when none up to count follows. Here n + 1:
  // every number 1 to count is a position (a live message, a deleted one or
  // a damaged one). A format whose numbers have gaps that are no message at
  // all (a message directory) skips them. Always above n when not 0, so
  // for (n = NextMsg(0); n != 0; n = NextMsg(n)) ends.
  virtual std::int32_t NextMsg(std::int32_t n);

  // True when any file of the base that path names is present, in whatever
  // state: such a base is someone's mail, and the factory only ever opens
  // it, never creates over it. Here: anything at path at all.
  [[nodiscard]] virtual bool Exists(std::string_view path) const;

  // The shared body reader: copies the bytes [from, to) of stream into
  // record->text and parses them (ParseMessageText, text_parser.h, with
  // readFields), which takes the top kludge block and the bottom control
  // block into the record's fields and lists and leaves the body. Expects
  // the record to have been Reset by the caller. Returns true (failed) and does nothing when
  // there is no stream or no record, from is negative or not below to, or
  // the stream is shorter than from or to. Leaves stream behind to. No
  // format replaces it.
  bool ReadText(MsgRecord* record, std::int32_t from, std::int32_t to);
  // What ReadText does with bytes already in memory: they become
  // record.text and are parsed for fields (bits of kReadAll). Expects the
  // record to have been Reset. The stream is not touched.
  static void ParseText(MsgRecord& record, std::string_view bytes, std::uint32_t fields = kReadAll);

  // Here: ClearError, then kStatusFailed. Every format calls these first and
  // then does its own work.
  virtual std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n);
  virtual std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n);
  virtual std::uint8_t DeleteMsg(std::int32_t n);

  // Writes record (borrowed) as a new message behind the last one. The
  // number is decided under the base's writer lock, from the base as it is
  // then, so a message that another program appended a moment before is
  // kept: WriteMsg(record, count + 1) would take that number as "replace
  // message n" once the other program's message has it. On success
  // lastWritten holds the number the message got. Here: WriteMsg(record,
  // 0); every format takes an n below 1 as "append under the lock".
  virtual std::uint8_t AppendMsg(MsgRecord* record);

  // A run of appends written in batches. Between BeginBatch and EndBatch a
  // format that batches (JAM, Squish) takes its writer lock at the first
  // AppendMsg of a batch, gives each message its number under that lock as
  // AppendMsg says (lastWritten and count include it at once), and keeps
  // the messages in memory; it writes them all, in the order that its
  // single writes keep, and lets the lock go when the batch holds
  // kBatchMessages messages or kBatchBytes bytes or has held the lock for
  // kBatchHoldMs, and at EndBatch. The next message starts a new batch from
  // the files as they are then, so other programs wait for the lock at
  // most one batch at a time. A message is in the files only once its batch
  // is written. Every other operation on the base (reading, writing,
  // deleting, linking, checking) writes the batch first, and so does the
  // base's destructor. A batch write that fails fails the AppendMsg (or
  // EndBatch) that made it: then none of the messages that the batch held
  // is in the base, and batchLost tells how many of them had been taken
  // with success. Here (packets, message directories) BeginBatch and
  // EndBatch do nothing and AppendMsg writes each message at once.
  virtual void BeginBatch();
  // Writes what the batch holds and ends the run; kStatusFailed when that
  // write failed (batchLost as above). kStatusOk when no batch is open.
  virtual std::uint8_t EndBatch();
  // Set by every AppendMsg and EndBatch: the number of messages taken with
  // success earlier in the batch that a failed batch write lost; else 0.
  std::int32_t batchLost = 0;

  // Reads the origin text of message n into origin: what ReadMsg leaves in
  // record->origin, for readers that want nothing else of each message (an
  // origin collector). record (borrowed) is the reader's scratch: what it
  // holds afterwards is unspecified. Returns the status of the read; origin
  // is empty when it fails. Here the whole message is read into record; a
  // format overrides this when it can find the origin with less work.
  virtual std::uint8_t ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin);

  // A short text that differs whenever another program has changed the
  // open base since an earlier call (a message added, deleted or
  // rewritten): a reader that keeps what it derived from the base (counts,
  // an overview) compares marks and opens the base again when they differ.
  // Looks at the files' metadata (and a format's change counter) only.
  // Here: empty, which means "unknown": such a base is opened again every
  // time.
  virtual std::string ChangeMark();

  // Clears the error status of stream, if there is one.
  virtual void ClearError();

  // Appends the facts that describe the open base to facts, in the order
  // and with the keys of base_report.h: format, its files, messages, live,
  // deleted, then the format's own header facts. Reads only. Here: nothing.
  virtual void Describe(BaseFacts& facts);
  // Reads every structure of the open base and appends one problem per
  // finding to problems (base_report.h), in file order; appends nothing for
  // a sound base. Reads only, whatever the base's access. Returns false when
  // the format has no structural check (here), true when it checked.
  virtual bool Check(BaseProblems& problems);

  // Sets the reply link fields of each message n to the links of n in
  // links (base_upkeep.h), under the base's writer lock, and changes no
  // other byte. links holds count messages; a message whose fields already
  // hold their values, a deleted message and a number without a message are
  // not written, and a link the format cannot store (a number out of its
  // range, a reply beyond the ones it has room for) is stored as none or
  // left out; a link of kKeepLink is left as the base holds it. Works one
  // message at a time: nothing of the messages is held
  // beyond what the format needs to convert numbers. changed receives the
  // number of messages written. Here: kUnsupported.
  virtual LinkOutcome WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed);
  // Deletes the messages numbers (numbers as they are before any of them
  // goes; the order given and repeats do not matter) as one change, from the
  // highest number down, so that a format that closes the gap renumbers
  // none of those still to go. Before each deletion confirm(n), when given,
  // is asked whether message n may still go; it may read message n (and
  // any lower number) through this base, and a false stops the run there.
  // A format with a writer lock holds it from before the first confirm to
  // after the last deletion, so no other program changes the base between
  // a confirm and its deletion. deleted receives how many went. Here: one
  // DeleteMsg after another; formats override it to make the whole run one
  // change.
  virtual DeleteOutcome DeleteMsgs(const std::vector<std::int32_t>& numbers,
                                   const std::function<bool(std::int32_t)>& confirm,
                                   std::int32_t& deleted);
  // True when another process holds the writer lock of the open base
  // (writer_lock.h) at this moment. Here: false.
  virtual bool LockedElsewhere();

  // The parts of each message that ReadMsg fills (bits of kReadAll,
  // msg_record.h): a caller that needs less asks for less, and the fields
  // it asked for are what a read of everything gives. Every format reads
  // its stored header whatever this says. kReadAll (everything) unless the
  // caller sets it.
  std::uint32_t readFields = kReadAll;

  // Turned on by a caller that scans the base (reads message after message
  // and writes nothing through this object meanwhile): a format may then
  // read the files in blocks of kReadRunBlock and check them for changes by
  // other programs once per block rather than once per message, so that
  // each message read is the base as it stood at most kReadRunFreshMs
  // before. Off by default: every read then shows the base as it stands
  // when the read returns. Turning it off gives the blocks' memory back.
  void SetReadRuns(bool on);
  [[nodiscard]] bool readRuns() const { return readRuns_; }

  // Set by every ReadMsg and ReadOrigin: true when that read failed only
  // because another program held a lock on a file of the message for the
  // whole of the reader's wait (kReadLockWaitMs for a read-only base), so
  // the message is there but could not be read now; lockedFile then names
  // that file, whole. False (and lockedFile empty) after any other read.
  // MsgBase::ReadMsg clears both; a format that reads without calling it
  // clears them itself. A reader that must leave nothing out reports such a
  // message instead of taking it for a missing or deleted one.
  bool lastReadLocked = false;
  std::string lockedFile;
  // The errno value of the file open that made the last Open or Create
  // fail (EWOULDBLOCK for a lock held elsewhere); 0 when that failure was
  // not a failed open or nothing failed. Formats set it where a file of the
  // base cannot be opened; OpenBase reads it to tell why.
  int openErrno = 0;
  // The path given to the last Open or Create that passed the directory
  // check, whole; absent before.
  std::unique_ptr<std::string> name;
  // The number of the message that the last successful WriteMsg or
  // AppendMsg wrote; 0 before.
  std::int32_t lastWritten = 0;
  // How many messages WriteMsg and AppendMsg wrote through this base with
  // bytes dropped that the format cannot hold: a packet ends every name and
  // text at a NUL, so it stores them without their NUL bytes. Counts
  // successful writes only; 0 for a format that stores every byte.
  std::int32_t nulDroppedCount = 0;
  // The format's main data stream (the packet file, the JAM text file, ...).
  std::unique_ptr<Stream> stream;
  std::uint8_t state = kBaseClosed;
  // Number of messages; valid numbers are 1 to count.
  std::int32_t count = 0;
  // Sharing bits added to the open mode of every file of the base.
  std::uint16_t shareMode = kNoShareMode;
  // Set before Open for a read-only base: its files are opened for reading
  // only (with a shared lock for a deny-write sharing value, waited for up
  // to kReadLockWaitMs), nothing is created, and Create, WriteMsg and
  // DeleteMsg fail without touching a file.
  bool readOnly = false;
  // Cleared before Open for a base that must not be created (kReadOnly and
  // kReadWriteExisting): Open then creates no directory level either.
  bool mayCreate = true;

 protected:
  // Called by SetReadRuns when readRuns changed. Here: nothing.
  virtual void ReadRunsChanged();

 private:
  bool readRuns_ = false;
};

// Reads base in blocks (MsgBase::SetReadRuns) while it lives, as a scan
// from start to end may; the blocks are given back when it goes.
class ReadRunScope {
 public:
  explicit ReadRunScope(MsgBase& base) : base_(base) { base_.SetReadRuns(true); }
  ReadRunScope(const ReadRunScope&) = delete;
  ReadRunScope& operator=(const ReadRunScope&) = delete;
  ~ReadRunScope() { base_.SetReadRuns(false); }

 private:
  MsgBase& base_;
};

// A base whose stored message text is the plain FidoNet text (packets and
// message directories). Never created itself.
class TextMsgBase : public MsgBase {
 public:
  // Writes record's kludge lines, body and control lines, each line ended by
  // CR, at the current position of stream (text_writer.cpp). position is the
  // caller's current stream position and is not used. Writes nothing when
  // record or stream is absent. Stream errors stay in stream's status.
  virtual void WriteText(MsgRecord* record, std::int32_t position);

 protected:
  TextMsgBase() = default;
};

// Returns identifier with a type letter and a canonical path: a type
// character is put in front when the first character is no format's letter
// (either case) or symbol, chosen by the extension (.jdx/.jdt/.jhr '!',
// .sqi/.sqd '$', none '#', .pkt 'P'); a JAM or Squish extension is dropped
// together with everything from the first dot of the name; a directory
// base gets "/*.msg" appended. The type character stays first. Empty gives
// empty. The path is never cut. This is the identifier form only; OpenBase
// names bases as ResolveBaseName (base_name.h) does.
std::string NormaliseId(std::string_view identifier);

// Opens the base that name names (ResolveBaseName: a scheme name, a path
// that tells its format, or the library's identifier); the caller owns the
// base. With kReadWrite a base that does not exist (none of its files is
// there) is created; a base that exists and fails to open (locked by
// another program, unreadable, damaged) gives none and is not written. With
// kReadOnly an existing base is opened for reading only and nothing is ever
// created. With kReadWriteExisting an existing base is opened for reading
// and writing and nothing is ever created. A name that tells no format
// opens nothing and creates nothing (kUnknownFormat). When failure is given
// it receives why no base was opened, or kNone.
std::unique_ptr<MsgBase> OpenBase(std::string_view name, std::uint16_t shareMode,
                                  BaseAccess access = BaseAccess::kReadWrite,
                                  OpenFailure* failure = nullptr);
// The same for a base already named (NameBase, ResolveBaseName).
std::unique_ptr<MsgBase> OpenBase(const BaseName& name, std::uint16_t shareMode,
                                  BaseAccess access = BaseAccess::kReadWrite,
                                  OpenFailure* failure = nullptr);

// The last steps of OpenBase for a constructed base: Open (path, shareMode);
// when that fails or leaves the base not open, the open did not fail on a
// lock (openErrno EWOULDBLOCK) and the base does not exist (Exists),
// Create; only kReadWrite ever creates. A Create that fails with openErrno
// EEXIST lost a creation race to another program: the base that program
// made is opened instead, as is a base that exists once an Open that found
// none of its files (openErrno ENOENT) has failed; one that vanished
// meanwhile is created again (a few rounds at most). Returns the base on
// success and none (the base disposed of) otherwise; failure (when given)
// receives why, from the base's state, openErrno and Exists.
std::unique_ptr<MsgBase> OpenOrCreate(std::unique_ptr<MsgBase> base, std::string_view path,
                                      std::uint16_t shareMode,
                                      BaseAccess access = BaseAccess::kReadWrite,
                                      OpenFailure* failure = nullptr);

}  // namespace quib

#endif  // KIP_MSGBASE_MSGBASE_H_
