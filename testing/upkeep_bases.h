// Bases for the tests of the upkeep commands (purge, link, dupes): messages
// with dates relative to now, MSGIDs, REPLYs and guard flags, written
// through the library into a JAM, Squish or message-directory base, and
// readers of the reply link fields as each format stores them.
#ifndef KIP_TESTING_UPKEEP_BASES_H_
#define KIP_TESTING_UPKEEP_BASES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quib::testing {

// The reply links of one message as a format stores them, by message
// number; 0 is none.
struct StoredLinks {
  std::int32_t replyTo = 0;           // the message this one answers
  std::vector<std::int32_t> replies;  // the messages that answer it, in order
  std::int32_t nextReply = 0;         // the next message that answers replyTo

  friend bool operator==(const StoredLinks&, const StoredLinks&) = default;
};

struct UpkeepMessage {
  std::string subject = "Subject";
  std::string msgId{};    // empty: none
  std::string replyId{};  // empty: none
  int writtenDaysAgo = 1;
  int arrivedDaysAgo = -1;  // -1: as written
  bool local = false;
  bool sent = false;
  bool locked = false;
  std::string text = "Text\r";
  // Link fields the writer stores, which link must overwrite.
  std::uint32_t staleReplyTo = 0;
  std::uint32_t staleReply1 = 0;
};

struct UpkeepFormat {
  const char* name;      // "jam", "squish", "msgdir"
  const char* baseName;  // the base's path below a test directory
  char typeChar;         // the library's type character
  bool keepsArrival;     // the format stores an arrival date
  // The files of the base at path, for comparing bytes.
  std::vector<std::string> (*files)(const std::string& path);
  // The link fields as stored, per message number 1 to count, in
  // positions (the format's own numbers converted back).
  std::vector<StoredLinks> (*links)(const std::string& path);
};

std::span<const UpkeepFormat> UpkeepFormats();

// Writes messages in order into a new base of format at path (echomail in
// area UPKEEP for JAM and Squish, from "Writer N" to "All"); false on failure.
bool WriteUpkeepBase(const UpkeepFormat& format, const std::string& path,
                     const std::vector<UpkeepMessage>& messages);

// The bytes of every file of the base, in the order files() gives them.
std::vector<std::string> BaseBytes(const UpkeepFormat& format, const std::string& path);

}  // namespace quib::testing

#endif  // KIP_TESTING_UPKEEP_BASES_H_
