/*
 * Converts the Squish base header, frame header, message header and index record between their
 * structs and little-endian bytes, and computes the receiver-name hash kept in index records. Each
 * Decode reads from src and each Encode writes to dst, both from the start of the record and in
 * the field order of the layout, so each pair must change together. Callers pass buffers of at
 * least the struct's kSize bytes.
 */
#include "msgbase/formats/squish/squish_records.h"

#include <cstring>

#include "msgbase/platform/coding.h"

namespace quib {
namespace {

using Reader = LittleEndianReader;
using Writer = LittleEndianWriter;

// Origin and dest share this four-u16 layout: zone, net, node, point.
void DecodeAddress(Reader& r, SquishMessageHeader::Address& a) {
  a.zone = r.U16();
  a.net = r.U16();
  a.node = r.U16();
  a.point = r.U16();
}

void EncodeAddress(Writer& w, const SquishMessageHeader::Address& a) {
  w.U16(a.zone);
  w.U16(a.net);
  w.U16(a.node);
  w.U16(a.point);
}

// ASCII letters lowered, every other byte as it is: the case folding of the
// index hash in the bases other Squish software writes.
constexpr unsigned char LowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

void SquishBaseHeader::Decode(const std::byte* src) {
  Reader r(src);
  length = r.U16();
  reserved1 = r.U16();
  numMsg = r.U32();
  highMsg = r.U32();
  skipMsg = r.U32();
  highWater = r.U32();
  nextUid = r.U32();
  r.Copy(baseName);
  beginFrame = r.U32();
  lastFrame = r.U32();
  freeFrame = r.U32();
  lastFreeFrame = r.U32();
  endFrame = r.U32();
  maxMsg = r.U32();
  keepDays = r.U16();
  frameHeaderSize = r.U16();
  // The reserved bytes are decoded too, so that Encode writes back what was read instead of zeros.
  r.Copy(reserved2);
}

void SquishBaseHeader::Encode(std::byte* dst) const {
  Writer w(dst);
  w.U16(length);
  w.U16(reserved1);
  w.U32(numMsg);
  w.U32(highMsg);
  w.U32(skipMsg);
  w.U32(highWater);
  w.U32(nextUid);
  w.Copy(baseName);
  w.U32(beginFrame);
  w.U32(lastFrame);
  w.U32(freeFrame);
  w.U32(lastFreeFrame);
  w.U32(endFrame);
  w.U32(maxMsg);
  w.U16(keepDays);
  w.U16(frameHeaderSize);
  w.Copy(reserved2);
}

void SquishFrameHeader::Decode(const std::byte* src) {
  Reader r(src);
  id = r.U32();
  nextFrame = r.U32();
  prevFrame = r.U32();
  frameLength = r.U32();
  msgLength = r.U32();
  clen = r.U32();
  frameType = r.U16();
  // Kept for the same reason as the base header's reserved fields.
  reserved = r.U16();
}

void SquishFrameHeader::Encode(std::byte* dst) const {
  Writer w(dst);
  w.U32(id);
  w.U32(nextFrame);
  w.U32(prevFrame);
  w.U32(frameLength);
  w.U32(msgLength);
  w.U32(clen);
  w.U16(frameType);
  w.U16(reserved);
}

void SquishMessageHeader::Decode(const std::byte* src) {
  Reader r(src);
  attributes = r.U32();
  r.Copy(from);
  r.Copy(to);
  r.Copy(subject);
  DecodeAddress(r, origin);
  DecodeAddress(r, dest);
  dateWritten = r.U32();
  dateArrived = r.U32();
  // The offset is stored as a raw u16; the cast restores the sign, so 0xFFC4 reads as -60.
  utcOffset = static_cast<std::int16_t>(r.U16());
  replyTo = r.U32();
  // The nine reply slots follow replyTo in array order, one u32 each.
  for (std::uint32_t& reply : replies) {
    reply = r.U32();
  }
  umsgid = r.U32();
  r.Copy(dateText);
}

void SquishMessageHeader::Encode(std::byte* dst) const {
  Writer w(dst);
  w.U32(attributes);
  w.Copy(from);
  w.Copy(to);
  w.Copy(subject);
  EncodeAddress(w, origin);
  EncodeAddress(w, dest);
  w.U32(dateWritten);
  w.U32(dateArrived);
  // The cast keeps the two's-complement bits, so -60 is written as 0xFFC4 again.
  w.U16(static_cast<std::uint16_t>(utcOffset));
  w.U32(replyTo);
  for (const std::uint32_t reply : replies) {
    w.U32(reply);
  }
  w.U32(umsgid);
  w.Copy(dateText);
}

void SquishIndexRecord::Decode(const std::byte* src) {
  Reader r(src);
  frameOffset = r.U32();
  umsgid = r.U32();
  hash = r.U32();
}

void SquishIndexRecord::Encode(std::byte* dst) const {
  Writer w(dst);
  w.U32(frameOffset);
  w.U32(umsgid);
  w.U32(hash);
}

std::uint32_t SquishHash(std::string_view name) {
  std::uint32_t hash = 0;
  for (const char ch : name) {
    // Each byte shifts the hash four bits left, so "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
    hash = (hash << 4U) + LowerAscii(static_cast<unsigned char>(ch));
    // g holds the top nibble, which the next shift would push out.
    const std::uint32_t g = hash & 0xF0000000U;
    if (g != 0) {
      // Folds the top nibble into bits 4 to 7; those top bits fall out on the next shift.
      hash |= (g >> 24U) | g;
    }
  }
  // Clears the top bit, so every hash is at most 0x7FFFFFFF.
  return hash & 0x7FFFFFFFU;
}

}  // namespace quib
