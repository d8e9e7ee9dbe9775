// quib purge, quib link and quib dupes: the upkeep of bases that other
// programs fill.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "msgbase/datetime.h"
#include "tools/common/exit_codes.h"
#include "tools/common/origin_merge.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"
#include "tools/quib/upkeep_scan.h"

namespace quib::cli {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// The facts of every message of base that reads and is not deleted, in
// number order. With stableIds, a message that shows a MSGID is read a
// second time: a reader may make one up from the origin address with a
// fresh serial each time, and a MSGID that two reads do not agree on is
// taken for none.
std::vector<MessageFacts> LiveMessages(MsgBase& base, bool stableIds) {
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  std::vector<MessageFacts> live;
  for (std::int32_t n = 1; n <= base.count; ++n) {
    if (!ReadLiveMessage(base, *record, n)) continue;
    MessageFacts facts = FactsOf(n, *record, decoder);
    if (stableIds && !facts.msgId.empty()) {
      const std::string first(record->msgId.view());
      if (!ReadLiveMessage(base, *record, n) || record->msgId.view() != first) facts.msgId.clear();
    }
    live.push_back(std::move(facts));
  }
  return live;
}

// "1 message", "2 messages"; plural is the word for more than one.
std::string Plural(std::int64_t n, std::string_view word, std::string_view plural = {}) {
  std::string text = std::to_string(n) + " ";
  if (n == 1) return text + std::string(word);
  return plural.empty() ? text + std::string(word) + "s" : text + std::string(plural);
}

// Deletes the messages of base (numbers descending, so that a format that
// closes the gap moves none of the others still to go), each only while it
// still reads as it did when it was chosen. The exit code: 0, 75 when
// another program holds the base or changed it meanwhile, 74 when a
// deletion fails. deleted receives how many went.
int DeleteChosen(MsgBase& base, std::string_view name, std::vector<MessageFacts> chosen,
                 std::int64_t& deleted) {
  std::sort(chosen.begin(), chosen.end(),
            [](const MessageFacts& a, const MessageFacts& b) { return a.number > b.number; });
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  for (const MessageFacts& f : chosen) {
    const std::string what = "message " + std::to_string(f.number);
    if (!ReadLiveMessage(base, *record, f.number) ||
        FactsOf(f.number, *record, decoder).fingerprint != f.fingerprint) {
      return Fail(name, what + " changed meanwhile: stopped, nothing more deleted",
                  kip::kExTempFail);
    }
    if (base.DeleteMsg(f.number) != kStatusOk) {
      if (base.LockedElsewhere()) {
        return Fail(name, "locked by another program", kip::kExTempFail);
      }
      return Fail(name, what + ": cannot delete it", kip::kExIoErr);
    }
    ++deleted;
  }
  return kip::kExOk;
}

// True when two of the names share a file (one base named twice).
bool NamedTwice(const std::vector<OpenedBase>& bases) {
  std::vector<kip::FileId> seen;
  for (const OpenedBase& b : bases) {
    for (const kip::FileId& id : kip::IdsOf(kip::PresentFiles(b.name))) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
      seen.push_back(id);
    }
  }
  return false;
}

}  // namespace

