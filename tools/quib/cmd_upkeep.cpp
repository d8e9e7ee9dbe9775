// quib purge, quib link and quib dupes: the upkeep of bases that other
// programs fill.
//
// Each reads a base one message at a time and keeps, per message, only a
// few numbers (its number, a date, a guard bit, 64-bit hashes), so that
// memory stays near the size of the base's index however large the base
// is; texts are made only for the lines printed.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/text/datetime.h"
#include "tools/common/exit_codes.h"
#include "tools/common/origin_merge.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"
#include "tools/quib/upkeep_scan.h"

namespace quib::cli {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// What purge, link and dupes read of a message: they decide on dates,
// attributes, keys and the text, never on SEEN-BY or PATH addresses, and
// write no record back.
constexpr std::uint32_t kUpkeepFields = kReadAll & ~kReadAddressLists;

// "1 message", "2 messages"; plural is the word for more than one.
std::string Plural(std::int64_t n, std::string_view word, std::string_view plural = {}) {
  std::string text = std::to_string(n) + " ";
  if (n == 1) return text + std::string(word);
  return plural.empty() ? text + std::string(word) + "s" : text + std::string(plural);
}

// The messages of one base chosen for deletion, in number order, each with
// the Fingerprint it had when it was chosen.
class Chosen {
 public:
  // n is above every number added before.
  void Add(std::int32_t n, std::uint64_t fingerprint) {
    numbers_.push_back(n);
    fingerprints_.push_back(fingerprint);
  }
  [[nodiscard]] const std::vector<std::int32_t>& numbers() const { return numbers_; }
  [[nodiscard]] std::size_t size() const { return numbers_.size(); }
  // The fingerprint n was chosen with; false when n was not chosen.
  bool FingerprintOf(std::int32_t n, std::uint64_t& fingerprint) const {
    const auto at = std::lower_bound(numbers_.begin(), numbers_.end(), n);
    if (at == numbers_.end() || *at != n) return false;
    fingerprint = fingerprints_[static_cast<std::size_t>(at - numbers_.begin())];
    return true;
  }

 private:
  std::vector<std::int32_t> numbers_;
  std::vector<std::uint64_t> fingerprints_;
};

// Deletes the chosen messages of base as one change (MsgBase::DeleteMsgs:
// numbers descending, so that a format that closes the gap moves none of
// the others still to go), each only while it still reads as it did when it
// was chosen. The exit code: 0, 75 when another program holds the base or
// changed it meanwhile, 74 when a deletion fails. deleted grows by how many
// went.
int DeleteChosen(MsgBase& base, std::string_view name, const Chosen& chosen,
                 std::int64_t& deleted) {
  if (chosen.size() == 0) return kip::kExOk;
  auto record = std::make_unique<MsgRecord>();
  std::int32_t asked = 0;
  const auto confirm = [&](std::int32_t n) {
    asked = n;
    std::uint64_t fingerprint = 0;
    return chosen.FingerprintOf(n, fingerprint) && ReadLiveMessage(base, *record, n) &&
           Fingerprint(*record) == fingerprint;
  };
  std::int32_t gone = 0;
  const DeleteOutcome outcome = base.DeleteMsgs(chosen.numbers(), confirm, gone);
  deleted += gone;
  const std::string what =
      "message " + std::to_string(asked != 0 ? asked : chosen.numbers().back());
  switch (outcome) {
    case DeleteOutcome::kDone:
      return kip::kExOk;
    case DeleteOutcome::kStopped:
      return Fail(name, what + " changed meanwhile: stopped, nothing more deleted",
                  kip::kExTempFail);
    case DeleteOutcome::kLocked:
      return Fail(name, "locked by another program", kip::kExTempFail);
    case DeleteOutcome::kFailed:
      break;
  }
  if (base.LockedElsewhere()) {
    return Fail(name, "locked by another program", kip::kExTempFail);
  }
  return Fail(name, what + ": cannot delete it", kip::kExIoErr);
}

// True when two of the names share a file (one base named twice).
bool NamedTwice(const std::vector<OpenedBase>& bases) {
  std::vector<kip::FileId> seen;
  for (const OpenedBase& b : bases) {
    for (const kip::FileId& id : kip::IdsOf(PresentFiles(b.name))) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
      seen.push_back(id);
    }
  }
  return false;
}

// What purge --keep knows of each message: 16 bytes.
struct Dated {
  std::uint64_t fingerprint;
  std::int32_t date;
  std::uint32_t number : 31;
  std::uint32_t guarded : 1;
};

// Newer first; of one date, the lower number first.
bool Newer(const Dated& a, const Dated& b) {
  return a.date != b.date ? a.date > b.date : a.number < b.number;
}

