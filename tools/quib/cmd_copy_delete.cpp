// quib copy and quib delete: the commands that change a base.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/origin_merge.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"
#include "tools/quib/progress.h"
#include "tools/quib/range.h"
#include "tools/quib/session.h"
#include "tools/quib/stop_signals.h"
#include "tools/quib/upkeep_scan.h"

namespace quib::cli {
namespace {

// The password field of a packet header holds this many characters.
constexpr std::size_t kPacketPasswordSize = 8;

// True when the two names share a file (the same base named twice).
bool SameBase(const BaseName& a, const BaseName& b) {
  const std::vector<kip::FileId> left = kip::IdsOf(PresentFiles(a));
  for (const kip::FileId& id : kip::IdsOf(PresentFiles(b))) {
    if (std::find(left.begin(), left.end(), id) != left.end()) return true;
  }
  return false;
}

// "N: FROM -> TO: SUBJECT" for the lines of delete (raw bytes decoded with
// the fallback code page of list and show).
std::string Summary(std::int32_t n, const MsgRecord& record, Utf8Decoder& decoder) {
  return std::to_string(n) + ": " + Summary(record, RecordText(decoder, record, kDefaultCharset));
}

// True when record can go into a base named destination: a packet tells
// echomail by its AREA line alone, so echomail without a tag would arrive
// there as netmail.
bool FitsDestination(const MsgRecord& record, const BaseName& destination) {
  return destination.format == nullptr || !destination.format->echomailNeedsArea ||
         !IsEchomail(record) || !record.area.empty();
}

int NoAreaTag(const CopyOptions& options, std::int32_t n) {
  return Fail(options.source,
              "message " + std::to_string(n) +
                  " is echomail and the base stores no area tag: name the area with --area TAG",
              kip::kExUsage);
}

// The first message of the range that cannot go into a base named
// destination; 0 when every one can, or when a stop signal ends the search
// (the copy then stops before its first message).
std::int32_t FirstMisfit(MsgBase& base, const MessageRange& range, MsgRecord& record,
                         const BaseName& destination) {
  std::int32_t first = 0;
  range.ForEach(base.count, NextOf(base), [&](std::int32_t n, bool /*single*/) {
    if (first == 0 && StopSignals::Received() == 0 && n <= base.count &&
        ReadLiveMessage(base, record, n) && !FitsDestination(record, destination)) {
      first = n;
    }
  });
  return first;
}

// True when text is a node address a packet header holds: zone:net/node
// or zone:net/node.point, each a decimal number up to 65535, the zone not 0.
bool IsHeaderAddress(std::string_view text) {
  constexpr std::array<char, 4> kEnds = {':', '/', '.', '\0'};
  std::array<unsigned, 4> words{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, words[i]);
    if (error != std::errc() || words[i] > 0xFFFFU) return false;
    at = static_cast<std::size_t>(end - text.data());
    if (at == text.size()) return i >= 2 && words[0] != 0;
    if (text[at] != kEnds[i]) return false;
    ++at;
  }
  return false;
}

bool HeaderOptionsGiven(const CopyOptions& options) {
  return options.origAddress || options.destAddress || options.password;
}

// The usage error of the header options, or 0 when they can be used for a
// base named destination (a format of unknown name is left to the open).
int CheckHeaderOptions(const CopyOptions& options, const BaseName& destination) {
  const std::pair<const char*, const std::optional<std::string>*> kAddresses[] = {
      {"--from", &options.origAddress}, {"--to", &options.destAddress}};
  for (const auto& [option, address] : kAddresses) {
    if (*address && !IsHeaderAddress(**address)) {
      return Fail(
          option,
          "'" + **address + "' is not a node address: write zone:net/node or zone:net/node.point",
          kip::kExUsage);
    }
  }
  if (options.password && options.password->size() > kPacketPasswordSize) {
    return Fail("--password", "longer than the 8 characters a packet header holds", kip::kExUsage);
  }
  if (HeaderOptionsGiven(options) && destination.format != nullptr &&
      !destination.format->hasHeaderData) {
    return Fail(options.destination,
                "--from, --to and --password set a packet's header, and this is a " +
                    std::string(destination.format->name) + ", not a packet",
                kip::kExUsage);
  }
  return kip::kExOk;
}

// Gives the packet its header before any message is written: a packet
// made now gets the header of a packet source, then the fields the options
// give replace theirs; an existing packet is rewritten only for options.
int SetPacketHeader(const CopyOptions& options, MsgBase& from, bool sourceHasHeader, MsgBase& to,
                    bool made) {
  bool change = false;
  if (made && sourceHasHeader) {
    to.SetOrigAddr(from.GetOrigAddr().view());
    to.SetDestAddr(from.GetDestAddr().view());
    to.SetPassword(from.GetPassword().view());
    change = true;
  }
  if (options.origAddress) to.SetOrigAddr(*options.origAddress);
  if (options.destAddress) to.SetDestAddr(*options.destAddress);
  if (options.password) to.SetPassword(*options.password);
  change = change || HeaderOptionsGiven(options);
  if (change && to.WriteHeaderData() != kStatusOk) {
    return Fail(options.destination, "cannot write the packet header", kip::kExIoErr);
  }
  return kip::kExOk;
}

// What tells one message from another for --skip-existing: its MSGID, or a
// hash of its content and addresses for a message without one.
// The set keeps the MSGID keys whole and the content as 64-bit hashes.
class ExistingMessages {
 public:
  void Add(const MsgRecord& record) {
    const std::string id = IdOf(record);
    if (id.empty()) {
      hashes_.insert(HashOf(record));
    } else {
      ids_.insert(id);
    }
  }
  [[nodiscard]] bool Holds(const MsgRecord& record) const {
    const std::string id = IdOf(record);
    return id.empty() ? hashes_.contains(HashOf(record)) : ids_.contains(id);
  }

