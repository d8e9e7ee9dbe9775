// The quib commands. Each takes its parsed command line and returns the
// exit code (exit_codes.h); output goes to standard output, errors to
// standard error as "quib: BASE: what went wrong".
#ifndef KIP_TOOLS_QUIB_COMMANDS_H_
#define KIP_TOOLS_QUIB_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quib::cli {

// The code page of messages that name none (charset.h).
inline constexpr const char* kDefaultCharset = "CP437";

struct InfoOptions {
  std::string base;
};
// "KEY: VALUE" lines of the base's facts (MsgBase::Describe), values
// aligned; a set secret shows as ********, an unset one as "none".
int RunInfo(const InfoOptions& options);

struct ListOptions {
  std::string base;
  std::string range;  // empty: every message
  bool json = false;
  std::string charset = kDefaultCharset;
};
// One line per message of the range (message_view.h), or one JSON object
// per line. One record is read at a time. A span walks the numbers the
// base has (MsgBase::NextMsg: a message directory's gaps are no messages);
// a message that another program holds locked is reported, the others are
// listed, and the run ends with 75.
int RunList(const ListOptions& options);

struct ShowOptions {
  std::string base;
  std::vector<std::string> numbers;  // ranges
  bool json = false;
  bool raw = false;  // control characters as they are, not escaped
  std::string charset = kDefaultCharset;
};
// Each message in full, separated by a blank line, or one JSON object per
// line. Control characters of a message are shown escaped (TerminalSafe)
// unless raw; JSON escapes them as JSON does. A number written alone without a message is reported
// and ends the run with 65 once the others are shown; a span shows the messages it holds. A message
// that another program holds locked is reported and ends the run with 75 once the others are shown.
int RunShow(const ShowOptions& options);

struct CopyOptions {
  std::string source;
  std::string destination;
  std::string range;  // empty: every message
  std::string area;   // the area tag every copied echomail gets; empty: its own
  bool quiet = false;
  // A packet destination's header: origin and destination address
  // (zone:net/node[.point]) and password (at most 8 characters); absent:
  // not given.
  std::optional<std::string> origAddress;
  std::optional<std::string> destAddress;
  std::optional<std::string> password;
  // Leave out the messages that destination holds already.
  bool skipExisting = false;
};
// Appends the messages of the range of source that can be read and are not
// deleted to destination, created when missing; prints "copied N messages"
// unless quiet. A source message that another program holds locked stops
// the copy there with 75: the messages before it are copied, none after,
// and the report names the message to copy from again. An echomail message
// that knows no area tag (read from a base that stores none) stops the copy
// into a packet with 64 before it is written, unless area gives one.
//
// A packet destination made by the copy gets the header of a packet source
// (addresses and password); an existing one keeps its header. origAddress,
// destAddress and password replace those fields of either before the first
// message is written; given for a destination that is no packet, or not an
// address or a password a packet holds, they are a usage error (64) before
// anything is opened.
//
// skipExisting: a source message is left out when a live message of
// destination has its MSGID (compared as MsgIdKey does), or, for a message
// without one, the same names, subject, date written (to two seconds, as
// JAM and Squish keep it), addresses, text, tear line and origin; the
// summary goes on with ", skipped K already there". Repeats within source
// are all copied.
//
// SIGINT or SIGTERM stops the copy between two messages (StopSignals): the
// message being written is finished, the destination closed, and the run
// prints "copied N of M messages" (M: the messages of the range) unless
// quiet, reports the stop on standard error and ends with 130 or 143.
int RunCopy(const CopyOptions& options);

struct DeleteOptions {
  std::string base;
  std::vector<std::string> numbers;
  bool dryRun = false;
};
// Deletes the messages; every number is checked first, and one written
// alone without a message deletes nothing (65), nor does a message that
// another program holds locked (75); a span deletes the messages it holds.
// Prints one line per message.
int RunDelete(const DeleteOptions& options);

struct CheckOptions {
  std::string base;
  bool repair = false;
};
// "BASE: LOCATION: PROBLEM" per problem and 65, or "BASE: no problems
// found" and 0; a file that another program kept locked is such a line
// too and ends the run with 75 when nothing else was found. An interrupted pack of a JAM or Squish
// base is reported as a problem (65) without reading the base; the temporary files of a pack that
// did not switch are named in one more line, which leaves the exit status as it is; repair first
// finishes an interrupted pack, or removes
// the temporary files of a pack that did not switch, and then checks; a JAM or Squish base with
// problems is rebuilt from its messages (RepairBase) and checked again: 75 when it is locked, 65
// when it cannot be understood (nothing changed).
int RunCheck(const CheckOptions& options);

struct OriginsOptions {
  std::vector<std::string> bases;
  std::string list;
};
// Merges the origins of the bases into the origin list (kip's list file,
// lock and safe store). A base that cannot be opened is reported and
// skipped, and the run ends with its exit code after storing the others;
// so is a message that another program holds locked (75);
// a base that is not there stops the run before the list is touched.
int RunOrigins(const OriginsOptions& options);

struct PurgeOptions {
  std::string base;
  int olderThanDays = -1;  // -1: not given
  int keep = -1;           // -1: not given
  bool byArrival = false;
  bool dryRun = false;
};
// Deletes the messages written (or, byArrival, arrived) more than
// olderThanDays ago, or all but the keep newest; never a message without
// that date, nor one that is local and unsent or locked. Prints how many;
// a dry run lists them and changes nothing.
int RunPurge(const PurgeOptions& options);

struct LinkOptions {
  std::string base;
  bool bySubject = false;
  bool dryRun = false;
};
// Sets every message's reply links from MSGID and REPLY (bySubject: a
// message without REPLY answers the first message of its subject) and
// prints how many replies were linked and messages changed. A dry run
// reads the base only and prints how many replies it would link.
int RunLink(const LinkOptions& options);

struct DupesOptions {
  std::vector<std::string> bases;
  bool remove = false;
};
// Lists the messages whose MSGID (without one: names, subject, date and
// text) an earlier message of the bases has, or deletes them (remove).
int RunDupes(const DupesOptions& options);

struct PackOptions {
  std::string base;
  bool dryRun = false;
  bool renumber = false;  // a message directory: number its messages 1..n
};
// Rewrites a JAM or Squish base without its deleted messages (base_pack.h)
// and prints "packed BASE: N messages, L kept, B bytes before, A after"; a
// dry run prints what it would do and changes nothing. A message directory
// has nothing to pack: it is reported and left alone, or with renumber its
// files are numbered 1..n (msgdir_pack.h). Exit codes: 65 for
// a damaged base or another format, 73 without room for the new files, 74
// when writing fails, 75 when locked.
int RunPack(const PackOptions& options);

struct PostOptions {
  std::string area;  // an area tag of the configuration, or a base name without one
  std::string areasFile;
  std::string fidoconfig;
  std::string fromName;
  std::string toName = "All";
  std::string subject;
  std::int32_t reply = 0;
  std::string charset;
  std::string address;
  std::string toAddress;
  std::string origin;
  std::string file;  // empty or "-": standard input
  bool dryRun = false;
};
// Writes one new message (post.h) into the area and prints "posted N to
// AREA (MSGID)", or with dryRun the message as show prints it. Without a
// configuration the area is a base name, an echo area whose tag is its
// file name, and the address must be given.
int RunPost(const PostOptions& options);

struct PasswdOptions {
  std::string user;
};
// Reads a password from standard input (without echo on a terminal) and
// prints "USER:HASH", a line of the users file (users.h).
int RunPasswd(const PasswdOptions& options);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_COMMANDS_H_
