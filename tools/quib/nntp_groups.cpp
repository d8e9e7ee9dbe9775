#include "tools/quib/nntp_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "msgbase/base_format.h"
#include "msgbase/base_name.h"
#include "msgbase/text/flags.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ULL;

// The "live" fact of the base (Describe); -1 when it gives none.
std::int64_t LiveMessages(MsgBase& base) {
  BaseFacts facts;
  base.Describe(facts);
  for (const BaseFact& fact : facts) {
    if (fact.key != "live") continue;
    std::int64_t value = 0;
    const char* end = fact.value.data() + fact.value.size();
    const auto [at, error] = std::from_chars(fact.value.data(), end, value);
    return error == std::errc() && at == end ? value : -1;
  }
  return -1;
}

// The device, inode, size and time of each file of files by its path: what
// tells that a pack put new files in place of those that an open base
// holds.
std::string FilesMark(const std::vector<std::string>& files) {
  std::string mark;
  for (const std::string& file : files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      mark += "- ";
      continue;
    }
    mark += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
            std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
            std::to_string(st.st_mtim.tv_nsec) + ' ';
  }
  return mark;
}

// A fingerprint of the stored header fields of record that the overview
// does not show, so that a message that looks like another one (a dupe) is
// still told apart from it.
std::uint64_t HeaderPrint(const MsgRecord& record) {
  std::uint64_t hash = kHashStart;
  const auto mix = [&hash](std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
      hash ^= (value >> shift) & 0xFFU;
      hash *= 0x100000001B3ULL;
    }
  };
  mix(record.dateArrived);
  mix(record.dateWritten);
  mix(record.attr);
  mix(record.uniqueId);
  mix(record.replyTo);
  for (const std::uint32_t reply : record.replies)
    mix(reply);
  mix(record.toName.size());
  for (const char c : record.toName.view())
    mix(static_cast<unsigned char>(c));
  return hash;
}

}  // namespace

