// quib copy and quib delete: the commands that change a base.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/origin_merge.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"
#include "tools/quib/progress.h"
#include "tools/quib/range.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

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
// destination; 0 when every one can.
std::int32_t FirstMisfit(MsgBase& base, const MessageRange& range, MsgRecord& record,
                         const BaseName& destination) {
  std::int32_t first = 0;
  range.ForEach(base.count, NextOf(base), [&](std::int32_t n, bool /*single*/) {
    if (first == 0 && n <= base.count && ReadLiveMessage(base, record, n) &&
        !FitsDestination(record, destination)) {
      first = n;
    }
  });
  return first;
}

}  // namespace

int RunCopy(const CopyOptions& options) {
  const std::optional<MessageRange> range =
      options.range.empty() ? MessageRange::All() : MessageRange::Parse(options.range);
  if (!range) return Fail(options.range, "not a message range", kip::kExUsage);
  OpenedBase source = OpenNamed(options.source, Use::kRead);
  if (source.base == nullptr) return source.code;
  const BaseName destinationName = NameBase(options.destination);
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

  ProgressBar progress("copying", range->Size(from.count, NextOf(from)), !options.quiet);
  std::int64_t done = 0;
  std::int64_t copied = 0;
  int code = kip::kExOk;
  // The messages go in batches, each under one hold of the destination's
  // writer lock; EndBatch below writes the last one, wherever the loop
  // stops.
  to.BeginBatch();
  range->ForEach(from.count, NextOf(from), [&](std::int32_t n, bool /*single*/) {
    progress.Update(done++);
    if (code != kip::kExOk || n > from.count) return;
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
    std::string summary =
        "copied " + std::to_string(copied) + (copied == 1 ? " message" : " messages");
    if (changed > 0) {
      summary += " (" + std::to_string(changed) +
                 " with NUL bytes dropped: the destination format cannot hold them)";
    }
    Print(summary + "\n");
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
