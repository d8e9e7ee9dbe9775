// MsgDirBase: the message base over a directory of stored messages, one
// N.msg file per message (layout in stored_msg_header.h).
//
// The base is named by the directory and a file mask, "dir/*.msg". Message n
// is the file "dir/" + n + "." + the mask's extension; numbers need not be
// contiguous and no index exists. count is the highest number found when the
// base was opened plus one for every WriteMsg since: it is not the number of
// files, and IsValidIndex tells whether message n exists.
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
// No file stays open between operations: ReadMsg and WriteMsg each open one
// message file as stream and dispose of it before they return.
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

  // Makes sure the directory of path exists (creating every missing level)
  // and opens the base with count := the highest message number found by
  // the file mask of path (0 for none). Fails (kStatusFailed, base not open)
  // only when the directory can be neither found nor created (or, for a
  // read-only base, found). Create does the same; it never touches existing
  // messages, and fails at once on a read-only base.
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // True when anything is at the directory of path.
  [[nodiscard]] bool Exists(std::string_view path) const override;

  // Reply links (base_upkeep.h): the stored header's replyTo and nextReply
  // (the first reply), 16-bit message numbers; a number above 65535 is
  // stored as none. Only those four bytes of a message file are written.
  LinkOutcome WriteReplyLinks(const ReplyLinkTable& links, std::int32_t& changed) override;

  // True when message n's file exists as a regular file; neither state nor
  // count is looked at. False while the base has no name.
  bool IsValidIndex(std::int32_t n) override;

  // Reads message n into record (borrowed for the call): header, text,
  // flags and header completion. Fails when the base is not open, record is
  // null, message n does not exist or cannot be opened (the record is then
  // already reset). A file shorter than the header reads as a zero header
  // with an empty text. A first text line "AREA:TAG" (either letter case)
  // gives area TAG and is not part of the text, so the kludges below it are
  // found; WriteMsg never writes such a line.
  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;

  // Writes record (borrowed) as message n, any n, replacing an existing file
  // of that number; count grows by one also when message n existed. Fails
  // when the base is not open or read-only, record is null, or the file cannot be created
  // or written in full (count unchanged, a partly written file removed).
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
  // message files), messages (count), live (numbers that have a file),
  // deleted (count minus live), lowest and highest (numbers with a file, or
  // "none") (msgdir_report.cpp).
  void Describe(BaseFacts& facts) override;
  // Looks at every entry the file mask matches, in number order, and
  // reports a name that is no message number, an entry that is no regular
  // file, a file that cannot be opened for reading, a file shorter than the
  // stored-message header, and two files of one number. Returns true.
  bool Check(BaseProblems& problems) override;

  // The header of the last message read or written; all zero in a new object.
  StoredMsgHeader headerBuffer;

 private:
  std::uint8_t OpenDirectory(std::string_view path, std::uint16_t share, bool create);
  // The directory of name with a trailing separator ("" without a name).
  [[nodiscard]] std::string Directory() const;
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
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_MSGDIR_BASE_H_
