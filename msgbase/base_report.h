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
//   messages     count: the numbers 1 to count are the base's positions;
//                for a message directory, whose numbers have gaps that are
//                no message, the number of message files
//   live         positions that hold a readable message
//   locked       messages that another program holds locked at this
//                moment, not counted as live; only when there are any
//   deleted      positions that hold a deleted message or none at all (not
//                for a message directory, which tells its "gaps" instead)
//   ...          then the format's own header facts, for example
//                packet: origin, destination, date, product code, revision,
//                capability, password (secret); message directory: lowest,
//                highest, gaps; JAM: created, mod counter, active messages,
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
// none. A file that another program keeps locked through the whole wait
// cannot be checked: it is a problem of kind kLocked, which is no damage.
// A problem's text is lower case without a closing full stop; the
// location is one of
//   "message N (offset X)"  "offset X"  "file NAME"  "index entry N"
//   "base header"  "header at offset X"  "frame at offset X"
// or another short phrase of that kind. Neither function throws or writes.
#ifndef KIP_MSGBASE_BASE_REPORT_H_
#define KIP_MSGBASE_BASE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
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

// What a problem says about the base.
enum class ProblemKind : std::uint8_t {
  kDamage,  // the base is damaged there
  kLocked,  // another program held a file locked for the whole wait: that
            // part could not be checked now, which is no damage
};

struct BaseProblem {
  std::string location;
  std::string text;
  ProblemKind kind = ProblemKind::kDamage;

  friend bool operator==(const BaseProblem&, const BaseProblem&) = default;
};

using BaseFacts = std::vector<BaseFact>;

// The problems a check found, in the order it found them. A list made with
// a limit keeps at most that many (the first found) and only counts the
// rest, so that a caller who asks whether a base is sound holds one finding,
// not one for each message of a base damaged everywhere.
class BaseProblems {
 public:
  using value_type = BaseProblem;
  using const_iterator = std::vector<BaseProblem>::const_iterator;
  using iterator = const_iterator;

  BaseProblems() = default;
  explicit BaseProblems(std::size_t limit) : limit_(limit) {}
  BaseProblems(std::initializer_list<BaseProblem> problems) : kept_(problems) {
    found_ = kept_.size();
  }

  // Keeps problem while fewer than the limit are kept; counts it always.
  void push_back(BaseProblem problem) {
    ++found_;
    if (problem.kind == ProblemKind::kLocked) ++locked_;
    if (kept_.size() < limit_) kept_.push_back(std::move(problem));
  }
  // Counts n problems found and not kept.
  void CountUnlisted(std::size_t n) { found_ += n; }
  void clear() {
    kept_.clear();
    found_ = 0;
    locked_ = 0;
  }

  // The problems kept.
  [[nodiscard]] bool empty() const { return found_ == 0; }
  [[nodiscard]] std::size_t size() const { return kept_.size(); }
  [[nodiscard]] const BaseProblem& operator[](std::size_t i) const { return kept_[i]; }
  [[nodiscard]] const BaseProblem& front() const { return kept_.front(); }
  [[nodiscard]] const_iterator begin() const { return kept_.begin(); }
  [[nodiscard]] const_iterator end() const { return kept_.end(); }
  // Every problem found, kept or not.
  [[nodiscard]] std::size_t found() const { return found_; }
  // The problems found, kept or not, that are of kind kLocked.
  [[nodiscard]] std::size_t locked() const { return locked_; }
  // True when a problem found, kept or not, is damage.
  [[nodiscard]] bool damaged() const { return found_ > locked_; }
  // How many more problems this list keeps.
  [[nodiscard]] std::size_t room() const { return limit_ - kept_.size(); }

  friend bool operator==(const BaseProblems& a, const BaseProblems& b) {
    return a.kept_ == b.kept_ && a.found_ == b.found_ && a.locked_ == b.locked_;
  }

 private:
  std::vector<BaseProblem> kept_;
  std::size_t found_ = 0;
  std::size_t locked_ = 0;
  std::size_t limit_ = SIZE_MAX;
};

// Appends a kText fact.
void AddFact(BaseFacts& facts, std::string_view key, std::string_view value);
// Appends a kText fact whose value is n in decimal.
void AddFact(BaseFacts& facts, std::string_view key, std::int64_t n);
// Appends a kSecret fact: "set" when secret is not empty, else "".
void AddSecretFact(BaseFacts& facts, std::string_view key, std::string_view secret);
// Appends the "file" fact of the file at path: "PATH (N bytes)", or "PATH
// (missing)" when no file is there.
void AddFileFact(BaseFacts& facts, std::string_view path);
// Appends a problem of kind.
void AddProblem(BaseProblems& problems, std::string_view location, std::string_view text,
                ProblemKind kind = ProblemKind::kDamage);

// "0x" and four upper-case hex digits of word.
std::string HexWord(std::uint16_t word);
// "message N (offset X)": the location of a message that starts at a byte
// offset of a file.
std::string MessageLocation(std::int32_t n, std::int64_t offset);
// "offset X".
std::string OffsetLocation(std::int64_t offset);

}  // namespace quib

#endif  // KIP_MSGBASE_BASE_REPORT_H_
