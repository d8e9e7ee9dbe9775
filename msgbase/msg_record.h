// MsgRecord: one FidoNet message in memory, independent of the storage format.
//
// Every format fills a record when it reads a message and takes its content
// when it writes one. The record holds the header fields of all four formats
// in one layout, the values of the kludge lines the library knows, the tear
// line and origin text, the attribute bits with the 28 flag switches, the
// body in a memory stream and four lists: trace lines, other kludge lines,
// SEEN-BY addresses and PATH addresses.
//
// Invariants:
//  - An address word that no source has filled holds kUnsetAddress (0xFFFF).
//    Construction, ClearHeader and Reset set all eight address words to it;
//    every other header field is 0 or empty after them.
//  - Text fields are bounded short strings: assigning a longer text keeps its
//    first bytes up to the field's maximum.
//  - The record owns its stream, its lists, every KludgePair in them and every
//    entry string; a message base never keeps a pointer into a record after
//    an operation returns.
#ifndef KIP_MSGBASE_MSG_RECORD_H_
#define KIP_MSGBASE_MSG_RECORD_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/strings.h"

namespace quib {

// The marker of an address word that no source has filled.
inline constexpr std::uint16_t kUnsetAddress = 0xFFFF;
// The zone written in front of every SEEN-BY and PATH entry of a record.
inline constexpr std::uint16_t kRecordListZone = 2;
// Number of flag switches in MsgRecord::flagSet.
inline constexpr int kFlagSetSize = 28;
// Block size of the record's body stream.
inline constexpr std::int32_t kRecordTextBlockSize = 4096;

// The parts of a message that a read fills (MsgBase::readFields), as bits.
// A read always fills the header the format stores; without a bit, the
// fields of that part stay as Reset leaves them.
//  kReadAddressLists  the entries of seenBy and path. Without it the
//                     SEEN-BY and PATH lines are still found and kept out
//                     of the body, but no address is taken from them: every
//                     other field is what a read of everything gives.
//  kReadText          the stored message text: the body and what the text
//                     holds (kludge lines in it, tear and origin lines,
//                     trace lines, SEEN-BY and PATH lines). Without it the
//                     text is neither read nor parsed and the body is
//                     empty; what a format keeps apart from its text (JAM
//                     subfields, Squish control information, a message
//                     directory's header) is still read. The fields of the
//                     stored header (names, subject, dates, times read,
//                     reply links, cost, unique number) are what a read of
//                     everything gives; the header completion runs on what
//                     was read, so what it takes from the text (an origin
//                     address, FLAGS words) may be missing.
inline constexpr std::uint32_t kReadAddressLists = 1U << 0U;
inline constexpr std::uint32_t kReadText = 1U << 1U;
inline constexpr std::uint32_t kReadAll = kReadAddressLists | kReadText;

// Values of MsgRecord::lastOp.
inline constexpr std::uint8_t kLastOpNone = 0;     // cleared, or refused by a format
inline constexpr std::uint8_t kLastOpRead = 2;     // filled by a read
inline constexpr std::uint8_t kLastOpWritten = 3;  // written

// One kludge line split into its keyword and the rest. For a trace line the
// name is 0x01 + "Via ", "Recd " or "Forwarded "; for any other kludge line
// the name is the single character 0x01 and the value is the line without
// it. Name followed by value gives the line back. Each part is held as a
// separately allocated string, or as none when it is empty.
class KludgePair {
 public:
  KludgePair(std::string_view name, std::string_view value);
  virtual ~KludgePair();
  KludgePair(const KludgePair&) = delete;
  KludgePair& operator=(const KludgePair&) = delete;

  [[nodiscard]] std::string_view name() const { return PStrText(name_); }
  [[nodiscard]] std::string_view value() const { return PStrText(value_); }
  // True when the part is held as a string (it is not empty).
  [[nodiscard]] bool hasName() const { return name_ != nullptr; }
  [[nodiscard]] bool hasValue() const { return value_ != nullptr; }
  // Name followed by value, cut to 255 characters.
  [[nodiscard]] String255 Line() const;

 private:
  PString name_;
  PString value_;
};

// The addresses of a message's SEEN-BY or PATH lines, one entry per address
// as zone ":" net "/" node in decimal text (the node part may carry a point
// suffix as it was read).
class NetNodeList {
 public:
  explicit NetNodeList(std::uint16_t zone);
  virtual ~NetNodeList();
  NetNodeList(const NetNodeList&) = delete;
  NetNodeList& operator=(const NetNodeList&) = delete;

