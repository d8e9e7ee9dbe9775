// quib info and quib check: what the format tells about a base.
#include <algorithm>
#include <string>

#include "msgbase/base_pack.h"
#include "msgbase/base_report.h"
#include "tools/common/exit_codes.h"
#include "tools/common/open_failure.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

constexpr std::string_view kSecretMask = "********";

std::string FactValue(const BaseFact& fact) {
  if (fact.kind == FactKind::kSecret) {
    return fact.value.empty() ? "none" : std::string(kSecretMask);
  }
  return fact.value;
}

// Repairs the damaged base; prints each message it dropped, then what was
// done. kExOk when the base was
// repaired, or when its format has nothing to repair (the check reports).
int RepairNamed(const std::string& argument, const BaseName& name) {
  const PackResult r = RepairBase(name.identifier);
  std::string moves;
  for (const std::string& move : r.repairMoves) {
    moves += argument;
    moves += ": repair: ";
    moves += move;
    moves += '\n';
  }
  Print(moves);
  switch (r.outcome) {
    case PackOutcome::kDone: {
      std::string out;
      for (const DroppedMessage& d : r.dropped) {
        out += argument + ": repair: dropped message " + std::to_string(d.number) + ": " +
               d.reason + "\n";
      }
      if (name.format != nullptr && name.format->directory) {
        out += argument + ": repair: " + std::to_string(r.live) + " message files kept, " +
               std::to_string(r.repairMoves.size()) + " renamed\n";
      } else {
        out += argument + ": repair: rebuilt from the messages, " + std::to_string(r.messages) +
               " positions, " + std::to_string(r.live) + " live\n";
      }
      Print(out);
      return kip::kExOk;
    }
    case PackOutcome::kUnsupported:
      return kip::kExOk;
    case PackOutcome::kLocked:
      return Fail(argument, "locked by another program", kip::kExTempFail);
    case PackOutcome::kNoSpace:
      return Fail(argument, "no room for the repaired files", kip::kExCantCreat);
    case PackOutcome::kDamaged:
      return Fail(argument, "cannot be repaired, nothing changed: " + r.detail, kip::kExDataErr);
    case PackOutcome::kFailed:
      break;
  }
  return Fail(argument, "repair failed: " + r.detail, kip::kExIoErr);
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  OpenedBase opened = OpenNamed(options.base, Use::kRead);
  if (opened.base == nullptr) return opened.code;
  BaseFacts facts;
  opened.base->Describe(facts);
  if (facts.empty()) {
    AddFact(facts, "format", FormatName(opened.name.format));
    AddFact(facts, "messages", opened.base->count);
  }
  std::size_t width = 0;
  for (const BaseFact& fact : facts)
    width = std::max(width, fact.key.size());
  std::string out;
  for (const BaseFact& fact : facts) {
    out += fact.key;
    out += ':';
    out.append(width - fact.key.size() + 1, ' ');
    out += FactValue(fact);
    out += '\n';
  }
  Print(out);
  return FinishOutput(kip::kExOk);
}

int RunCheck(const CheckOptions& options) {
  const BaseName name = NameBase(options.base);
  if (FindPendingPack(name.identifier) == PackPending::kInterrupted && !options.repair) {
    Print(options.base + ": pack: interrupted; quib check --repair finishes it\n");
    return FinishOutput(kip::kExDataErr);
  }
  if (options.repair && FindPendingPack(name.identifier) != PackPending::kNone) {
    const PackOutcome outcome = RecoverInterruptedPack(name.identifier);
    if (outcome == PackOutcome::kLocked) {
      return Fail(options.base, "locked by another program", kip::kExTempFail);
    }
    if (outcome != PackOutcome::kDone) {
      return Fail(options.base, "the interrupted pack could not be finished", kip::kExIoErr);
    }
    Print(options.base + ": pack: the interrupted pack is finished or undone\n");
  }
  OpenedBase opened = OpenNamed(options.base, Use::kRead);
  // Before a repair only soundness matters: what is printed is the check
  // after it.
  BaseProblems problems = options.repair ? BaseProblems(1) : BaseProblems();
  if (opened.base != nullptr && !opened.base->Check(problems)) {
    return Fail(options.base,
                "the " + std::string(FormatName(opened.name.format)) + " format has no check",
                kip::kExDataErr);
  }
  // A file locked by another program could not be checked: no damage, and
  // nothing a repair could mend.
  const bool damaged = opened.base == nullptr ? opened.code == kip::kExDataErr : problems.damaged();
  if (options.repair && damaged) {
    // Closed before the repair locks the base: closing a descriptor of the
    // locked file would drop the lock.
    opened = OpenedBase{};
    const int code = RepairNamed(options.base, name);
    if (code != kip::kExOk) return code;
    problems = BaseProblems();
    opened = OpenNamed(options.base, Use::kRead);
    if (opened.base != nullptr) opened.base->Check(problems);
  }
  if (opened.base == nullptr) return opened.code;
  // Printed in pieces: a base with a problem for each of a million
  // messages is not copied into one string.
  std::string out;
  for (const BaseProblem& problem : problems) {
    out += options.base + ": " + problem.location + ": " + problem.text + "\n";
    if (out.size() >= 64 * 1024) {
      Print(out);
      out.clear();
    }
  }
  if (problems.empty()) out = options.base + ": no problems found\n";
  // The files of a pack that stopped before its switch do no harm to the
  // base, but they hold a copy of it.
  if (FindPendingPack(name.identifier) == PackPending::kTemporary) {
    out += options.base +
           ": pack: files of a pack that stopped before it switched are left beside the base; "
           "quib check --repair or the next pack removes them\n";
  }
  Print(out);
  const int code = problems.damaged() ? kip::kExDataErr
                   : problems.empty() ? kip::kExOk
                                      : kip::kExTempFail;
  return FinishOutput(code);
}

}  // namespace quib::cli
