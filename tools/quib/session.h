// What every quib command does around its work: opening the bases it is
// given with the right access and sharing, reporting errors as one line on
// standard error, and writing to standard output.
#ifndef KIP_TOOLS_QUIB_SESSION_H_
#define KIP_TOOLS_QUIB_SESSION_H_

#include <memory>
#include <string>
#include <string_view>

#include "msgbase/msgbase.h"
#include "tools/common/open_failure.h"

namespace quib::cli {

// Prints "quib: SUBJECT: TEXT" on standard error.
void Report(std::string_view subject, std::string_view text);
// Report, then code.
int Fail(std::string_view subject, std::string_view text, int code);

// How a command uses a base.
enum class Use : std::uint8_t {
  kRead,    // read-only with a shared lock: writers wait; nothing is created
  kChange,  // an existing base, read-write with an exclusive lock
  kFill,    // read-write with an exclusive lock, created when missing
};

// A base opened for a command, or none with the exit code to end with
// (the error line printed).
struct OpenedBase {
  std::unique_ptr<MsgBase> base;
  BaseName name;
  int code = 0;
};

// "not a base of a known format", and for a directory what it holds
// instead: the JAM and Squish bases in it as names to use, or how to name
// it as a message directory.
std::string UnknownFormatText(const BaseName& name);

// Names (NameBase) and opens the base that argument names for use.
// A base whose format cannot be told is "no such base" (66) when nothing
// is at its path, else "not a base of a known format" (65), or for kFill a
// usage error (64) that asks for a format word. A base with an interrupted
// pack (base_pack.h) is refused with 75 and a pointer to quib check
// --repair: until that finishes it, its files are a mix of old and new.
OpenedBase OpenNamed(std::string_view argument, Use use);

// True when message n of base can be read into record and is not deleted.
// ReadMsg itself refuses a number without a message in every format, so no
// separate IsValidIndex look-up is made.
bool ReadLiveMessage(MsgBase& base, MsgRecord& record, std::int32_t n);

// "message N (FILE): locked by another program", for a read of message n
// that base reported refused by a lock (MsgBase::lastReadLocked).
std::string LockedMessageText(const MsgBase& base, std::int32_t n);

// The walk of a range over base: MsgBase::NextMsg, so that the numbers of
// a message directory that have no file are not visited.
inline auto NextOf(MsgBase& base) {
  return [&base](std::int32_t n) { return base.NextMsg(n); };
}

// Writes text to standard output (buffered).
void Print(std::string_view text);
// Flushes standard output: code when that works, else the I/O error
// exit code with the error line printed.
int FinishOutput(int code);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_SESSION_H_