 private:
  static std::string IdOf(const MsgRecord& record) {
    return record.hadMsgId ? MsgIdKey(record.msgId.view()) : std::string();
  }
  // The names, subject, date written (to two seconds, which JAM and Squish
  // keep), addresses, text, tear line and origin.
  static std::uint64_t HashOf(const MsgRecord& record) {
    std::string key;
    for (const std::string_view field :
         {record.fromName.view(), record.toName.view(), record.subject.view(),
          record.tearLine.view(), record.origin.view()}) {
      key += std::to_string(field.size()) + ":";
      key += field;
    }
    key += std::to_string(WrittenSeconds(record) / 2) + " " + AddressText(record, true) + " " +
           AddressText(record, false) + " ";
    key += record.text->view();
    return KeyHash(key);
  }
  static std::string AddressText(const MsgRecord& record, bool orig) {
    const auto word = [](std::uint16_t value) { return std::to_string(value); };
    return orig ? word(record.origZone) + ":" + word(record.origNet) + "/" + word(record.origNode) +
                      "." + word(record.origPoint)
                : word(record.destZone) + ":" + word(record.destNet) + "/" + word(record.destNode) +
                      "." + word(record.destPoint);
  }

  std::unordered_set<std::string> ids_;
  std::unordered_set<std::uint64_t> hashes_;
};

// Reads every live message of base into existing, with a progress bar; a
// stop signal ends the reading at once (and the copy stops before its first
// message).
void CollectExisting(MsgBase& base, MsgRecord& record, bool quiet, ExistingMessages& existing) {
  ProgressBar progress("reading the destination", base.count, !quiet);
  std::int64_t done = 0;
  for (std::int32_t n = base.NextMsg(0); n != 0 && StopSignals::Received() == 0;
       n = base.NextMsg(n)) {
    progress.Update(done++);
    if (ReadLiveMessage(base, record, n)) existing.Add(record);
  }
}

// "copied N messages", "copied N of M messages" for a stopped copy, then
// what was skipped and changed.
std::string CopySummary(std::int64_t copied, std::int64_t total, bool stopped,
                        const CopyOptions& options, std::int64_t skipped, std::int32_t changed) {
  std::string summary = "copied " + std::to_string(copied);
  if (stopped) summary += " of " + std::to_string(total);
  summary += (stopped ? total : copied) == 1 ? " message" : " messages";
  if (options.skipExisting) summary += ", skipped " + std::to_string(skipped) + " already there";
  if (changed > 0) {
    summary += " (" + std::to_string(changed) +
               " with NUL bytes dropped: the destination format cannot hold them)";
  }
  return summary + "\n";
}

}  // namespace

