// make_examples: writes the example packets of examples/ through the
// library's own PktBase, and the origin list that kip must produce from them.
//
//   make_examples [DIR]                 the examples (DIR defaults to "examples")
//   make_examples DIR PACKETS MESSAGES  a bulk set for timing runs: PACKETS
//                                       packets of MESSAGES echomail messages
//
// The examples are several echomail packets in a few areas, a netmail
// packet, origins repeated across packets, an origin with "(" inside its
// text, origins in code page 866, and notapacket.pkt, a text file that
// matches *.pkt but is no packet. The expected list, expected-origins.txt,
// is built from the origin texts handed to WriteMsg (trimmed of blanks and
// tabs, without duplicates, sorted by byte value, CR LF line ends), not by
// reading the packets back.
//
// Header dates are the time of the run (Create stamps them); everything
// else is the same on every run.
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msg_record.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/strings.h"
#include "msgbase/text/flags.h"

namespace {

using quib::MsgRecord;
using quib::PktBase;

struct Node {
  std::uint16_t zone;
  std::uint16_t net;
  std::uint16_t node;
  std::uint16_t point;
};

struct Message {
  std::string area;  // empty for netmail
  Node from;
  Node to;
  std::string fromName;
  std::string toName;
  std::string subject;
  std::string body;
  std::string origin;  // as stored in the record, blank before "(" included
  bool private_ = false;
};

struct Packet {
  std::string file;
  Node from;
  Node to;
  std::string password;
  std::vector<Message> messages;
};

// Origins in code page 866.
const std::string kRomashka =  // "Станция Ромашка, Тверь"
    "\x91\xE2\xA0\xAD\xE6\xA8\xEF\x20\x90\xAE\xAC\xA0\xE8\xAA\xA0\x2C\x20\x92\xA2\xA5\xE0\xEC";
const std::string kYozhik =  // "Ёжик в тумане"
    "\xF0\xA6\xA8\xAA\x20\xA2\x20\xE2\xE3\xAC\xA0\xAD\xA5";
// "Привет всем!" in code page 866.
const std::string kHello866 = "\x8F\xE0\xA8\xA2\xA5\xE2\x20\xA2\xE1\xA5\xAC\x21";

constexpr Node kHub = {2, 5020, 100, 0};
constexpr Node kLinux = {2, 5020, 1042, 0};
constexpr Node kCat = {2, 5000, 777, 0};
constexpr Node kTver = {2, 4640, 12, 0};
constexpr Node kPoint = {2, 5020, 1042, 7};
constexpr Node kUplink = {2, 5020, 1, 0};

Message Echo(std::string area, Node from, std::string fromName, std::string subject,
             std::string body, std::string origin) {
  return {std::move(area), from,
          kUplink,         std::move(fromName),
          "All",           std::move(subject),
          std::move(body), std::move(origin)};
}

std::vector<Packet> ExamplePackets() {
  std::vector<Packet> packets;
  packets.push_back(
      {"5020ff01.pkt",
       kHub,
       kUplink,
       "",
       {
           Echo("RU.LINUX", kLinux, "Dmitry Ivanov", "Kernel 2.0.36",
                "Has anyone built 2.0.36 on a 486?\r", "Moscow Linux Station "),
           Echo("RU.LINUX", kCat, "Anna Koshkina", "Re: Kernel 2.0.36",
                "Yes, it builds fine with gcc 2.7.2.3.\r", "The Black Cat BBS, Novosibirsk "),
           Echo("SU.GENERAL", kTver, "Oleg Smirnov", "Hello", kHello866 + "\r", kRomashka + " "),
           Echo("SU.GENERAL", kHub, "Sysop", "Rules", "Please keep to the subject of the area.\r",
                "Best BBS (Moscow) - welcome "),
       }});
  packets.push_back({"5020ff02.pkt",
                     kHub,
                     kUplink,
                     "SECRET",
                     {
                         Echo("FIDOTEST", kCat, "Anna Koshkina", "test", "Test, please ignore.\r",
                              "The Black Cat BBS, Novosibirsk "),
                         Echo("FIDOTEST", kLinux, "Dmitry Ivanov", "test 2", "Another test.\r",
                              "Moscow Linux Station "),
                         Echo("RU.LINUX", kTver, "Oleg Smirnov", "Re: Kernel 2.0.36",
                              "Works here too.\r", kYozhik + " "),
                         Echo("RU.LINUX", kPoint, "Pavel Point", "Re: Kernel 2.0.36",
                              "And on my point.\r", "\t  Spaced Out Point  \t "),
                     }});
  Packet netmail{"5020ff03.pkt", kHub, kUplink, "", {}};
  Message toSysop{"",
                  kPoint,
                  kHub,
                  "Pavel Point",
                  "Sysop",
                  "Access",
                  "Please give me access to the file area.\r",
                  "Netmail from a point ",
                  true};
  Message reply{"", kHub, kPoint, "Sysop", "Pavel Point", "Re: Access", "Done.\r", "", true};
  netmail.messages = {toSysop, reply};
  packets.push_back(std::move(netmail));
  return packets;
}

std::vector<Packet> BulkPackets(int packetCount, int messageCount) {
  const char* const kAreas[] = {"RU.LINUX", "SU.GENERAL", "FIDOTEST", "RU.SPB.GENERAL"};
  std::vector<Packet> packets;
  for (int p = 0; p < packetCount; ++p) {
    char file[32];
    std::snprintf(file, sizeof file, "b%07x.pkt", p);
    Packet packet{file, kHub, kUplink, "", {}};
    for (int m = 0; m < messageCount; ++m) {
      const std::uint16_t node = static_cast<std::uint16_t>(1 + (p * 7 + m) % 997);
      std::string body;
      for (int line = 0; line < 12; ++line) {
        body += "Line " + std::to_string(line) + " of message " + std::to_string(m) +
                ": the quick brown fox jumps over the lazy dog.\r";
      }
      packet.messages.push_back(Echo(kAreas[m % 4], {2, 5020, node, 0}, "Bulk Writer",
                                     "Message " + std::to_string(m), body,
                                     "Bulk station number " + std::to_string(node) + " "));
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

std::string AddressText(Node n) {
  std::string s = std::to_string(n.zone);
  s.append(":").append(std::to_string(n.net)).append("/").append(std::to_string(n.node));
  if (n.point != 0) {
    s.append(".").append(std::to_string(n.point));
  }
  return s;
}

void FillRecord(const Message& m, int serial, MsgRecord& r) {
  r.fromName = m.fromName;
  r.toName = m.toName;
  r.subject = m.subject;
  r.dateText =
      "14 Dec 98  21:30:" + std::string(serial % 60 < 10 ? "0" : "") + std::to_string(serial % 60);
  r.origZone = m.from.zone;
  r.origNet = m.from.net;
  r.origNode = m.from.node;
  r.origPoint = m.from.point;
  r.destZone = m.to.zone;
  r.destNet = m.to.net;
  r.destNode = m.to.node;
  r.destPoint = m.to.point;
  char id[16];
  std::snprintf(id, sizeof id, "%08x", 0x36750000U + static_cast<unsigned>(serial));
  r.msgId = AddressText(m.from) + " " + id;
  r.pid = "make_examples 0.2";
  r.tearLine = "Quib";
  r.area = m.area;
  r.origin = m.origin;
  r.flagSet[quib::kFlagLocal] = true;
  r.flagSet[quib::kFlagPrivate] = m.private_;
  const std::string from = AddressText({m.from.zone, m.from.net, m.from.node, 0});
  if (m.area.empty()) {
    r.intl = AddressText({m.to.zone, m.to.net, m.to.node, 0}) + " " + from;
  } else {
    r.seenBy->items->Insert(from);
    r.seenBy->items->Insert("2:5020/1");
    r.seenBy->items->Insert("2:5020/100");
    r.path->items->Insert(from);
  }
  r.text->Assign(m.body);
}

bool WritePacket(const std::string& dir, const Packet& packet, int& serial) {
  const std::string path = dir + "/" + packet.file;
  std::remove(path.c_str());  // Create keeps the messages of an existing packet
  PktBase base;
  base.SetOrigAddr(AddressText(packet.from));
  base.SetDestAddr(AddressText(packet.to));
  base.SetPassword(packet.password);
  if (base.Create(path, quib::kDenyWrite) != quib::kStatusOk) {
    std::fprintf(stderr, "make_examples: cannot create %s\n", path.c_str());
    return false;
  }
  for (const Message& m : packet.messages) {
    MsgRecord record;
    FillRecord(m, serial++, record);
    if (base.WriteMsg(&record, 0) != quib::kStatusOk) {
      std::fprintf(stderr, "make_examples: cannot write to %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
  quib::FileStream out(path, quib::kCreate);
  if (!out.ok()) {
    return false;
  }
  out.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  out.Flush();
  return out.ok();
}

// The list kip builds from these packets: every non-empty origin, trimmed of
// blanks and tabs, once, in byte order.
std::string ExpectedOrigins(const std::vector<Packet>& packets) {
  struct ByteOrder {
    bool operator()(const std::string& a, const std::string& b) const {
      return std::is_lt(quib::CompareBytes(a, b));
    }
  };
  std::set<std::string, ByteOrder> origins;
  for (const Packet& p : packets) {
    for (const Message& m : p.messages) {
      if (m.origin.empty()) {
        continue;
      }
      std::string text(quib::TrimSet(m.origin, quib::BlankSet).view());
      origins.insert(text.empty() ? " " : text);
    }
  }
  std::string list;
  for (const std::string& o : origins) {
    list += o + "\r\n";
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_examples [DIR [PACKETS MESSAGES]]\n");
    return 1;
  }
  const std::string dir = argc >= 2 ? argv[1] : "examples";
  const bool bulk = argc == 4;
  const std::vector<Packet> packets =
      bulk ? BulkPackets(std::atoi(argv[2]), std::atoi(argv[3])) : ExamplePackets();
  int serial = 1;
  for (const Packet& p : packets) {
    if (!WritePacket(dir, p, serial)) {
      return 1;
    }
  }
  if (!bulk) {
    const std::string notAPacket =
        "This file is named like a packet but holds plain text.\r\n"
        "kip must report it as failed and leave it exactly as it is.\r\n";
    if (!WriteBytes(dir + "/notapacket.pkt", notAPacket)) {
      return 1;
    }
  }
  if (!WriteBytes(dir + "/expected-origins.txt", ExpectedOrigins(packets))) {
    return 1;
  }
  std::printf("make_examples: %zu packets in %s\n", packets.size(), dir.c_str());
  return 0;
}