// purge --keep: chosen receives the messages behind the keep newest that
// carry the date, guarded counts the guarded ones among them.
void ChooseAllButNewest(std::vector<Dated> all, std::size_t keep, Chosen& chosen,
                        std::int64_t& guarded) {
  if (keep >= all.size()) return;
  // Newer is a strict order over all messages (numbers differ), so the
  // keep newest are the same as a stable sort by date would put first.
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), Newer);
  // The chosen ones move to the front, over the kept ones.
  std::size_t taken = 0;
  for (std::size_t i = keep; i < all.size(); ++i) {
    if (all[i].date == 0) continue;
    if (all[i].guarded != 0U) {
      ++guarded;
    } else {
      all[taken++] = all[i];
    }
  }
  all.resize(taken);
  std::sort(all.begin(), all.end(),
            [](const Dated& a, const Dated& b) { return a.number < b.number; });
  for (const Dated& d : all) {
    chosen.Add(static_cast<std::int32_t>(d.number), d.fingerprint);
  }
}

// A 64-bit key hash and a message number in 12 bytes (no padding), with
// one bit for the caller.
struct Keyed {
  std::uint32_t hashLow;
  std::uint32_t hashHigh;
  std::uint32_t number : 31;
  std::uint32_t mark : 1;

  Keyed(std::uint64_t hash, std::int32_t n, bool marked)
      : hashLow(static_cast<std::uint32_t>(hash)),
        hashHigh(static_cast<std::uint32_t>(hash >> 32U)),
        number(static_cast<std::uint32_t>(n)),
        mark(marked ? 1U : 0U) {}
  [[nodiscard]] std::uint64_t hash() const { return std::uint64_t{hashHigh} << 32U | hashLow; }
  [[nodiscard]] std::int32_t n() const { return static_cast<std::int32_t>(number); }
};
static_assert(sizeof(Keyed) == 12);

// By hash, and of one hash by number: the first message of each key first.
void SortByKey(std::vector<Keyed>& keys) {
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    return a.hash() != b.hash() ? a.hash() < b.hash() : a.number < b.number;
  });
}

// Drops a vector's memory, not just its elements.
template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Where dupes first saw each key: an open-addressed table of 64-bit key
// hashes (0 marks a free slot), sized once for every message of the bases.
class FirstSeen {
 public:
  struct Place {
    std::uint64_t hash = 0;
    std::uint32_t base = 0;
    std::int32_t number = 0;
  };

  // Room for messages keys with a third of the slots or more left free.
  explicit FirstSeen(std::int64_t messages)
      : slots_(SlotsFor(messages)), mask_(slots_.size() - 1) {}

  // The places of key hash in the order they were added, each offered to
  // same(place) until it answers true, which is returned; when none does,
  // (base, number) is added as the first of its key and none is returned.
  template <typename Same>
  const Place* FindOrAdd(std::uint64_t hash, std::uint32_t base, std::int32_t number, Same&& same) {
    hash = hash == 0 ? 1 : hash;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Place& slot = slots_[i];
      if (slot.hash == 0) {
        slot = Place{hash, base, number};
        return nullptr;
      }
      if (slot.hash == hash && same(slot)) return &slot;
    }
  }

 private:
  // A power of two, at least one and a half times messages.
  static std::size_t SlotsFor(std::int64_t messages) {
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(messages, 8));
    return std::bit_ceil(most + most / 2);
  }

  std::vector<Place> slots_;
  std::size_t mask_;
};

// The report of a base whose format keeps no reply links.
int NoLinks(std::string_view name, const OpenedBase& opened) {
  return Fail(name,
              "the " + std::string(FormatName(opened.name.format)) + " format keeps no reply links",
              kip::kExDataErr);
}

}  // namespace