  // The entries; capacity 16, growth 16.
  std::unique_ptr<StringList> items;
  // The zone written in front of every entry read into this list.
  std::uint16_t zone;
};

// The header part of a record: one block that ClearHeader and Reset clear as
// a whole. Default values are those of a cleared record.
struct MsgHeader {
  ShortString<36> fromName;
  ShortString<36> toName;
  ShortString<72> subject;   // for file attaches and requests: the file names
  ShortString<20> dateText;  // FTS-0001 date text
  std::uint16_t timesRead = 0;
  std::uint32_t dateWritten = 0;  // DOS packed date-time; 0 = none
  std::uint32_t dateArrived = 0;  // DOS packed date-time; 0 = none
  std::uint32_t replyTo = 0;      // number of the message this one answers; 0 = none
  ShortString<40> msgId;          // MSGID value: origin address, blank, serial
  ShortString<40> replyId;        // REPLY value
  ShortString<40> intl;           // INTL value: destination, blank, origin
  ShortString<40> pid;            // PID value
  ShortString<40> tid;            // TID value
  String255 tearLine;             // text behind "--- "
  String255 origin;               // text behind " * Origin: "
  String255 area;                 // echo area tag; empty for netmail
  String255 flagsText;            // FLAGS value (see SyncFlags)
  String255 otherFlags;           // FLAGS words without a switch, blank-separated
  // Address words, interleaved as the stored layout has them.
  std::uint16_t origZone = kUnsetAddress;
  std::uint16_t destZone = kUnsetAddress;
  std::uint16_t origNode = kUnsetAddress;
  std::uint16_t destNode = kUnsetAddress;
  std::uint16_t origNet = kUnsetAddress;
  std::uint16_t destNet = kUnsetAddress;
  std::uint16_t origPoint = kUnsetAddress;
  std::uint16_t destPoint = kUnsetAddress;
  String255 origDomain;
  String255 destDomain;
  std::uint16_t cost = 0;
  std::uint32_t attr = 0;      // attribute bits; low 16 bits are the FTS-0001 word
  std::int16_t utcOffset = 0;  // Squish time-zone offset; 0 otherwise
  // Numbers of the messages that answer this one; replies[0] is reply 1.
  std::array<std::uint32_t, 9> replies{};
  std::uint32_t uniqueId = 0;  // Squish unique message number; 0 otherwise
};

class MsgRecord : public MsgHeader {
 public:
  // A cleared record with an empty body stream and four empty lists.
  MsgRecord();
  virtual ~MsgRecord();
  MsgRecord(const MsgRecord&) = delete;
  MsgRecord& operator=(const MsgRecord&) = delete;

  // Clears the header part and flagSet, sets the eight address words to
  // kUnsetAddress and lastOp to kLastOpNone. Leaves text, the lists, hadMsgId,
  // hadIntl and echomail alone.
  virtual void ClearHeader();

  // Makes the record empty before a read: the header part, flagSet, hadMsgId,
  // hadIntl, echomail and seenByAddresses are cleared, the body stream is emptied and its error
  // status cleared, the four lists are emptied (their items freed), then ClearHeader. The stream
  // and list objects stay the same.
  void Reset();

  // One switch per attribute bit or FLAGS word (see flags.h).
  std::array<bool, kFlagSetSize> flagSet{};
  // msgId (intl) was not empty when the header completion began: the
  // message carried it. A format whose reader makes one up before that
  // (JAM, from its address subfields) clears these for a made-up one.
  bool hadMsgId = false;
  bool hadIntl = false;
  // The message is echomail although area may be empty: its reader found
  // it so in a base that stores no area tag (a JAM type bit; for Squish and
  // message directories SEEN-BY lines and no INTL). A message with an area
  // is echomail whatever this says; see IsEchomail.
  bool echomail = false;
  // A SEEN-BY line (a JAM SEEN-BY subfield) of the message names at least
  // one address: set by a read whether or not it took the addresses
  // (kReadAddressLists), so that what the lines tell of the message is
  // known without them.
  bool seenByAddresses = false;
  // The message body; block size 4096, bounded only by memory.
  std::unique_ptr<MemoryStream> text;
  // ^AVia, ^ARecd and ^AForwarded lines, in text order.
  std::unique_ptr<PtrList<KludgePair>> traceLines;
  // Every other kludge line that the text parser takes into no field.
  std::unique_ptr<PtrList<KludgePair>> kludges;
  std::unique_ptr<NetNodeList> seenBy;  // SEEN-BY addresses
  std::unique_ptr<NetNodeList> path;    // ^APATH addresses
  // What a format did last with the record (kLastOp...); read by nobody in
  // the library.
  std::uint8_t lastOp = kLastOpNone;
};

// True when the message is echomail: it names its area, or its reader found
// it to be echomail. Writers give echomail no INTL, FMPT or TOPT, an origin
// line and, where the format has one, the echomail type.
inline bool IsEchomail(const MsgRecord& record) {
  return record.echomail || !record.area.empty();
}

}  // namespace quib

#endif  // KIP_MSGBASE_MSG_RECORD_H_
