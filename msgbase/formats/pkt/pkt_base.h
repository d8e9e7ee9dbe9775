// PktBase: the message base over one FidoNet type 2 packet file.
//
// The base indexes the packet by the byte pattern NUL 0x02 0x00 that ends
// one message and starts the next, reads any message by number, appends new
// messages at the end and removes deleted messages by rewriting the file.
// It is the only format with packet-level header data: the packet's origin
// and destination address and its password. The layout of the file is in
// pkt_records.h.
#ifndef KIP_MSGBASE_FORMATS_PKT_PKT_BASE_H_
#define KIP_MSGBASE_FORMATS_PKT_PKT_BASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "msgbase/formats/pkt/pkt_records.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/short_string.h"

namespace quib {

// offsets entry 0: the byte before the first message's type word.
inline constexpr std::int32_t kPktFirstOffset = static_cast<std::int32_t>(PktHeader::kSize) - 1;

// The packet file is read in windows of this many bytes: a message wholly
// inside the window is read without a system call.
inline constexpr std::int32_t kPktWindowSize = 1024 * 1024;
// A packet whose messages take up to this many bytes is read whole, in one
// read, when it is opened (PktBase::wholeReadSize); a longer one is read in
// windows.
inline constexpr std::int32_t kPktWholeReadSize = 16 * 1024 * 1024;

// Bytes of a packet held in memory; only the bytes a read filled are valid.
struct WindowBuffer {
  [[nodiscard]] char* data() const { return bytes.get(); }
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// What a packet made here says of the program that made it. 0xFE is the
// product code that FidoNet software without a code of its own assigned
// writes; the revision is the library's version (kVersion, major.minor); the
// capability word 0x0001 marks the extended type 2 header, whose zone and
// point fields (offsets 46 to 53) hold the addresses.
inline constexpr std::uint16_t kPktProductCode = 0x00FE;
inline constexpr std::uint16_t kPktCapability = 0x0001;

class PktBase final : public TextMsgBase {
 public:
  // Closed, header block and message header zero, both lists empty.
  PktBase();
  // Applies the recorded deletions (Pack), then closes the packet file.
  ~PktBase() override;

  // The packet header's origin (destination) address as zone:net/node, with
  // ".point" when the point is not 0. They work on the header block in
  // memory; the header reaches the file only through Create.
  String255 GetOrigAddr() override;
  String255 GetDestAddr() override;
  // The password field up to its first NUL, at most 8 characters.
  String255 GetPassword() override;
  // Splits text at '.', '/', ':' and '@': word 1 goes to both zone fields,
  // words 2 to 4 to net, node and point; a missing word gives 0 and a fifth
  // word (a domain) is ignored.
  void SetOrigAddr(std::string_view text) override;
  void SetDestAddr(std::string_view text) override;
  // Stores the first 8 characters of text, NUL-padded to the field's 8
  // bytes.
  void SetPassword(std::string_view text) override;
  // Writes the 58 bytes of the header as they are in memory over the file's
  // header; the word behind it and the messages stay as they are.
  // kStatusFailed on a base that is not open or is read-only, a file
  // shorter than the header block, or when the write fails.
  std::uint8_t WriteHeaderData() override;

  // toRecord true: the record's origNode, destNode, origNet, destNet, cost,
  // attr (high 16 bits zero) and dateText (up to its first NUL) from
  // messageHeader. false: the other way; the low 16 bits of attr become the
  // attribute word and the date text is stored as at most 19 characters and a
  // NUL. record is borrowed for the call; null does nothing.
  void TransferHeader(MsgRecord* record, bool toRecord) override;

  // Opens the packet file for reading and writing, waiting up to
  // kWriteOpenWaitMs for the locks of our other programs (for reading only,
  // waiting up to kReadLockWaitMs for a writer's lock, when readOnly is set)
  // with the sharing value shareMode, holds its lock while the base is open
  // and indexes its messages. A file of 60 bytes or less opens as
  // a packet without messages. kStatusFailed when the file cannot be opened
  // (state stays kBaseClosed) or its packet type is not 2 (state
  // kBaseFailed, the file untouched).
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;
  // Opens the file, or creates it empty when it does not exist, and writes a
  // fresh header block: packet type 2, the current local date and time, the
  // other fields as they are in memory (SetOrigAddr, SetDestAddr,
  // SetPassword, an earlier Open, or zero); a file made here gets this
  // program's product code, revision and capability word (kPktProductCode,
  // kPktCapability) instead of those in memory. Messages already in the file stay
  // and are counted. A file longer than 60 bytes whose packet type is not 2
  // is left unchanged: kStatusFailed with state kBaseFailed. A read-only
  // base fails at once. A file made here whose header block cannot be
  // written (a full disk) is removed again. An existing file locked by
  // another of our programs is waited for up to kWriteOpenWaitMs, a new one
  // is not.
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // Reads message n (1 to count) into record: its packed header, the three
  // names (a CR ends a name as a NUL does), an "AREA:" first line as the
  // area tag, then the text, the FLAGS conversion and the header completion.
  // Read errors are cleared; the record gets what could be read.
  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;
  // The origin of message n as ReadMsg gives it, from the bottom of its text
  // alone; record gets the header fields and names.
  std::uint8_t ReadOrigin(MsgRecord* record, std::int32_t n, String255& origin) override;
  // Appends record as the last message; a valid n first removes message n
  // (so the new message is not written in place but at the end), any other
  // n (AppendMsg's 0) removes nothing. The new message is number count.
  // A NUL ends a name and a text in a packet, so the names, the area tag and
  // the text are written without their NUL bytes, and nulDroppedCount counts
  // the message when any were dropped. kStatusFailed when the base is not
  // open or read-only, the file is shorter than a packet header block, or
  // the file could not be written; a message that could not be written whole
  // is taken back: the file is cut to where the message began and the bytes
  // it overwrote there (the end mark) are put back, so the packet holds the
  // messages it held before.
  std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n) override;
  // Records message n for removal; the file and count do not change until
  // the next WriteMsg or the destruction of the base. kStatusFailed on a
  // read-only base.
  std::uint8_t DeleteMsg(std::int32_t n) override;

