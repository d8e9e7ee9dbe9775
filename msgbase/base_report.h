// What a format tells about one of its bases beyond its messages: the facts
// that describe the base (MsgBase::Describe) and the problems a structural
// check finds in it (MsgBase::Check). Only the format knows its files, so
// every format folder implements both for its own base class; tools print
// what they get and never look inside a format.
//
// Facts. Describe appends, in this order:
//
//   key          value
//   format       the format's name: "packet", "message directory", "JAM",
//                "Squish"
//   file         one fact per file of the base: FileFact's "PATH (N bytes)"
//   directory    instead of file facts, for a base that is a directory: its
//                path; followed by a "size" fact, "N bytes"
//   messages     count: the numbers 1 to count are the base's positions
//   live         positions that hold a readable message
//   deleted      positions that hold a deleted message or none at all
//   ...          then the format's own header facts, for example
//                packet: origin, destination, date, product code, revision,
//                capability, password (secret); message directory: lowest,
//                highest; JAM: created, mod counter, active messages,
//                base message number; Squish: num msg, high msg, high
//                water, next uid, free frames
//
// Keys are lower-case words separated by blanks; a key appears once unless
// its row says otherwise. Values are plain text in the bytes the base holds
// them (a name may be in a code page): numbers in decimal, header words that
// are bit sets or codes as 0x and four upper-case hex digits, dates as
// YYYY-MM-DD HH:MM:SS, addresses as zone:net/node[.point].
//
// A secret (a packet password) is never handed out: its fact has kind
// kSecret and the value "set" or "" (none); a tool shows a set secret as a
// mask.
//
// Problems. Check reads every structure of the base (headers, indexes,
// chains, message boundaries) without changing anything and appends one
// problem per finding, in file order: where (a message number, a byte
// offset, a file name) and what is wrong. A base without problems appends
// none. A problem's text is lower case without a closing full stop; the
// location is one of
//   "message N (offset X)"  "offset X"  "file NAME"  "index entry N"
//   "base header"  "header at offset X"  "frame at offset X"
// or another short phrase of that kind. Neither function throws or writes.
#ifndef KIP_MSGBASE_BASE_REPORT_H_
#define KIP_MSGBASE_BASE_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

enum class FactKind : std::uint8_t {
  kText,    // value is shown as it is
  kSecret,  // value is "set" or empty; the secret itself is never given
};

struct BaseFact {
  std::string key;
  std::string value;
  FactKind kind = FactKind::kText;

  friend bool operator==(const BaseFact&, const BaseFact&) = default;
};

struct BaseProblem {
  std::string location;
  std::string text;

  friend bool operator==(const BaseProblem&, const BaseProblem&) = default;
};

using BaseFacts = std::vector<BaseFact>;
using BaseProblems = std::vector<BaseProblem>;

// Appends a kText fact.
void AddFact(BaseFacts& facts, std::string_view key, std::string_view value);
// Appends a kText fact whose value is n in decimal.
void AddFact(BaseFacts& facts, std::string_view key, std::int64_t n);
// Appends a kSecret fact: "set" when secret is not empty, else "".
void AddSecretFact(BaseFacts& facts, std::string_view key, std::string_view secret);
// Appends the "file" fact of the file at path: "PATH (N bytes)", or "PATH
// (missing)" when no file is there.
void AddFileFact(BaseFacts& facts, std::string_view path);
// Appends a problem.
void AddProblem(BaseProblems& problems, std::string_view location, std::string_view text);

// "0x" and four upper-case hex digits of word.
std::string HexWord(std::uint16_t word);
// "message N (offset X)": the location of a message that starts at a byte
// offset of a file.
std::string MessageLocation(std::int32_t n, std::int64_t offset);
// "offset X".
std::string OffsetLocation(std::int64_t offset);

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_REPORT_H_
