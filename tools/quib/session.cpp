/*
 * Shared plumbing for quib commands: error lines on standard error, opening a named base according
 * to how a command uses it, reading live messages, and writing output. OpenNamed runs its checks
 * in a fixed order before any open: unknown format, then a missing base, then an interrupted pack.
 * Each refusal goes through Fail, so the caller only returns opened.code. Print buffers standard
 * output, and FinishOutput must come last to turn a failed write into an exit code.
 */
#include "tools/quib/session.h"

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/platform/stream.h"
#include "msgbase/platform/utils.h"
#include "msgbase/text/flags.h"
#include "tools/common/exit_codes.h"

namespace quib::cli {

void Report(std::string_view subject, std::string_view text) {
  std::string line = "quib: ";
  line += subject;
  line += ": ";
  line += text;
  line += '\n';
  // Standard output is flushed first, so output already printed comes before the error line when
  // both go to one terminal.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int Fail(std::string_view subject, std::string_view text, int code) {
  Report(subject, text);
  return code;
}

std::string UnknownFormatText(const BaseName& name) {
  std::string text = "not a base of a known format";
  // A path that is not a directory gets the plain text.
  if (!DirExists(name.path)) return text;
  const std::vector<std::string> bases = BasesInDirectory(name.path);
  if (bases.empty()) {
    return text + " (a directory without *.msg files: name it msg:" + name.path +
           " to use it as a message directory)";
  }
  text += " (did you mean ";
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // Names are joined as "a", "a or b", or "a, b or c".
    if (i > 0) text += i + 1 == bases.size() ? " or " : ", ";
    text += bases[i];
  }
  return text + "?)";
}

OpenedBase OpenNamed(std::string_view argument, Use use) {
  OpenedBase opened;
  opened.name = NameBase(argument);
  const BaseName& name = opened.name;
  if (name.format == nullptr) {
    // Only kFill may name a base that is not there, so a missing base of unknown format is a usage
    // error for kFill and "no such base" for the other uses.
    if (use == Use::kFill && !name.present) {
      opened.code = Fail(argument,
                         "cannot tell the format of a new base: name it as pkt:, msg:, jam: or "
                         "squish:",
                         kip::kExUsage);
    } else if (!name.present) {
      opened.code = Fail(argument, "no such base", kip::kExNoInput);
    } else {
      opened.code = Fail(argument, UnknownFormatText(name), kip::kExDataErr);
    }
    return opened;
  }
  if (!name.present && use != Use::kFill) {
    opened.code = Fail(argument, "no such base", kip::kExNoInput);
    return opened;
  }
  // Checked before opening, so a half-switched base is never read or written.
  if (FindPendingPack(name.identifier) == PackPending::kInterrupted) {
    opened.code =
        Fail(argument, "an interrupted pack left the base half switched: run quib check --repair",
             kip::kExTempFail);
    return opened;
  }
  // kRead opens read-only, kChange needs the base to exist, and kFill may create it.
  const BaseAccess access = use == Use::kRead     ? BaseAccess::kReadOnly
                            : use == Use::kChange ? BaseAccess::kReadWriteExisting
                                                  : BaseAccess::kReadWrite;
  // Readers deny writing only, so several readers can share a base; kChange and kFill take the
  // base alone.
  const std::uint16_t share = use == Use::kRead ? kDenyWrite : kDenyAll;
  OpenFailure failure = OpenFailure::kNone;
  opened.base = OpenBase(name, share, access, &failure);
  if (opened.base == nullptr) {
    // The library's failure reason picks both the error text and the exit code.
    opened.code = Fail(argument, kip::FailureText(failure, name.format), kip::ExitCodeFor(failure));
    return opened;
  }
  // A command that only reads goes through the base once, from start to
  // end: it reads the files in blocks.
  opened.base->SetReadRuns(use == Use::kRead);
  return opened;
}

bool ReadLiveMessage(MsgBase& base, MsgRecord& record, std::int32_t n) {
  return base.ReadMsg(&record, n) == kStatusOk && (record.attr & kAttrDeleted) == 0;
}

std::string LockedMessageText(const MsgBase& base, std::int32_t n) {
  std::string text = "message " + std::to_string(n);
  // lockedFile is shown only when the base named one, e.g. "message 7 (FILE): locked by another
  // program".
  if (!base.lockedFile.empty()) text += " (" + base.lockedFile + ")";
  text += ": locked by another program";
  return text;
}

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int FinishOutput(int code) {
  // ferror also catches a write that failed earlier in Print, which a successful flush alone would
  // not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return Fail("standard output", "write error", kip::kExIoErr);
  }
  return code;
}

}  // namespace quib::cli
