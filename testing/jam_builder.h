// Builders of JAM base bytes for tests and fuzz seeds: the three files of a
// base are assembled field by field with the byte builder, so that tests
// check the reader against bytes it did not write itself, damage included.
#ifndef KIP_TESTING_JAM_BUILDER_H_
#define KIP_TESTING_JAM_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::testing {

// One subfield: the low id, the data and, for damaged areas, a data length
// that differs from the data's size.
struct JamFixtureSubfield {
  std::uint16_t id = 0;
  std::string data;
  std::optional<std::uint32_t> dataLen;
};

// One message: its header fields, subfields and text. The lengths and the
// text offset follow from the parts unless an override is given.
struct JamFixtureMessage {
  std::string signature = std::string("JAM\0", 4);
  std::uint16_t revision = 1;
  std::uint32_t timesRead = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replyNext = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t passwordCrc = 0xFFFFFFFF;
  std::uint32_t cost = 0;
  std::vector<JamFixtureSubfield> subfields;
  std::string text;
  std::optional<std::uint32_t> subfieldLen;
  std::optional<std::uint32_t> txtOffset;
  std::optional<std::uint32_t> txtLen;
  // The index record: 0xFFFFFFFF twice when deleted, else the header's
  // offset (or the override) and toCrc.
  bool deleted = false;
  std::optional<std::uint32_t> hdrOffset;
  std::uint32_t toCrc = 0;
};

struct JamFixtureBase {
  std::uint32_t dateCreated = 1000000000;
  std::uint32_t modCounter = 7;
  std::uint32_t activeMsgs = 0;
  std::uint32_t passwordCrc = 0xFFFFFFFF;
  std::uint32_t baseMsgNum = 1;
};

// The three files of a base.
struct JamFiles {
  std::string jhr;
  std::string jdt;
  std::string jdx;

  // Writes stem + ".jhr", ".jdt" and ".jdx"; false on failure.
  [[nodiscard]] bool WriteTo(const std::string& stem) const;
  // Reads the three files of stem.
  static JamFiles ReadFrom(const std::string& stem);
  friend bool operator==(const JamFiles&, const JamFiles&) = default;
};

// The 1024 bytes of a base header.
std::string JamBaseHeaderBytes(const JamFixtureBase& base);
// The 76 bytes of a message header with the given lengths and text offset.
std::string JamMessageHeaderBytes(const JamFixtureMessage& m, std::uint32_t subfieldLen,
                                  std::uint32_t txtOffset, std::uint32_t txtLen);
// The bytes of a subfield area.
std::string JamSubfieldBytes(const std::vector<JamFixtureSubfield>& subfields);

// A base with the messages in order.
JamFiles BuildJamBase(const std::vector<JamFixtureMessage>& messages,
                      const JamFixtureBase& base = {});

// An echomail message from Sender n to All with subject "Subject n", text
// "Hello n\r", MSGID "2:5020/1 0000000n" and origin address 2:5020/1.
JamFixtureMessage SampleJamMessage(int n);

}  // namespace quib::testing

#endif  // KIP_TESTING_JAM_BUILDER_H_
