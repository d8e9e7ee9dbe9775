// MsgDirBase: the message base over a directory of stored messages, one
// N.msg file per message (layout in stored_msg_header.h).
//
// The base is named by the directory and a file mask, "dir/*.msg". Message n
// is the file "dir/" + n + "." + the mask's extension; numbers need not be
// contiguous and no index exists. count is the highest number found when the
// base was opened, raised by the writes since (WriteMsg): it is not the
// number of files, and IsValidIndex tells whether message n exists;
// NextMsg walks the numbers that have a file and skips the gaps.
//
// File names: the wildcard search that finds the highest number ignores
// letter case while Linux file names do not, so a directory carried over
// from DOS may hold 1.MSG, 2.MSG. A message's file is found under the name
// the directory holds for it, in any letter case; a new file is created with
// a lower-case name. The names in other letter case are taken from one
// listing of the directory, which is listed again when its modification
// time changes other than by this base's own writes and deletions; a name
// that another program creates in the very clock tick of such a change may
// be missed until the directory changes again.
//
// The writer lock. A base opened for writing with a sharing value that
// locks (kDenyAll, kDenyRead, kDenyWrite; not read-only) holds an exclusive
// flock() on the directory itself from Open or Create until it is closed
// (msgdir_lock.h); no lock file is made among the messages. Open waits up
// to lockWaitMs (kWriteOpenWaitMs) for the lock of another of our writers
// and then fails with openErrno EWOULDBLOCK. Readers (a read-only base)
// take no lock on the directory: a message file appears whole under its
// name or not at all, so a reader never sees half a message of ours. Only
// programs that take the same lock wait for each other; other FidoNet
// software takes none, and against it the rule below holds instead.
//
// New message files. A message is written under a temporary name in the
// directory (msgdir_lock.h: ".quib-XXXXXX.tmp", created O_EXCL|O_NOFOLLOW,
// matched by no "*.msg" mask), written whole, and only then given its
// message name. An appended message (n < 1) gets its name without replacing
// anything (RENAME_NOREPLACE, or link()): when another program took the
// number meanwhile, the next free number is taken, so no program's file is
// ever overwritten. Only WriteMsg with an explicit n replaces message n's
// file, because the caller asked for that number. A writer killed at any
// moment leaves every N.msg whole or absent; its temporary, which no one
// holds a lock on any longer, is removed by the next writer that opens the
// base.
// The highest number that an append starts from is listed again only when
// the directory's modification time is not the one this base last saw (its
// own temporaries and messages keep that listing valid). A message that
// another program writes in the very clock tick of one of this base's own
// changes may be missed: an append then meets its name and takes the next
// number, or takes a number below it; it never replaces it.
//
// No message file stays open between operations: ReadMsg and WriteMsg each
// open one file as stream and dispose of it before they return.
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgbase/formats/msgdir/msgdir_lock.h"
#include "msgbase/formats/msgdir/stored_msg_header.h"
#include "msgbase/msgbase.h"

namespace quib {

class MsgDirBase final : public TextMsgBase {
 public:
  MsgDirBase() = default;
  ~MsgDirBase() override = default;

  // Converts between headerBuffer and record (borrowed for the call). Names,
  // subject, date text, timesRead, nodes, nets and attribute (low 16 bits of
  // attr) go across; cost, replyTo and nextReply never do, so a written
  // header carries those of the last header read or written through this
  // object. In both directions the fill bytes of headerBuffer and the
  // record's dateWritten and dateArrived become 0.
  void TransferHeader(MsgRecord* record, bool toRecord) override;

  // Makes sure the directory of path exists (creating every missing level),
  // takes the writer lock when the base is opened for writing (see above;
  // temporaries that killed writers left are removed then) and opens the
  // base with count := the highest message number found by the file mask
  // of path (0 for none). Fails (kStatusFailed, base not open) when the
  // directory can be neither found nor created (or, for a read-only base,
  // found), and when the writer lock cannot be had within lockWaitMs
  // (state kBaseFailed, openErrno EWOULDBLOCK, or the errno value of
  // opening the directory). Create does the same; it never touches existing
  // messages, and fails at once on a read-only base.
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // True when anything is at the directory of path.
  [[nodiscard]] bool Exists(std::string_view path) const override;

  // Reply links (base_upkeep.h): the stored header's replyTo and nextReply
  // (the first reply), 16-bit message numbers; a number above 65535 is
  // stored as none. Only those four bytes of a message file are written.
  LinkOutcome WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) override;
  // The modification time and size of the directory: adding, renaming
  // or removing a message file changes it.
  std::string ChangeMark() override;

  // True when message n's file exists as a regular file; neither state nor
  // count is looked at. False while the base has no name.
  bool IsValidIndex(std::int32_t n) override;

  // The lowest number above n, up to count, that has a message file (a
  // regular file under a name FindMsgFile finds), or 0: a number without a
  // file is no message at all, neither live nor deleted. The numbers come
  // from one listing of the directory, listed again when its modification
  // time changes.
  std::int32_t NextMsg(std::int32_t n) override;

