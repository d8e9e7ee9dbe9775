/*
 * Builds packet bytes for tests. Headers are encoded by their own Encode into a buffer of the
 * record's fixed size. The byte builder then adds the packed messages and the end mark around
 * them. PacketWithOrigins chains the sample headers with PacketBytes to make one echomail packet
 * per origin string.
 */
#include "testing/packet_builder.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "testing/byte_builder.h"

namespace quib::testing {
namespace {

template <typename Record>
std::string EncodeRecord(const Record& record) {
  // The buffer is sized by the record's kSize, and the returned string always has exactly kSize
  // bytes.
  std::vector<std::byte> out(Record::kSize);
  record.Encode(out.data());
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

}  // namespace

PktHeader SamplePktHeader() {
  PktHeader h;
  h.origNode = 100;
  h.destNode = 200;
  h.year = 1999;
  h.month = 2;
  h.day = 5;
  h.hour = 14;
  h.minute = 2;
  h.second = 33;
  h.packetType = kPktType;
  h.origNet = 5020;
  h.destNet = 5020;
  h.origZoneCopy = 2;
  h.destZoneCopy = 2;
  h.capabilitySwapped = 0x0100;
  h.capability = 0x0001;
  h.origZone = 2;
  h.destZone = 2;
  return h;
}

std::string PktHeaderBytes(const PktHeader& header) {
  return EncodeRecord(header);
}

PktMessageHeader SampleMessageHeader() {
  PktMessageHeader h;
  h.origNode = 100;
  h.destNode = 200;
  h.origNet = 5020;
  h.destNet = 5020;
  // Only the date's own characters are copied; the rest of dateText keeps the value it had in the
  // header as constructed.
  const std::string_view date = "05 Mar 99  14:02:33";
  for (std::size_t i = 0; i < date.size(); ++i) {
    h.dateText[i] = date[i];
  }
  return h;
}

std::string PackedMessage::Bytes() const {
  ByteBuilder b;
  // The type word comes before the encoded message header, then the three names and the text, each
  // ended by a NUL.
  b.U16(kPktType).Bytes(EncodeRecord(header));
  b.CString(toName).CString(fromName).CString(subject).CString(text);
  return b.str();
}

std::string PacketBytes(const PktHeader& header, const std::vector<PackedMessage>& messages) {
  ByteBuilder b;
  b.Bytes(PktHeaderBytes(header));
  for (const PackedMessage& m : messages) {
    b.Bytes(m.Bytes());
  }
  // Two zero bytes end the packet, even when there are no messages.
  b.U16(0);
  return b.str();
}

std::string PacketWithOrigins(const std::vector<std::string>& origins) {
  std::vector<PackedMessage> messages;
  messages.reserve(origins.size());
  for (const std::string& origin : origins) {
    PackedMessage m;
    m.header = SampleMessageHeader();
    // With origin "My BBS", the text ends in " * Origin: My BBS (2:5020/100)\r", and the AREA line
    // makes every message echomail.
    m.text = "AREA:TEST\rHello\r--- test\r * Origin: " + origin + " (2:5020/100)\r";
    messages.push_back(std::move(m));
  }
  return PacketBytes(SamplePktHeader(), messages);
}

}  // namespace quib::testing
