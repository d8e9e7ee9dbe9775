// Builders of packet bytes for tests and fuzz seeds: a packet is a packet
// header, packed messages and the end mark, assembled here byte by byte so
// that tests check the reader against bytes it did not write itself.
#ifndef KIP_TESTING_PACKET_BUILDER_H_
#define KIP_TESTING_PACKET_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/pkt/pkt_records.h"

namespace quib::testing {

// A type 2 packet header from 2:5020/100.0 to 2:5020/200.0, password empty.
PktHeader SamplePktHeader();

// The 58 bytes of a packet header.
std::string PktHeaderBytes(const PktHeader& header);

// One packed message: type word 2, the message header, to-name, from-name and
// subject each followed by a NUL, the text as given (AREA line included), and
// the text's NUL.
struct PackedMessage {
  PktMessageHeader header = {};
  std::string toName = "All";
  std::string fromName = "Sysop";
  std::string subject = "Test";
  std::string text;

  [[nodiscard]] std::string Bytes() const;
};

// A message header from 5020/100 to 5020/200 dated "05 Mar 99  14:02:33".
PktMessageHeader SampleMessageHeader();

// header, every message's bytes in order, then the end mark 0x00 0x00.
std::string PacketBytes(const PktHeader& header, const std::vector<PackedMessage>& messages);

// A packet of SamplePktHeader() with one echomail message per origin text,
// in order, each ending in " * Origin: TEXT (2:5020/100)".
std::string PacketWithOrigins(const std::vector<std::string>& origins);

}  // namespace quib::testing

#endif  // KIP_TESTING_PACKET_BUILDER_H_