int RunPurge(const PurgeOptions& options) {
  if ((options.olderThanDays < 0) == (options.keep < 0)) {
    return Fail("purge", "give one of --older-than DAYS and --keep N", kip::kExUsage);
  }
  OpenedBase opened = OpenNamed(options.base, options.dryRun ? Use::kRead : Use::kChange);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  base.readFields = kUpkeepFields;
  const auto dateOf = [&](const MsgRecord& r) {
    return options.byArrival ? ArrivedSeconds(r) : WrittenSeconds(r);
  };
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  const auto listLine = [&](std::int32_t n) {
    Print("would purge " + std::to_string(n) + ": " + Summary(*record, decoder) + "\n");
  };

  Chosen chosen;
  std::int64_t guarded = 0;
  std::int64_t listed = 0;
  int code = kip::kExOk;
  if (options.olderThanDays >= 0) {
    // Decided message by message; a dry run lists each as it goes.
    const std::int64_t limit =
        DateTimeToSeconds(GetNow()) - std::int64_t{options.olderThanDays} * kSecondsPerDay;
    for (std::int32_t n = 1; n <= base.count; ++n) {
      if (!ReadLiveMessage(base, *record, n)) continue;
      const std::int32_t date = dateOf(*record);
      if (date == 0 || date >= limit) continue;
      if (Guarded(*record)) {
        ++guarded;
      } else if (options.dryRun) {
        listLine(n);
        ++listed;
      } else {
        chosen.Add(n, Fingerprint(*record));
      }
    }
  } else {
    // The keep newest are known only once every date is: each message's
    // date is kept, and a dry run reads the chosen ones again to list them.
    std::vector<Dated> all;
    all.reserve(static_cast<std::size_t>(std::max(base.count, 0)));
    for (std::int32_t n = 1; n <= base.count; ++n) {
      if (!ReadLiveMessage(base, *record, n)) continue;
      all.push_back(Dated{Fingerprint(*record), dateOf(*record), static_cast<std::uint32_t>(n),
                          Guarded(*record) ? 1U : 0U});
    }
    ChooseAllButNewest(std::move(all), static_cast<std::size_t>(options.keep), chosen, guarded);
    if (options.dryRun) {
      for (const std::int32_t n : chosen.numbers()) {
        std::uint64_t fingerprint = 0;
        if (!chosen.FingerprintOf(n, fingerprint) || !ReadLiveMessage(base, *record, n) ||
            Fingerprint(*record) != fingerprint) {
          code = Fail(options.base, "message " + std::to_string(n) + " changed meanwhile: stopped",
                      kip::kExTempFail);
          break;
        }
        listLine(n);
        ++listed;
      }
    }
  }

  std::string out;
  if (options.dryRun) {
    out += "would purge " + Plural(listed, "message") + "\n";
  } else {
    std::int64_t purged = 0;
    code = DeleteChosen(base, options.base, chosen, purged);
    out += "purged " + Plural(purged, "message") + "\n";
  }
  if (guarded > 0) {
    out += "kept " + Plural(guarded, "message") + " that are local and unsent or locked\n";
  }
  opened.base.reset();
  Print(out);
  return FinishOutput(code);
}

int RunLink(const LinkOptions& options) {
  OpenedBase opened = OpenNamed(options.base, options.dryRun ? Use::kRead : Use::kChange);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  base.readFields = kUpkeepFields;

  // The hashes of the MSGID keys, of the REPLY keys and (bySubject) of the
  // subject keys, each with its message number; a subject's mark tells that
  // its message has a REPLY. Reserved whole, so that no vector is copied
  // as it grows; the pages no message fills are never touched.
  const std::size_t most = static_cast<std::size_t>(std::max(base.count, 0));
  std::vector<Keyed> ids;
  std::vector<Keyed> answers;
  std::vector<Keyed> subjects;
  ids.reserve(most);
  answers.reserve(most);
  if (options.bySubject) subjects.reserve(most);
  {
    auto record = std::make_unique<MsgRecord>();
    for (std::int32_t n = 1; n <= base.count; ++n) {
      if (!ReadLiveMessage(base, *record, n)) continue;
      if (record->hadMsgId) {
        if (const std::string id = MsgIdKey(record->msgId.view()); !id.empty()) {
          ids.emplace_back(KeyHash(id), n, false);
        }
      }
      const std::string reply = MsgIdKey(record->replyId.view());
      if (!reply.empty()) answers.emplace_back(KeyHash(reply), n, false);
      if (options.bySubject) {
        if (const std::string subject = SubjectKey(record->subject.view()); !subject.empty()) {
          subjects.emplace_back(KeyHash(subject), n, !reply.empty());
        }
      }
    }
  }

  // A message with a REPLY answers the first message with that MSGID;
  // without one (bySubject), the first message of its subject. Keys are
  // compared by their 64-bit hashes: two different keys that hash alike
  // would make a false link. The chance is the number of pairs over 2^64:
  // about 5 in 10^8 for a million REPLYs against a million MSGIDs. Such a
  // link is only a field that the next link run rewrites; no message is
  // changed or lost by it.
  ReplyLinkTable links(base.count);
  std::int64_t replies = 0;
  const auto link = [&](std::int32_t n, std::int32_t parent) {
    if (parent == n) return;
    links.SetReplyTo(n, parent);
    ++replies;
  };
  SortByKey(ids);
  for (const Keyed& a : answers) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), a.hash(),
                                     [](const Keyed& k, std::uint64_t h) { return k.hash() < h; });
    if (at != ids.end() && at->hash() == a.hash()) link(a.n(), at->n());
  }
  Release(ids);
  Release(answers);
  SortByKey(subjects);
  for (std::size_t i = 0; i < subjects.size();) {
    std::size_t end = i + 1;
    for (; end < subjects.size() && subjects[end].hash() == subjects[i].hash(); ++end) {
      if (subjects[end].mark == 0U) link(subjects[end].n(), subjects[i].n());
    }
    i = end;
  }
  Release(subjects);
  links.ChainRepliesByNumber();

  if (options.dryRun) {
    // A packet is the one format that stores no links; the others are
    // only known to take them when they are written.
    if (!opened.name.format->keepsReplyLinks) return NoLinks(options.base, opened);
    opened.base.reset();
    Print("would link " + Plural(replies, "reply", "replies") + "\n");
    return FinishOutput(kip::kExOk);
  }
  std::int32_t changed = 0;
  switch (base.WriteReplyLinks(links, changed)) {
    case LinkOutcome::kDone:
      break;
    case LinkOutcome::kUnsupported:
      return NoLinks(options.base, opened);
    case LinkOutcome::kLocked:
      return Fail(options.base, "locked by another program", kip::kExTempFail);
    case LinkOutcome::kChanged:
      return Fail(options.base, "changed by another program while linking: nothing written",
                  kip::kExTempFail);
    case LinkOutcome::kFailed:
      return Fail(options.base,
                  "cannot write the links (" + Plural(changed, "message") + " written)",
                  kip::kExIoErr);
  }
  opened.base.reset();
  Print("linked " + Plural(replies, "reply", "replies") + ", " + Plural(changed, "message") +
        " changed\n");
  return FinishOutput(kip::kExOk);
}

