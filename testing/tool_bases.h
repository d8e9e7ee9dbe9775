// The bases that the tests of the quib tool run on: the same three messages
// in every format that can be written, so that one table of commands and
// expected output runs over all of them. A new format adds a row to
// ToolFormats() and its expected output where it differs.
#ifndef KIP_TESTING_TOOL_BASES_H_
#define KIP_TESTING_TOOL_BASES_H_

#include <span>
#include <string>

#include "msgbase/msg_record.h"

namespace quib::testing {

struct ToolFormat {
  const char* name;      // "packet", "msgdir", ...: the key of expected output
  const char* baseName;  // the base's path below a test directory
  const char* word;      // the format word that names a new base: "pkt:", ...
  char typeChar;         // the library's type character
  bool keepsArea;        // the format stores an echomail area tag
  // What follows the base's path in the name of the file that another
  // program holds to keep others out ("" the path itself); null when no
  // one file does.
  const char* heldFile;
  // Writes the tool messages as a new base at path; false on failure.
  bool (*write)(const std::string& path);
};

// Every format the tool tests run over.
std::span<const ToolFormat> ToolFormats();

// Number of the tool messages.
inline constexpr int kToolMessageCount = 3;

// Fills a fresh record with tool message n (1 to kToolMessageCount):
//  1  netmail from a point, CHRS CP866, Cyrillic subject and body, Pvt Cra
//  2  echomail in RU.TEST, CHRS UTF-8, origin, SEEN-BY and PATH, Loc
//  3  netmail to a point without MSGID or kludges, no flags
void FillToolMessage(int n, MsgRecord& r);

// Writes the tool messages through OpenBase(typeChar + path) as a new base.
bool WriteToolMessages(char typeChar, const std::string& path);

// Fills a fresh record with a netmail between zones that sets every header
// field some format keeps: arrival date, times read, reply links, cost,
// UTC offset, REPLY, a trace line, attribute bits and FLAGS words.
void FillRichToolMessage(MsgRecord& r);

// Appends that message to the existing tool base of format at path.
bool AppendRichToolMessage(const ToolFormat& format, const std::string& path);

}  // namespace quib::testing

#endif  // KIP_TESTING_TOOL_BASES_H_