  // Reads message n into record (borrowed for the call): header, text,
  // flags and header completion. Fails when the base is not open, record is
  // null, message n does not exist or cannot be opened (the record is then
  // already reset). A file that another program holds locked (flock) for
  // the whole wait (kReadLockWaitMs for a read-only base, none otherwise)
  // sets lastReadLocked and lockedFile. A file shorter than the header reads as a zero header
  // with an empty text. A first text line "AREA:TAG" (either letter case)
  // gives area TAG and is not part of the text, so the kludges below it are
  // found; WriteMsg never writes such a line.
  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;

  // Writes record (borrowed) as message n, replacing an existing file of
  // that number (its name in whatever letter case) at once by rename; count
  // grows by one also when message n existed. An n below 1 appends: the
  // number is the highest in the directory as it is now plus one, or the
  // next free number above it when another program takes that one first
  // (never replacing a file), and count becomes at least that number. The
  // message is written in full and put on disk under a temporary name
  // before it gets its own (see above). On success lastWritten is the
  // number. Fails when the base is not open or read-only, record is null,
  // the message cannot be written in full or named (the temporary is
  // removed; count, lastWritten and every message file unchanged), or no
  // number is free below 2^31.
  std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n) override;

  // Deletes message n's file; count is unchanged. Fails when the base is not
  // open or read-only, message n does not exist, or its file is still there afterwards.
  std::uint8_t DeleteMsg(std::int32_t n) override;

  // The name of message n's file: the name the directory holds for it, in
  // whatever letter case, or the lower-case name a new file gets when there
  // is none. Not cut to a short string's length.
  [[nodiscard]] std::string MsgFileName(std::int32_t n) const;

  // The message number a file name stands for: its first part up to a '.'
  // as a whole number; 0 when it is none.
  static std::int32_t NumberOfFileName(std::string_view fileName);

  // format "message directory", the directory, size (the bytes of its
  // message files), messages (the message files: numbers that have a
  // file), live (those not locked), locked (message files that another
  // program holds locked at this moment; only when there are any), lowest
  // and highest (numbers with a file, or "none") and gaps (numbers between
  // them without a file). No "deleted": a number without a file is no
  // message. Nothing waits for a lock (msgdir_report.cpp).
  void Describe(BaseFacts& facts) override;
  // Looks at every entry the file mask matches, in number order, and
  // reports a name that is no message number, an entry that is no regular
  // file, a file that cannot be opened for reading, a file shorter than the
  // stored-message header, and two files of one number. A file that another
  // program holds locked for the whole wait is a kLocked problem ("locked
  // by another program"), not damage. Returns true.
  bool Check(BaseProblems& problems) override;

  // The header of the last message read or written; all zero in a new object.
  StoredMsgHeader headerBuffer;
  // How long Open and Create wait for the writer lock.
  std::int32_t lockWaitMs = kWriteOpenWaitMs;

 private:
  std::uint8_t OpenDirectory(std::string_view path, std::uint16_t share, bool create);
  // True when an open with readOnly and shareMode as they are takes the
  // writer lock.
  [[nodiscard]] bool TakesWriterLock() const;
  // True when what HighestNumber listed belongs to the directory's current
  // identity and modification time; st receives the directory's status
  // (all zero when it cannot be had).
  bool HighestIsCurrent(struct stat& st) const;
  // The highest message number that the file mask finds in the directory,
  // listed again when the directory's modification time is not the one of
  // the last listing or of this base's own last write.
  std::int32_t HighestNumber();
  // This base wrote message n: the highest number seen stays valid for the
  // directory's new modification time.
  void NoteOwnMessage(std::int32_t n);
  // Writes headerBuffer and record's text to the open file fd (borrowed)
  // and puts them on disk. False when any of it fails.
  bool WriteWhole(MsgRecord& record, int fd);
  // Gives temporary the lower-case name of the next free number above the
  // highest in the directory, never replacing a file. Returns the number
  // (file its path), or 0 when no name could be given.
  std::int32_t LinkAsNewMessage(MsgDirTemporary& temporary, std::string& file);
  // The numbers that have a message file, ascending, from the listing of
  // the directory made for its current identity and modification time.
  const std::vector<std::int32_t>& MessageNumbers();
  // The directory of name with a trailing separator ("" without a name).
  [[nodiscard]] std::string Directory() const;
  // The existing regular file of message n under a name that is not all
  // lower case (4.MSG), from the listing of such names.
  [[nodiscard]] std::optional<std::string> OtherCaseNameOf(std::int32_t n) const;
  // The existing regular file of message n, in any letter case.
  [[nodiscard]] std::optional<std::string> FindMsgFile(std::int32_t n) const;
  // Lists the directory into caseNames_ unless they belong to its current
  // identity and modification time.
  void RefreshCaseNames() const;
  // This base created or removed file in the directory: the names stay
  // valid for the directory's new modification time.
  void NoteOwnChange(const std::string& file) const;

  // The directory's entries whose names are not all lower case (1.MSG), by
  // their lower-case form, with what they were listed for.
  struct CaseNames {
    std::unordered_map<std::string, std::string> byLower;
    std::string directory;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    bool valid = false;
  };
  mutable CaseNames caseNames_;

  // What HighestNumber found, with what it was listed for.
  struct HighestSeen {
    std::int32_t number = 0;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    bool valid = false;
  };
  HighestSeen highest_;

  // What MessageNumbers found, with what it was listed for.
  struct NumbersSeen {
    std::vector<std::int32_t> numbers;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    bool valid = false;
  };
  NumbersSeen numbers_;
  MsgDirLock writerLock_;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_