int RunDupes(const DupesOptions& options) {
  std::vector<OpenedBase> bases;
  std::int64_t messages = 0;
  for (const std::string& name : options.bases) {
    bases.push_back(OpenNamed(name, options.remove ? Use::kChange : Use::kRead));
    if (bases.back().base == nullptr) return bases.back().code;
    bases.back().base->readFields = kUpkeepFields;
    messages += std::max(bases.back().base->count, 0);
  }
  if (NamedTwice(bases)) {
    return Fail("dupes", "a base is named twice: each of its messages would be its own duplicate",
                kip::kExUsage);
  }

  // A message's key: its MSGID key, or without one the hash of its content.
  // A reader may make a MSGID up for a message without one, afresh with
  // each read: a MSGID that two reads do not agree on is taken for none.
  // The table holds 64-bit hashes of the keys; a message whose hash is
  // there already is a duplicate only when the first message, read again,
  // shows the same key, so that a chance match of two hashes deletes
  // nothing.
  FirstSeen first(messages);
  std::vector<Chosen> chosen(bases.size());
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  auto other = std::make_unique<MsgRecord>();
  std::int64_t found = 0;
  for (std::size_t b = 0; b < bases.size(); ++b) {
    MsgBase& base = *bases[b].base;
    for (std::int32_t n = 1; n <= base.count; ++n) {
      if (!ReadLiveMessage(base, *record, n)) continue;
      std::string id = record->hadMsgId ? MsgIdKey(record->msgId.view()) : std::string();
      if (!id.empty() &&
          (!ReadLiveMessage(base, *other, n) || other->msgId.view() != record->msgId.view())) {
        id.clear();
      }
      const std::uint64_t content = ContentHash(*record);
      const std::uint64_t hash =
          KeyHash(id.empty() ? "hash " + std::to_string(content) : "msgid " + id);
      const FirstSeen::Place* at =
          first.FindOrAdd(hash, static_cast<std::uint32_t>(b), n, [&](const FirstSeen::Place& p) {
            if (!ReadLiveMessage(*bases[p.base].base, *other, p.number)) return false;
            if (!id.empty()) return other->hadMsgId && MsgIdKey(other->msgId.view()) == id;
            return ContentHash(*other) == content;
          });
      if (at == nullptr) continue;
      ++found;
      std::string line = options.bases[b] + " " + std::to_string(n) + ": " +
                         Summary(*record, decoder) + " (duplicate of " + options.bases[at->base] +
                         " " + std::to_string(at->number) + ")";
      if (options.remove && Guarded(*record)) {
        line += ": kept, local and unsent or locked";
      } else if (options.remove) {
        chosen[b].Add(n, Fingerprint(*record, content));
      }
      Print(line + "\n");
    }
  }
  int code = kip::kExOk;
  std::int64_t deleted = 0;
  for (std::size_t b = 0; b < bases.size() && code == kip::kExOk; ++b) {
    code = DeleteChosen(*bases[b].base, options.bases[b], chosen[b], deleted);
  }
  bases.clear();
  Print(options.remove ? "deleted " + Plural(deleted, "duplicate") + "\n"
                       : "found " + Plural(found, "duplicate") + "\n");
  return FinishOutput(code);
}

}  // namespace quib::cli
