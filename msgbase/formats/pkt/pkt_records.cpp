/*
 * Converts the packet header, the header block and the packed-message header between their fixed
 * little-endian byte layouts and their field structs. Each Decode reads the fields in on-disk
 * order through a sequential reader, and the matching Encode writes the same fields in the same
 * order. So decoding then encoding gives back the input bytes. Callers must supply buffers of at
 * least the type's kSize bytes.
 */
#include "msgbase/formats/pkt/pkt_records.h"

#include <cstring>

#include "msgbase/platform/coding.h"

namespace quib {
namespace {

using Reader = LittleEndianReader;
using Writer = LittleEndianWriter;

}  // namespace

PktHeader PktHeader::Decode(const std::byte* in) {
  Reader r(in);
  PktHeader h;
  h.origNode = r.U16();
  h.destNode = r.U16();
  h.year = r.U16();
  h.month = r.U16();
  h.day = r.U16();
  h.hour = r.U16();
  h.minute = r.U16();
  h.second = r.U16();
  h.baud = r.U16();
  h.packetType = r.U16();
  h.origNet = r.U16();
  h.destNet = r.U16();
  h.productCodeLow = r.U8();
  h.majorRevision = r.U8();
  // Copies the eight password bytes as they stand, padding included, so no NUL terminator is added
  // or required.
  r.Copy(h.password);
  // The first zone copies are decoded too, so a later encode writes back whatever the file held at
  // offsets 34 and 36.
  h.origZoneCopy = r.U16();
  h.destZoneCopy = r.U16();
  h.auxNet = r.U16();
  h.capabilitySwapped = r.U16();
  h.productCodeHigh = r.U8();
  h.minorRevision = r.U8();
  h.capability = r.U16();
  h.origZone = r.U16();
  h.destZone = r.U16();
  h.origPoint = r.U16();
  h.destPoint = r.U16();
  r.Copy(h.productData);
  return h;
}

void PktHeader::Encode(std::byte* out) const {
  Writer w(out);
  w.U16(origNode);
  w.U16(destNode);
  w.U16(year);
  w.U16(month);
  w.U16(day);
  w.U16(hour);
  w.U16(minute);
  w.U16(second);
  w.U16(baud);
  w.U16(packetType);
  w.U16(origNet);
  w.U16(destNet);
  w.U8(productCodeLow);
  w.U8(majorRevision);
  w.Copy(password);
  w.U16(origZoneCopy);
  w.U16(destZoneCopy);
  w.U16(auxNet);
  w.U16(capabilitySwapped);
  w.U8(productCodeHigh);
  w.U8(minorRevision);
  w.U16(capability);
  w.U16(origZone);
  w.U16(destZone);
  w.U16(origPoint);
  w.U16(destPoint);
  w.Copy(productData);
}

PktHeaderBlock PktHeaderBlock::Decode(const std::byte* in) {
  PktHeaderBlock b;
  b.header = PktHeader::Decode(in);
  // The word at offset 58 is read by a fresh reader placed right past the 58-byte header.
  b.nextWord = Reader(in + PktHeader::kSize).U16();
  return b;
}

void PktHeaderBlock::Encode(std::byte* out) const {
  header.Encode(out);
  Writer(out + PktHeader::kSize).U16(nextWord);
}

PktMessageHeader PktMessageHeader::Decode(const std::byte* in) {
  Reader r(in);
  PktMessageHeader h;
  h.origNode = r.U16();
  h.destNode = r.U16();
  h.origNet = r.U16();
  h.destNet = r.U16();
  h.attr = r.U16();
  h.cost = r.U16();
  // All 20 bytes are copied, including anything after a terminating NUL, so they survive an
  // encode.
  r.Copy(h.dateText);
  return h;
}

void PktMessageHeader::Encode(std::byte* out) const {
  Writer w(out);
  w.U16(origNode);
  w.U16(destNode);
  w.U16(origNet);
  w.U16(destNet);
  w.U16(attr);
  w.U16(cost);
  w.Copy(dateText);
}

}  // namespace quib