  // Removes the recorded messages from the file in one rewrite and opens the
  // packet again. Does nothing when no message was deleted.
  void Pack();

  // format "packet", its file, messages (count), live (count), deleted (0),
  // then origin, destination, date, product code, revision (major.minor),
  // capability and the password as a secret, all from the header block
  // (pkt_report.cpp).
  void Describe(BaseFacts& facts) override;
  // Walks the file from its header block over every message to the end
  // mark and reports a header block cut short, a message whose type word is
  // not 2, a message cut short inside its fixed part, names or text, bytes
  // between a message's NUL and the next message, and an end mark that is
  // missing, cut short or followed by more bytes. Returns true.
  bool Check(BaseProblems& problems) override;

  // The header block of the packet: the header and the word behind it.
  PktHeaderBlock headerBlock;
  // The packed header of the message last read or written, without its type
  // word.
  PktMessageHeader messageHeader;
  // Boundary offsets: entry 0 is kPktFirstOffset, entry n the offset of the
  // NUL that ends message n. Message n occupies the bytes from entry n-1 plus
  // 1 to entry n.
  std::unique_ptr<PtrList<OffsetItem>> offsets;
  // Opening reads a packet whose messages take up to this many bytes whole,
  // and a longer one in windows of kPktWindowSize bytes.
  std::int32_t wholeReadSize = kPktWholeReadSize;
  // Messages waiting for removal, ordered by start: start and stop number
  // the message's first byte (its type word) and last byte (its NUL),
  // counting the file's first byte as 1.
  std::unique_ptr<SortedPtrList<RangeItem>> deletions;

 private:
  // The format's part of Open and Create after the common part: true when
  // the common part recorded path.
  [[nodiscard]] bool Prepared(std::string_view path) const;
  // Puts the message that record holds, from behind its type word through
  // the end of its text (without the NUL that ends it), into out: the
  // packed header, the names, the AREA line and the text, with their NUL
  // bytes dropped. True when any NUL was dropped.
  bool BuildMessage(MsgRecord& record, MemoryStream& out);
  // Takes back a write that failed: the file, size bytes long before it,
  // gets its last two bytes tail back and is cut to size. When that fails
  // too, the file is indexed as it is.
  void RollBack(std::int32_t size, const std::array<char, 2>& tail);
  // Offset entry i (0 to count).
  [[nodiscard]] std::int32_t OffsetAt(std::int32_t i) const;
  // Sets the index of a packet without messages and marks the base open.
  void IndexEmpty();
  // Indexes the messages of the open file and marks the base open.
  void IndexMessages();
  // Appends the offsets of every NUL 0x02 0x00 of the file from offset
  // first on, skipping the fixed part behind each match.
  void ScanBoundaries(std::int32_t first, std::int32_t size);
  void AppendOffset(std::int32_t offset);
  // Makes the window hold the file's bytes [first, last] with one read of
  // at least kPktWindowSize bytes starting at first when they are not held
  // yet. False (the stream's status cleared) when they cannot be read.
  bool LoadWindow(std::int32_t first, std::int64_t last);
  // Forgets the window: the file changed or another file was opened.
  void DropWindow();
  // Makes the window hold message n from its type word through its NUL
  // (and at least its fixed header); start and end get the offsets of the
  // two. False when the file cannot give those bytes.
  bool LoadMessage(std::int32_t n, std::int32_t& start, std::int32_t& end);
  // Reads the fixed header, the names and the AREA line of the message whose
  // bytes [start, end] the window holds into record (which ReadMsg has
  // Reset), and returns the offset where its text begins.
  std::int32_t ReadHeadInWindow(MsgRecord* record, std::int32_t start, std::int32_t end);
  // Checks message n, which starts at offset start (its type word) and ends
  // at the next boundary or at the end of the file.
  void CheckMessage(std::int32_t n, BaseProblems& problems);
  // The bytes [from, to) of the file, which the window holds.
  [[nodiscard]] std::string_view WindowBytes(std::int32_t from, std::int32_t to) const;
  // ReadMsg's path for a message whose bytes the window cannot hold (a
  // message cut short by the end of the file): every part is read from the
  // stream.
  void ReadFromStream(MsgRecord* record, std::int32_t n);

  // The window: a copy of the file's bytes [windowStart_, windowStart_ +
  // windowLength_), read since the base last changed or opened the file.
  // The boundary scan reads through it too. It holds all messages of a
  // packet of up to wholeReadSize bytes; otherwise its size stays at
  // kPktWindowSize (plus the scan's carry) unless a single message is
  // longer.
  WindowBuffer window_;
  std::int32_t windowStart_ = 0;
  std::int32_t windowLength_ = 0;
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_PKT_PKT_BASE_H_