int RunCopy(const CopyOptions& options) {
  // A stop signal is kept from here on and acted on between two messages.
  const StopSignals signals;
  const std::optional<MessageRange> range =
      options.range.empty() ? MessageRange::All() : MessageRange::Parse(options.range);
  if (!range) return Fail(options.range, "not a message range", kip::kExUsage);
  const BaseName destinationName = NameBase(options.destination);
  if (const int code = CheckHeaderOptions(options, destinationName); code != kip::kExOk) {
    return code;
  }
  OpenedBase source = OpenNamed(options.source, Use::kRead);
  if (source.base == nullptr) return source.code;
  if (SameBase(source.name, destinationName)) {
    return Fail(options.destination, "is the source base", kip::kExUsage);
  }
  auto record = std::make_unique<MsgRecord>();
  // Echomail without a tag is refused before the packet is made.
  if (options.area.empty() && destinationName.format != nullptr &&
      destinationName.format->echomailNeedsArea) {
    const std::int32_t misfit = FirstMisfit(*source.base, *range, *record, destinationName);
    if (misfit != 0) return NoAreaTag(options, misfit);
  }
  OpenedBase destination = OpenNamed(options.destination, Use::kFill);
  if (destination.base == nullptr) return destination.code;
  MsgBase& from = *source.base;
  MsgBase& to = *destination.base;
  int code = kip::kExOk;
  if (destination.name.format->hasHeaderData) {
    code = SetPacketHeader(options, from, source.name.format->hasHeaderData, to,
                           !destinationName.present);
  }
  ExistingMessages existing;
  if (code == kip::kExOk && options.skipExisting) {
    CollectExisting(to, *record, options.quiet, existing);
  }

  const std::int64_t total = range->Size(from.count, NextOf(from));
  ProgressBar progress("copying", total, !options.quiet);
  std::int64_t done = 0;
  std::int64_t copied = 0;
  std::int64_t skipped = 0;
  int stop = 0;
  // The messages go in batches, each under one hold of the destination's
  // writer lock; EndBatch below writes the last one, wherever the loop
  // stops.
  to.BeginBatch();
  range->ForEach(from.count, NextOf(from), [&](std::int32_t n, bool /*single*/) {
    if (code != kip::kExOk || stop != 0) return;
    // The one point where a stop signal ends the copy: the last message is
    // written whole and the next one not begun.
    stop = StopSignals::Received();
    if (stop != 0) return;
    progress.Update(done++);
    if (n > from.count) return;
    if (!ReadLiveMessage(from, *record, n)) {
      // Nothing is left out without a word: the copy stops at a message it
      // cannot read now, so that copying again from it keeps the order.
      if (from.lastReadLocked) {
        code = Fail(options.source,
                    LockedMessageText(from, n) + "; stopped: copy from message " +
                        std::to_string(n) + " on again later",
                    kip::kExTempFail);
      }
      return;
    }
    ForgetMadeUpKludges(*record);
    if (options.skipExisting && existing.Holds(*record)) {
      ++skipped;
      return;
    }
    // Netmail stays netmail: the tag goes to echomail alone.
    if (!options.area.empty() && IsEchomail(*record)) record->area = options.area;
    if (!FitsDestination(*record, destination.name)) {
      code = NoAreaTag(options, n);
      return;
    }
    if (to.AppendMsg(record.get()) != kStatusOk) {
      copied -= to.batchLost;
      code = to.LockedElsewhere()
                 ? Fail(options.destination, "locked by another program", kip::kExTempFail)
                 : Fail(options.destination,
                        "cannot write message " + std::to_string(n) + " into it", kip::kExIoErr);
      return;
    }
    ++copied;
  });
  if (to.EndBatch() != kStatusOk) {
    copied -= to.batchLost;
    if (code == kip::kExOk) {
      code = Fail(options.destination, "cannot write the last messages into it", kip::kExIoErr);
    }
  }
  // The destination is closed (and a packet's deletions applied) and the
  // bar cleared before the summary.
  const std::int32_t changed = to.nulDroppedCount;
  destination.base.reset();
  progress.Clear();
  if (!options.quiet) {
    Print(CopySummary(copied, total, stop != 0, options, skipped, changed));
  }
  if (stop != 0 && code == kip::kExOk) {
    Report(options.destination, std::string("stopped by ") + StopSignals::Name(stop) +
                                    ": copy again with --skip-existing to copy the rest");
    const int flushed = FinishOutput(kip::kExOk);
    return flushed == kip::kExOk ? StopSignals::ExitCode(stop) : flushed;
  }
  return FinishOutput(code);
}