std::string GroupName(std::string_view tag) {
  std::string name(tag);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string_view FieldOf(const OverviewEntry& entry, OverviewField field) {
  std::string_view rest = entry.fields;
  for (int i = 0; i < static_cast<int>(field); ++i) {
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return {};
    rest.remove_prefix(tab + 1);
  }
  return rest.substr(0, rest.find('\t'));
}

Group::Group(Area area, std::string charset)
    : area_(std::move(area)), name_(GroupName(area_.tag)), charset_(std::move(charset)) {}

void Group::Clear() {
  entries_.clear();
  byId_.clear();
  knownCount_ = 0;
  positions_ = 0;
  positionHash_ = kHashStart;
  last_ = Probe{};
  live_ = -1;
}

bool Group::Open() {
  // No lock of ours: the base stays open between commands, and a writer
  // (a tosser, quib post) must still be able to open it.
  // The files are looked at before the open, so that a pack after it shows.
  const BaseName named = ResolveBaseName(area_.baseName);
  files_ = named.format != nullptr && named.format->packFiles != nullptr
               ? named.format->packFiles(named.basePath)
               : std::vector<std::string>{};
  filesMark_ = FilesMark(files_);
  std::unique_ptr<MsgBase> base = OpenBase(area_.baseName, kDenyNone, BaseAccess::kReadOnly);
  const bool known = base_ != nullptr;
  base_ = std::move(base);
  if (base_ == nullptr) {
    mark_.clear();
    Clear();
    return false;
  }
  // A base whose stored text is the FidoNet text keeps the kludges there.
  summaryFields_ = dynamic_cast<TextMsgBase*>(base_.get()) != nullptr ? kReadText : 0;
  mark_ = base_->ChangeMark();
  if (!known || !Extend()) Rebuild();
  return true;
}

void Group::NotePosition(std::int32_t n) {
  ++positions_;
  std::uint64_t hash = positionHash_;
  for (int shift = 0; shift < 32; shift += 8) {
    hash ^= (static_cast<std::uint32_t>(n) >> shift) & 0xFFU;
    hash *= 0x100000001B3ULL;
  }
  positionHash_ = hash;
}

Group::Probe Group::ReadPosition(std::int32_t n, std::vector<OverviewEntry>* entries) {
  Probe probe;
  probe.number = n;
  base_->readFields = summaryFields_;
  bool live = ReadLiveMessage(*base_, record_, n);
  if (live && (summaryFields_ & kReadText) == 0 && !SummaryNeedsNoText(record_)) {
    base_->readFields = kReadText;
    live = ReadLiveMessage(*base_, record_, n);
  }
  base_->readFields = kReadAll;
  if (!live) return probe;
  const ArticleSummary summary = SummaryOf(record_, charset_, decoder_);
  probe.live = true;
  probe.header = HeaderPrint(record_);
  probe.fields = OverviewHeadFields(summary);
  if (entries != nullptr) entries->push_back({n, summary.time, probe.fields + "\t\t", false});
  return probe;
}

void Group::Take(std::vector<OverviewEntry>& entries) {
  for (OverviewEntry& entry : entries) {
    byId_.emplace(FieldOf(entry, OverviewField::kMessageId), entry.number);
    entries_.push_back(std::move(entry));
  }
  entries.clear();
}

void Group::Rebuild() {
  const ReadRunScope scan(*base_);
  Clear();
  if ((summaryFields_ & kReadText) == 0) live_ = LiveMessages(*base_);
  std::vector<OverviewEntry> entries;
  for (std::int32_t n = base_->NextMsg(0); n != 0; n = base_->NextMsg(n)) {
    NotePosition(n);
    last_ = ReadPosition(n, &entries);
  }
  Take(entries);
  knownCount_ = base_->count;
}

bool Group::Extend() {
  // More messages than before, the positions known before still the same
  // ones, the last of them still holding the message it held, and (where
  // a deleted message keeps its number, so that only the base's count of
  // live messages shows it) as many more live messages as were added: the
  // messages above the known ones are new. Anything else (a shrunk base, a
  // renumbering, a message gone from the middle of a directory, one
  // deleted in place) is no append.
  if (base_->count <= knownCount_) return false;
  const ReadRunScope scan(*base_);
  const bool countsLive = (summaryFields_ & kReadText) == 0;
  const std::int64_t live = countsLive ? LiveMessages(*base_) : -1;
  if (countsLive && (live < 0 || live_ < 0 || live < live_)) return false;
  const std::int32_t known = positions_;
  const std::uint64_t knownHash = positionHash_;
  positions_ = 0;
  positionHash_ = kHashStart;
  std::int32_t n = base_->NextMsg(0);
  for (; n != 0 && positions_ < known; n = base_->NextMsg(n)) {
    NotePosition(n);
  }
  const auto refuse = [&] {
    positions_ = known;
    positionHash_ = knownHash;
    return false;
  };
  if (positions_ != known || positionHash_ != knownHash ||
      (known > 0 && ReadPosition(last_.number, nullptr) != last_)) {
    return refuse();
  }
  std::vector<OverviewEntry> added;
  Probe last = last_;
  for (; n != 0; n = base_->NextMsg(n)) {
    NotePosition(n);
    last = ReadPosition(n, &added);
  }
  if (countsLive && live != live_ + static_cast<std::int64_t>(added.size())) return refuse();
  last_ = std::move(last);
  live_ = live;
  Take(added);
  knownCount_ = base_->count;
  return true;
}

bool Group::Sync() {
  const std::scoped_lock lock(mutex_);
  if (base_ != nullptr) {
    const std::string mark = base_->ChangeMark();
    if (!mark.empty() && mark == mark_ && FilesMark(files_) == filesMark_) return true;
  }
  return Open();
}

void Group::Size(OverviewEntry& entry, std::optional<ReadRunScope>& scan) {
  // A message that cannot be read now keeps its sizes empty until a later
  // request.
  if (base_ == nullptr) return;
  if (!scan) scan.emplace(*base_);
  if (!ReadLiveMessage(*base_, record_, entry.number)) return;
  entry.sized = true;
  const Article article = MakeArticle(record_, name_, entry.number, charset_, decoder_);
  if (FieldOf(entry, OverviewField::kMessageId) != OverviewText(article.messageId)) {
    const auto old = byId_.find(std::string(FieldOf(entry, OverviewField::kMessageId)));
    if (old != byId_.end() && old->second == entry.number) byId_.erase(old);
    byId_.emplace(article.messageId, entry.number);
  }
  entry.time = article.time;
  entry.fields = OverviewFields(article);
}

GroupSummary Group::Summary() {
  const std::scoped_lock lock(mutex_);
  GroupSummary summary;
  summary.count = static_cast<std::int32_t>(entries_.size());
  if (entries_.empty()) {
    summary.high = base_ != nullptr ? std::max(base_->count, 0) : 0;
    summary.low = summary.high + 1;
  } else {
    summary.low = entries_.front().number;
    summary.high = entries_.back().number;
  }
  return summary;
}

std::size_t Group::IndexOf(std::int32_t n) const {
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), n,
      [](const OverviewEntry& entry, std::int32_t number) { return entry.number < number; });
  return static_cast<std::size_t>(at - entries_.begin());
}

