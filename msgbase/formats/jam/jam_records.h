// The fixed records of the JAM files, their constants and the JAM CRC. The
// layout of the files that hold them is in jam_base.h.
//
// Every record is decoded from and encoded to its exact on-disk bytes, field
// by field, little-endian; nothing is ever cast over the bytes.
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_RECORDS_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quib {

// "JAM" and a zero byte: the signature of the base header and of every
// message header.
inline constexpr std::array<char, 4> kJamSignature = {'J', 'A', 'M', '\0'};
// The message header revision this library writes.
inline constexpr std::uint16_t kJamRevision = 1;
// Both fields of the index record of a deleted position.
inline constexpr std::uint32_t kJamNoOffset = 0xFFFFFFFF;
// The password CRC of a base or message without a password.
inline constexpr std::uint32_t kJamNoPassword = 0xFFFFFFFF;

// Bits of JamMessageHeader::attribute.
inline constexpr std::uint32_t kJamLocal = 0x00000001;
inline constexpr std::uint32_t kJamInTransit = 0x00000002;
inline constexpr std::uint32_t kJamPrivate = 0x00000004;
inline constexpr std::uint32_t kJamRead = 0x00000008;
inline constexpr std::uint32_t kJamSent = 0x00000010;
inline constexpr std::uint32_t kJamKillSent = 0x00000020;
inline constexpr std::uint32_t kJamArchiveSent = 0x00000040;
inline constexpr std::uint32_t kJamHold = 0x00000080;
inline constexpr std::uint32_t kJamCrash = 0x00000100;
inline constexpr std::uint32_t kJamImmediate = 0x00000200;
inline constexpr std::uint32_t kJamDirect = 0x00000400;
inline constexpr std::uint32_t kJamGate = 0x00000800;
inline constexpr std::uint32_t kJamFileRequest = 0x00001000;
inline constexpr std::uint32_t kJamFileAttach = 0x00002000;
inline constexpr std::uint32_t kJamTruncFile = 0x00004000;
inline constexpr std::uint32_t kJamKillFile = 0x00008000;
inline constexpr std::uint32_t kJamReceiptReq = 0x00010000;
inline constexpr std::uint32_t kJamConfirmReq = 0x00020000;
inline constexpr std::uint32_t kJamOrphan = 0x00040000;
inline constexpr std::uint32_t kJamTypeEcho = 0x01000000;
inline constexpr std::uint32_t kJamTypeNet = 0x02000000;
inline constexpr std::uint32_t kJamLocked = 0x40000000;
inline constexpr std::uint32_t kJamDeleted = 0x80000000;

// Low ids of the subfields this library reads or writes.
inline constexpr std::uint16_t kJamOAddress = 0;
inline constexpr std::uint16_t kJamDAddress = 1;
inline constexpr std::uint16_t kJamSenderName = 2;
inline constexpr std::uint16_t kJamReceiverName = 3;
inline constexpr std::uint16_t kJamMsgId = 4;
inline constexpr std::uint16_t kJamReplyId = 5;
inline constexpr std::uint16_t kJamSubject = 6;
inline constexpr std::uint16_t kJamPid = 7;
inline constexpr std::uint16_t kJamTrace = 8;
inline constexpr std::uint16_t kJamEnclosedFile = 9;
inline constexpr std::uint16_t kJamEnclosedFileWAlias = 10;
inline constexpr std::uint16_t kJamEnclosedFreq = 11;
inline constexpr std::uint16_t kJamEnclosedFileWCard = 12;
inline constexpr std::uint16_t kJamEnclosedIndirectFile = 13;
inline constexpr std::uint16_t kJamEmbInDat = 1000;
inline constexpr std::uint16_t kJamFtsKludge = 2000;
inline constexpr std::uint16_t kJamSeenBy2D = 2001;
inline constexpr std::uint16_t kJamPath2D = 2002;
inline constexpr std::uint16_t kJamFlags = 2003;
inline constexpr std::uint16_t kJamTzUtcInfo = 2004;

// The base header at the start of the .jhr file.
struct JamBaseHeader {
  static constexpr std::size_t kSize = 1024;
  static constexpr std::size_t kReservedSize = 1000;

  std::array<char, 4> signature{};
  std::uint32_t dateCreated = 0;  // seconds since 1970
  std::uint32_t modCounter = 0;
  std::uint32_t activeMsgs = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t baseMsgNum = 0;
  std::array<std::uint8_t, kReservedSize> reserved{};

  // Reads all fields from kSize bytes at in.
  static JamBaseHeader Decode(const std::byte* in);
  // Writes all fields as kSize bytes to out.
  void Encode(std::byte* out) const;
};

// The fixed part of one message header in the .jhr file; subfieldLen bytes
// of subfields follow it.
struct JamMessageHeader {
  static constexpr std::size_t kSize = 76;

  std::array<char, 4> signature{};
  std::uint16_t revision = 0;
  std::uint16_t reservedWord = 0;
  std::uint32_t subfieldLen = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = 0;
  std::uint32_t replyCrc = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replyNext = 0;
  std::uint32_t dateWritten = 0;    // seconds since 1970
  std::uint32_t dateReceived = 0;   // seconds since 1970
  std::uint32_t dateProcessed = 0;  // seconds since 1970
  std::uint32_t msgNum = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t cost = 0;

  static JamMessageHeader Decode(const std::byte* in);
  void Encode(std::byte* out) const;

  // The header a message starts from: the signature, revision 1, no
  // password, every other field 0.
  static JamMessageHeader Fresh() {
    JamMessageHeader h;
    h.signature = kJamSignature;
    h.revision = kJamRevision;
    h.passwordCrc = kJamNoPassword;
    return h;
  }

  // A header is refused only when both its signature and its revision are
  // wrong; one of the two is enough to take it for a message header.
  [[nodiscard]] bool Recognised() const {
    return signature == kJamSignature || revision == kJamRevision;
  }
};

// The head of one subfield; dataLen bytes of data follow it.
struct JamSubfieldHead {
  static constexpr std::size_t kSize = 8;

  std::uint16_t loId = 0;
  std::uint16_t hiId = 0;
  std::uint32_t dataLen = 0;

  static JamSubfieldHead Decode(const std::byte* in);
  void Encode(std::byte* out) const;
};

// One record of the .jdx file.
struct JamIndexRecord {
  static constexpr std::size_t kSize = 8;

  std::uint32_t toCrc = 0;
  std::uint32_t hdrOffset = 0;

  static JamIndexRecord Decode(const std::byte* in);
  void Encode(std::byte* out) const;
};

// The CRC that JAM keeps of names and message ids: the reflected CRC-32
// (polynomial 0xEDB88320) started at 0xFFFFFFFF and not inverted at the end,
// over the text with the ASCII capitals A to Z taken as small letters (no
// other byte is folded). The empty text gives 0xFFFFFFFF.
std::uint32_t JamCrc(std::string_view text);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_RECORDS_H_