int RunDelete(const DeleteOptions& options) {
  const std::optional<MessageRange> range = MessageRange::ParseAll(options.numbers);
  if (!range) {
    return Fail(MessageRange::FirstRefused(options.numbers), "not a message range", kip::kExUsage);
  }
  OpenedBase opened = OpenNamed(options.base, options.dryRun ? Use::kRead : Use::kChange);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();

  // Every number is read first: a wrong one deletes nothing.
  std::vector<std::int32_t> numbers;
  std::vector<std::string> lines;
  std::set<std::int32_t> seen;
  int code = kip::kExOk;
  range->ForEach(base.count, NextOf(base), [&](std::int32_t n, bool single) {
    if (!seen.insert(n).second) return;
    if (!ReadLiveMessage(base, *record, n)) {
      // A span deletes the messages it holds; a number alone must be one.
      if (base.lastReadLocked) {
        code = Fail(options.base, LockedMessageText(base, n), kip::kExTempFail);
      } else if (single) {
        code = Fail(options.base, "message " + std::to_string(n) + ": no such message",
                    kip::kExDataErr);
      }
      return;
    }
    numbers.push_back(n);
    lines.push_back(Summary(n, *record, decoder));
  });
  if (code != kip::kExOk) return code;

  // In number order; a format that closes the gap renumbers the messages
  // behind a deleted one, so DeleteMsgs deletes from the highest down.
  std::vector<std::size_t> order(numbers.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
  if (options.dryRun) {
    for (const std::size_t i : order)
      Print("would delete " + lines[i] + "\n");
    opened.base.reset();
    return FinishOutput(code);
  }
  // Each message must still be the one read above when its turn comes.
  std::vector<std::int32_t> sorted;
  std::vector<std::string> sortedLines;
  for (const std::size_t i : order) {
    sorted.push_back(numbers[i]);
    sortedLines.push_back(lines[i]);
  }
  const auto confirm = [&](std::int32_t n) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), n);
    return ReadLiveMessage(base, *record, n) &&
           Summary(n, *record, decoder) ==
               sortedLines[static_cast<std::size_t>(at - sorted.begin())];
  };
  std::int32_t deleted = 0;
  const DeleteOutcome outcome = base.DeleteMsgs(sorted, confirm, deleted);
  // The highest numbers went first: the last `deleted` of them are gone.
  const std::size_t firstGone = sorted.size() - static_cast<std::size_t>(deleted);
  for (std::size_t i = firstGone; i < sorted.size(); ++i)
    Print("deleted " + sortedLines[i] + "\n");
  const std::string next =
      firstGone > 0 ? "message " + std::to_string(sorted[firstGone - 1]) : std::string("message");
  switch (outcome) {
    case DeleteOutcome::kDone:
      break;
    case DeleteOutcome::kLocked:
      code = Fail(options.base, "locked by another program", kip::kExTempFail);
      break;
    case DeleteOutcome::kStopped:
      code = Fail(options.base, next + " changed meanwhile: stopped, nothing more deleted",
                  kip::kExTempFail);
      break;
    case DeleteOutcome::kFailed:
      code = Fail(options.base, next + ": cannot delete it", kip::kExIoErr);
      break;
  }
  opened.base.reset();
  return FinishOutput(code);
}

}  // namespace quib::cli