std::vector<OverviewEntry> Group::Entries(std::int32_t from, std::int32_t to, std::size_t limit,
                                          bool sizes) {
  const std::scoped_lock lock(mutex_);
  std::vector<OverviewEntry> out;
  std::optional<ReadRunScope> scan;
  for (std::size_t i = IndexOf(from); i < entries_.size() && out.size() < limit; ++i) {
    if (entries_[i].number > to) break;
    if (sizes && !entries_[i].sized) Size(entries_[i], scan);
    out.push_back(entries_[i]);
  }
  return out;
}

std::size_t Group::AppendOverview(std::int32_t from, std::int32_t to, std::size_t limit,
                                  std::string& out, std::int32_t& last) {
  const std::scoped_lock lock(mutex_);
  std::size_t appended = 0;
  std::array<char, 16> number{};
  std::optional<ReadRunScope> scan;
  for (std::size_t i = IndexOf(from); i < entries_.size() && appended < limit; ++i) {
    OverviewEntry& entry = entries_[i];
    if (entry.number > to) break;
    if (!entry.sized) Size(entry, scan);
    const auto [end, error] =
        std::to_chars(number.data(), number.data() + number.size(), entry.number);
    out.append(number.data(), end);
    out += '\t';
    out += entry.fields;
    out += "\r\n";
    last = entry.number;
    ++appended;
  }
  return appended;
}

std::int32_t Group::Neighbour(std::int32_t n, bool above) {
  const std::scoped_lock lock(mutex_);
  if (above) {
    const std::size_t i = IndexOf(n + 1);
    return i < entries_.size() ? entries_[i].number : 0;
  }
  const std::size_t i = IndexOf(n);
  return i > 0 ? entries_[i - 1].number : 0;
}

std::int32_t Group::Find(std::string_view messageId) {
  const std::scoped_lock lock(mutex_);
  const auto found = byId_.find(std::string(messageId));
  return found == byId_.end() ? 0 : found->second;
}

std::optional<Article> Group::ReadArticle(std::int32_t n) {
  const std::scoped_lock lock(mutex_);
  if (base_ == nullptr || n < 1) return std::nullopt;
  if (!ReadLiveMessage(*base_, record_, n)) return std::nullopt;
  return MakeArticle(record_, name_, n, charset_, decoder_);
}

std::string Group::AuthorOf(std::int32_t n) {
  const std::scoped_lock lock(mutex_);
  if (base_ == nullptr || n < 1) return {};
  if (!ReadLiveMessage(*base_, record_, n)) return {};
  const RecordText text(decoder_, record_, charset_);
  return text(record_.fromName.view());
}

GroupSet::GroupSet(const NodeConfig& node, const GroupSet* previous) {
  for (const Area& area : node.areas) {
    const std::string name = GroupName(area.tag);
    if (name.empty() || byName_.contains(name)) continue;
    std::string charset = !area.charset.empty()          ? area.charset
                          : !node.defaultCharset.empty() ? node.defaultCharset
                                                         : std::string(kDefaultCharset);
    std::shared_ptr<Group> group;
    if (previous != nullptr) {
      std::shared_ptr<Group> old = previous->Find(name);
      if (old != nullptr && old->area().baseName == area.baseName &&
          old->area().charset == area.charset) {
        group = std::move(old);
      }
    }
    if (group == nullptr) group = std::make_shared<Group>(area, charset);
    byName_.emplace(name, group);
    groups_.push_back(std::move(group));
  }
}

std::shared_ptr<Group> GroupSet::Find(std::string_view name) const {
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : found->second;
}

}  // namespace quib::cli
