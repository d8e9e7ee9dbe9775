/*
 * Converts the JAM records to and from their little-endian on-disk bytes and computes the JAM CRC.
 * Each Decode reads the fields through a LittleEndianReader in the order they lie on disk, and the
 * matching Encode writes the same order through a LittleEndianWriter, so decoding bytes and
 * encoding the result gives the same bytes back. JamCrc runs over a 256-entry table that is built
 * at compile time.
 */
#include "msgbase/formats/jam/jam_records.h"

#include <cstring>

#include "msgbase/platform/coding.h"

namespace quib {
namespace {

using Reader = LittleEndianReader;
using Writer = LittleEndianWriter;

// The table of the reflected CRC-32 with polynomial 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  // Each entry is what eight single-bit steps make of byte i. For example, i = 0 never has a low
  // bit set and so stays 0.
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      // When the low bit is set, the shift is followed by an XOR with the polynomial; otherwise
      // only the shift is done.
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
    }
    table[i] = c;
  }
  return table;
}

// constexpr makes the table exist before any code runs, so JamCrc never depends on an
// initialisation order.
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

JamBaseHeader JamBaseHeader::Decode(const std::byte* in) {
  Reader r(in);
  JamBaseHeader h;
  // Signature 4 bytes, five words 20 bytes and reserved 1000 bytes make the 1024 bytes of kSize.
  r.Copy(h.signature);
  h.dateCreated = r.U32();
  h.modCounter = r.U32();
  h.activeMsgs = r.U32();
  h.passwordCrc = r.U32();
  h.baseMsgNum = r.U32();
  r.Copy(h.reserved);
  return h;
}

void JamBaseHeader::Encode(std::byte* out) const {
  Writer w(out);
  w.Copy(signature);
  w.U32(dateCreated);
  w.U32(modCounter);
  w.U32(activeMsgs);
  w.U32(passwordCrc);
  w.U32(baseMsgNum);
  w.Copy(reserved);
}

JamMessageHeader JamMessageHeader::Decode(const std::byte* in) {
  Reader r(in);
  JamMessageHeader h;
  // Signature 4 bytes, two halfwords 4 bytes and seventeen words 68 bytes make the 76 bytes of
  // kSize.
  r.Copy(h.signature);
  h.revision = r.U16();
  h.reservedWord = r.U16();
  h.subfieldLen = r.U32();
  h.timesRead = r.U32();
  h.msgIdCrc = r.U32();
  h.replyCrc = r.U32();
  h.replyTo = r.U32();
  h.reply1st = r.U32();
  h.replyNext = r.U32();
  h.dateWritten = r.U32();
  h.dateReceived = r.U32();
  h.dateProcessed = r.U32();
  h.msgNum = r.U32();
  h.attribute = r.U32();
  h.attribute2 = r.U32();
  h.txtOffset = r.U32();
  h.txtLen = r.U32();
  h.passwordCrc = r.U32();
  h.cost = r.U32();
  return h;
}

void JamMessageHeader::Encode(std::byte* out) const {
  Writer w(out);
  w.Copy(signature);
  w.U16(revision);
  w.U16(reservedWord);
  w.U32(subfieldLen);
  w.U32(timesRead);
  w.U32(msgIdCrc);
  w.U32(replyCrc);
  w.U32(replyTo);
  w.U32(reply1st);
  w.U32(replyNext);
  w.U32(dateWritten);
  w.U32(dateReceived);
  w.U32(dateProcessed);
  w.U32(msgNum);
  w.U32(attribute);
  w.U32(attribute2);
  w.U32(txtOffset);
  w.U32(txtLen);
  w.U32(passwordCrc);
  w.U32(cost);
}

JamSubfieldHead JamSubfieldHead::Decode(const std::byte* in) {
  Reader r(in);
  JamSubfieldHead h;
  h.loId = r.U16();
  h.hiId = r.U16();
  h.dataLen = r.U32();
  return h;
}

void JamSubfieldHead::Encode(std::byte* out) const {
  Writer w(out);
  w.U16(loId);
  w.U16(hiId);
  w.U32(dataLen);
}

JamIndexRecord JamIndexRecord::Decode(const std::byte* in) {
  Reader r(in);
  JamIndexRecord h;
  h.toCrc = r.U32();
  h.hdrOffset = r.U32();
  return h;
}

void JamIndexRecord::Encode(std::byte* out) const {
  Writer w(out);
  w.U32(toCrc);
  w.U32(hdrOffset);
}

std::uint32_t JamCrc(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Only ASCII A to Z move up by 32, so 'S' (0x53) counts as 's' (0x73); bytes above 0x7F stay
    // as they are.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<unsigned char>(c + ('a' - 'A'));
    }
    // The table step takes the low byte of crc XOR c as the index and shifts crc right by eight.
    crc = kCrcTable[(crc ^ c) & 0xFFU] ^ (crc >> 8U);
  }
  return crc;
}

}  // namespace quib