int RunPurge(const PurgeOptions& options) {
  if ((options.olderThanDays < 0) == (options.keep < 0)) {
    return Fail("purge", "give one of --older-than DAYS and --keep N", kip::kExUsage);
  }
  OpenedBase opened = OpenNamed(options.base, options.dryRun ? Use::kRead : Use::kChange);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  std::vector<MessageFacts> live = LiveMessages(base, false);
  const auto dateOf = [&](const MessageFacts& f) {
    return options.byArrival ? f.arrived : f.written;
  };

  std::vector<MessageFacts> candidates;
  if (options.olderThanDays >= 0) {
    const std::int64_t limit =
        DateTimeToSeconds(GetNow()) - std::int64_t{options.olderThanDays} * kSecondsPerDay;
    for (const MessageFacts& f : live) {
      if (dateOf(f) != 0 && dateOf(f) < limit) candidates.push_back(f);
    }
  } else {
    std::vector<MessageFacts> byAge = live;
    std::stable_sort(byAge.begin(), byAge.end(), [&](const MessageFacts& a, const MessageFacts& b) {
      return dateOf(a) > dateOf(b);
    });
    for (std::size_t i = static_cast<std::size_t>(options.keep); i < byAge.size(); ++i) {
      if (dateOf(byAge[i]) != 0) candidates.push_back(byAge[i]);
    }
  }
  std::vector<MessageFacts> chosen;
  std::int64_t guarded = 0;
  for (const MessageFacts& f : candidates) {
    if (f.guarded) {
      ++guarded;
    } else {
      chosen.push_back(f);
    }
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const MessageFacts& a, const MessageFacts& b) { return a.number < b.number; });

  std::string out;
  int code = kip::kExOk;
  std::int64_t purged = 0;
  if (options.dryRun) {
    for (const MessageFacts& f : chosen) {
      out += "would purge " + std::to_string(f.number) + ": " + f.summary + "\n";
    }
    out += "would purge " + Plural(static_cast<std::int64_t>(chosen.size()), "message") + "\n";
  } else {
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
  OpenedBase opened = OpenNamed(options.base, Use::kChange);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  const std::vector<MessageFacts> live = LiveMessages(base, false);

  // The first message of each MSGID and of each subject.
  std::unordered_map<std::string, std::int32_t> byMsgId;
  std::unordered_map<std::string, std::int32_t> bySubject;
  for (const MessageFacts& f : live) {
    if (!f.msgId.empty()) byMsgId.emplace(f.msgId, f.number);
    if (!f.subject.empty()) bySubject.emplace(f.subject, f.number);
  }
  std::vector<ReplyLinks> links(static_cast<std::size_t>(std::max(base.count, 0)));
  std::int64_t replies = 0;
  std::vector<std::int32_t> lastReply(links.size() + 1, 0);
  for (const MessageFacts& f : live) {
    std::int32_t parent = 0;
    if (!f.replyId.empty()) {
      const auto found = byMsgId.find(f.replyId);
      if (found != byMsgId.end()) parent = found->second;
    } else if (options.bySubject && !f.subject.empty()) {
      parent = bySubject.at(f.subject);
    }
    if (parent == 0 || parent == f.number) continue;
    links[static_cast<std::size_t>(f.number - 1)].replyTo = parent;
    links[static_cast<std::size_t>(parent - 1)].replies.push_back(f.number);
    // Replies come in number order: the one before names this one next.
    if (const std::int32_t before = lastReply[static_cast<std::size_t>(parent)]; before != 0) {
      links[static_cast<std::size_t>(before - 1)].nextReply = f.number;
    }
    lastReply[static_cast<std::size_t>(parent)] = f.number;
    ++replies;
  }

  std::int32_t changed = 0;
  switch (base.WriteReplyLinks(links, changed)) {
    case LinkOutcome::kDone:
      break;
    case LinkOutcome::kUnsupported:
      return Fail(options.base,
                  "the " + std::string(kip::FormatName(opened.name.format)) +
                      " format keeps no reply links",
                  kip::kExDataErr);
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
  for (const std::string& name : options.bases) {
    bases.push_back(OpenNamed(name, options.remove ? Use::kChange : Use::kRead));
    if (bases.back().base == nullptr) return bases.back().code;
  }
  if (NamedTwice(bases)) {
    return Fail("dupes", "a base is named twice: each of its messages would be its own duplicate",
                kip::kExUsage);
  }
  struct Place {
    std::size_t base;
    std::int32_t number;
  };
  std::unordered_map<std::string, Place> first;
  std::vector<std::vector<MessageFacts>> chosen(bases.size());
  std::string out;
  std::int64_t found = 0;
  std::int64_t guarded = 0;
  for (std::size_t b = 0; b < bases.size(); ++b) {
    for (const MessageFacts& f : LiveMessages(*bases[b].base, true)) {
      const std::string key =
          f.msgId.empty() ? "hash " + std::to_string(f.contentHash) : "msgid " + f.msgId;
      const auto [at, fresh] = first.emplace(key, Place{b, f.number});
      if (fresh) continue;
      ++found;
      const Place& p = at->second;
      std::string line = options.bases[b] + " " + std::to_string(f.number) + ": " + f.summary +
                         " (duplicate of " + options.bases[p.base] + " " +
                         std::to_string(p.number) + ")";
      if (options.remove && f.guarded) {
        ++guarded;
        line += ": kept, local and unsent or locked";
      } else if (options.remove) {
        chosen[b].push_back(f);
      }
      out += line + "\n";
    }
  }
  int code = kip::kExOk;
  std::int64_t deleted = 0;
  for (std::size_t b = 0; b < bases.size() && code == kip::kExOk; ++b) {
    code = DeleteChosen(*bases[b].base, options.bases[b], chosen[b], deleted);
  }
  bases.clear();
  out += options.remove ? "deleted " + Plural(deleted, "duplicate") + "\n"
                        : "found " + Plural(found, "duplicate") + "\n";
  Print(out);
  return FinishOutput(code);
}

}  // namespace quib::cli
