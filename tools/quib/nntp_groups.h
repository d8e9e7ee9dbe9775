// The news server's view of its areas: one Group per area, shared by every
// connection. A group keeps its base open read-only between commands and
// an overview of its live messages (the overview line, the Message-ID and
// the date of each). The overview is built from what a read of each
// message without its text gives (a base whose stored text holds the
// kludges, and a message whose summary needs its text, is read with the
// text but without its SEEN-BY and PATH addresses); the sizes of an entry
// (:bytes, :lines) are exact, so they are made from the whole article, once,
// when an entry is first handed out with them. When the base's ChangeMark
// (or the files a pack replaces) tells that another program changed it,
// the base is opened again and an append adds the new messages only: more
// messages, the known numbers and the last known message as they were,
// and, for a base read without its text, as many more live messages as
// were added. Any other change rebuilds the overview; a header rewritten
// in place together with an append is not told from the append alone.
// Every member locks the group's mutex; what leaves a group is a copy, so
// a connection never holds the lock while it writes to its client.
#ifndef KIP_TOOLS_QUIB_NNTP_GROUPS_H_
#define KIP_TOOLS_QUIB_NNTP_GROUPS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgbase/msgbase.h"
#include "tools/quib/charset.h"
#include "tools/quib/nntp_article.h"
#include "tools/quib/node_config.h"

namespace quib::cli {

// One live message as the overview holds it.
struct OverviewEntry {
  std::int32_t number = 0;
  std::int64_t time = 0;  // ArticleTime
  // "SUBJECT\tFROM\tDATE\tMESSAGE-ID\tREFERENCES\tBYTES\tLINES": the
  // overview line without its number. BYTES and LINES are empty until
  // sized.
  std::string fields;
  bool sized = false;  // fields hold the sizes of the whole article
};

// Which overview field: the order of LIST OVERVIEW.FMT.
enum class OverviewField : std::uint8_t {
  kSubject,
  kFrom,
  kDate,
  kMessageId,
  kReferences,
  kBytes,
  kLines
};
// The field of an overview entry's fields text.
std::string_view FieldOf(const OverviewEntry& entry, OverviewField field);

struct GroupSummary {
  std::int32_t count = 0;  // live messages
  std::int32_t low = 0;    // lowest live number (high + 1 when empty)
  std::int32_t high = 0;   // highest live number
};

class Group {
 public:
  // area is copied; charset is the code page of messages that name none.
  Group(Area area, std::string charset);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  [[nodiscard]] const Area& area() const { return area_; }
  // The group's name: the area tag in lower case.
  [[nodiscard]] const std::string& name() const { return name_; }

  // Brings the overview up to date with the base (opening it again when it
  // changed); false when the base cannot be opened.
  bool Sync();
  // The counts of the overview as it stands (Sync first for fresh ones).
  GroupSummary Summary();
  // Copies of the entries with numbers in [from, to], at most limit of them;
  // with sizes, each is sized first (reading the messages not yet sized).
  std::vector<OverviewEntry> Entries(std::int32_t from, std::int32_t to, std::size_t limit,
                                     bool sizes = true);
  // Appends the overview lines ("N\tFIELDS\r\n", sized) of at most limit entries
  // with numbers in [from, to] to out; returns how many, and in last the
  // number of the last one appended.
  std::size_t AppendOverview(std::int32_t from, std::int32_t to, std::size_t limit,
                             std::string& out, std::int32_t& last);
  // The live number nearest n in the given direction (above: the lowest
  // above n; else the highest below n); 0 when none.
  std::int32_t Neighbour(std::int32_t n, bool above);
  // The number of the live message with this Message-ID; 0 when none.
  std::int32_t Find(std::string_view messageId);
  // Message n read from the base as an article; none when there is no live
  // message n (or it cannot be read now).
  std::optional<Article> ReadArticle(std::int32_t n);
  // The author name (UTF-8) of message n; empty when it cannot be read.
  std::string AuthorOf(std::int32_t n);

 private:
  // What a read of one position of the base showed, to tell later whether
  // it still holds the same message.
  struct Probe {
    std::int32_t number = 0;
    bool live = false;
    std::uint64_t header = 0;  // HeaderPrint of the message
    std::string fields;        // OverviewHeadFields of the message
    friend bool operator==(const Probe&, const Probe&) = default;
  };

  bool Open();
  // Builds the overview from every message of base_.
  void Rebuild();
  // Adds the messages above the known ones when the base changed by an
  // append only; false (nothing changed) when that cannot be shown.
  bool Extend();
  // Reads position n for the overview; appends its entry to entries (when
  // given) when it is a live message. Returns what the read showed.
  Probe ReadPosition(std::int32_t n, std::vector<OverviewEntry>* entries);
  // Moves entries (ascending, above the known ones) into the overview.
  void Take(std::vector<OverviewEntry>& entries);
  // Mixes n into the hash of the base's positions.
  void NotePosition(std::int32_t n);
  // Replaces an unsized entry's fields by those of the whole article.
  // Sizes entry from the whole article; the first entry a loop sizes
  // starts scan, so that the loop reads the base in blocks.
  void Size(OverviewEntry& entry, std::optional<ReadRunScope>& scan);
  void Clear();
  [[nodiscard]] std::size_t IndexOf(std::int32_t n) const;  // first entry >= n

  const Area area_;
  const std::string name_;
  const std::string charset_;
  std::mutex mutex_;
  std::unique_ptr<MsgBase> base_;
  std::string mark_;
  // The files a pack of the base replaces (none for a format whose pack
  // replaces none), and what they were at the last open: a base held open
  // keeps reading the files it opened.
  std::vector<std::string> files_;
  std::string filesMark_;
  std::vector<OverviewEntry> entries_;  // ascending numbers
  std::unordered_map<std::string, std::int32_t> byId_;
  // The base as the overview knows it: its count, the positions a walk
  // visited (how many, their hash, the last) and what the last one held.
  std::int32_t knownCount_ = 0;
  std::int32_t positions_ = 0;
  std::uint64_t positionHash_ = 0;
  Probe last_;
  // The base's count of live messages (Describe) for a base read without
  // the text, where a deletion may keep the message's number; else -1.
  std::int64_t live_ = -1;
  // readFields of the overview's reads: no text where the format keeps the
  // kludges apart from it.
  std::uint32_t summaryFields_ = 0;
  Utf8Decoder decoder_;
  MsgRecord record_;
};

// The groups of one configuration, in its order; names are unique (the
// first area of a tag wins).
class GroupSet {
 public:
  // Groups for the areas of node; a group of previous whose area is the
  // same (tag, base, charset) is taken over with what it holds.
  GroupSet(const NodeConfig& node, const GroupSet* previous);
  [[nodiscard]] const std::vector<std::shared_ptr<Group>>& all() const { return groups_; }
  // The group named name (exact, lower case); nullptr when none.
  [[nodiscard]] std::shared_ptr<Group> Find(std::string_view name) const;

 private:
  std::vector<std::shared_ptr<Group>> groups_;
  std::map<std::string, std::shared_ptr<Group>, std::less<>> byName_;
};

// The group name of an area tag.
std::string GroupName(std::string_view tag);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NNTP_GROUPS_H_
