// quib pack: a JAM or Squish base rewritten without its deleted messages; a
// message directory renumbered 1..n on request.
#include <string>

#include "msgbase/base_pack.h"
#include "tools/common/exit_codes.h"
#include "tools/common/open_failure.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"

namespace quib::cli {

int RunPack(const PackOptions& options) {
  const BaseName name = NameBase(options.base);
  // An absent base is reported as "no such base" with kExNoInput; a present base whose format is
  // not known gives the format text with kExDataErr.
  if (name.format == nullptr || !name.present) {
    return Fail(options.base, name.present ? UnknownFormatText(name) : "no such base",
                name.present ? kip::kExDataErr : kip::kExNoInput);
  }
  // dryRun and renumber go straight to PackBase; every outcome but kDone ends the run below with
  // its own exit code.
  const PackResult r = PackBase(name.identifier, options.dryRun, options.renumber);
  switch (r.outcome) {
    case PackOutcome::kDone:
      break;
    case PackOutcome::kUnsupported:
      return Fail(options.base,
                  "the " + std::string(FormatName(name.format)) + " format is not packed",
                  kip::kExDataErr);
    case PackOutcome::kLocked:
      return Fail(options.base, "locked by another program", kip::kExTempFail);
    case PackOutcome::kNoSpace:
      // bytesAfter is the size the new files would need, which is why it appears in the no-space
      // message.
      return Fail(options.base,
                  "not enough free space for " + std::to_string(r.bytesAfter) +
                      " bytes of new files; nothing changed",
                  kip::kExCantCreat);
    case PackOutcome::kDamaged:
      return Fail(options.base, "damaged, not packed: " + r.detail, kip::kExDataErr);
    case PackOutcome::kFailed:
      return Fail(options.base, r.detail, kip::kExIoErr);
  }
  // For a message directory, r.live counts the files and r.messages is the highest number.
  if (name.format->directory) {
    std::string out = options.base + ": " + std::to_string(r.live) + " messages, highest number " +
                      std::to_string(r.messages);
    // nothingToPack means no renumbering was asked for or needed, so the hint about --renumber is
    // printed instead of counts.
    if (r.nothingToPack) {
      out +=
          "; nothing to pack (a deleted message is a removed file); --renumber numbers them "
          "1..n\n";
    } else {
      out += (options.dryRun ? "; would renumber " : "; renumbered ") +
             std::to_string(r.renumbered) +
             (options.dryRun ? " files and relink " : " files, relinked ") +
             std::to_string(r.relinked) + " headers\n";
    }
    Print(out);
    return FinishOutput(kip::kExOk);
  }
  // For other formats, the counts are positions before and live messages kept, then the byte
  // totals on each side of the pack.
  std::string out = options.dryRun ? "would pack " : "packed ";
  out += options.base + ": " + std::to_string(r.messages) + " messages, " + std::to_string(r.live) +
         " kept, " + std::to_string(r.bytesBefore) + " bytes before, " +
         std::to_string(r.bytesAfter) + " after\n";
  Print(out);
  return FinishOutput(kip::kExOk);
}

}  // namespace quib::cli
