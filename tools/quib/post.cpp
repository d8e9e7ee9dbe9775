#include "tools/quib/post.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "msgbase/base_pack.h"
#include "msgbase/msgbase.h"
#include "msgbase/text/datetime.h"
#include "msgbase/text/flags.h"
#include "msgbase/version.h"
#include "tools/common/exit_codes.h"
#include "tools/common/open_failure.h"
#include "tools/quib/charset.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

// Header field bounds that every format can store: the FTS-0001 fields of
// 36 and 72 bytes hold 35 and 71 characters and a NUL.
constexpr std::size_t kMostNameBytes = 35;
constexpr std::size_t kMostSubjectBytes = 71;
// An origin line of at most this many characters, as FidoNet keeps it.
constexpr std::size_t kMostOriginLine = 79;
// How long the serial file and the echo-toss log are waited for.
constexpr int kFileLockWaitMs = 10000;

struct Address {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

bool ParseNumber(std::string_view& text, std::uint16_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// Z:N/F or Z:N/F.P; a "@domain" behind it is ignored.
std::optional<Address> ParseAddress(std::string_view text) {
  text = text.substr(0, text.find('@'));
  Address a;
  if (!ParseNumber(text, a.zone) || !text.starts_with(':')) return std::nullopt;
  text.remove_prefix(1);
  if (!ParseNumber(text, a.net) || !text.starts_with('/')) return std::nullopt;
  text.remove_prefix(1);
  if (!ParseNumber(text, a.node)) return std::nullopt;
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    if (!ParseNumber(text, a.point)) return std::nullopt;
  }
  if (!text.empty() || a.zone == 0) return std::nullopt;
  return a;
}

std::string AddressString(const Address& a, bool withPoint) {
  std::string text =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (withPoint && a.point != 0) text.append(1, '.').append(std::to_string(a.point));
  return text;
}

PostResult Failed(int code, std::string error) {
  PostResult result;
  result.code = code;
  result.error = std::move(error);
  return result;
}

// An exclusive flock on fd, asked for again every 20 ms for up to waitMs.
bool LockFile(int fd, int waitMs) {
  for (int waited = 0;; waited += 20) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= waitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Creates the missing directories above path (mode 0700).
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

std::string SerialFileOf(const NodeConfig& node) {
  if (!node.serialFile.empty()) return node.serialFile;
  if (const char* file = std::getenv("QUIB_SERIAL_FILE"); file != nullptr && *file != '\0') {
    return file;
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    return std::string(state) + "/quib/msgid-serial";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::string(home) + "/.local/state/quib/msgid-serial";
  }
  return {};
}

std::uint32_t SecondsNow() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The next MSGID serial of the node: one above the last one handed out,
// and never below the current time in seconds since 1970, so that serials
// also stay apart from those of the time-based editors and from any earlier
// state file. The last serial is kept as decimal text in the node's serial
// file, read and written under an exclusive flock. A dry run reads it and
// keeps nothing. False with why when the file cannot be used.
bool NextSerial(const NodeConfig& node, bool keep, std::uint32_t& serial, std::string& why) {
  const std::string path = SerialFileOf(node);
  if (path.empty()) {
    why = "no file for the MSGID serial: set QUIB_SERIAL_FILE or HOME";
    return false;
  }
  if (keep) MakeParents(path);
  const int fd =
      ::open(path.c_str(), keep ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0644);
  std::uint32_t last = 0;
  if (fd < 0) {
    if (keep || errno != ENOENT) {
      why = path + ": " + std::strerror(errno);
      return false;
    }
  } else {
    if (!LockFile(fd, kFileLockWaitMs)) {
      why = path + ": locked by another program";
      ::close(fd);
      return false;
    }
    char buffer[32] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (got > 0) {
      std::from_chars(buffer, buffer + got, last);
    }
  }
  const std::uint32_t now = SecondsNow();
  serial = last + 1 > now ? last + 1 : now;
  if (serial == 0) serial = 1;
  bool ok = true;
  if (keep) {
    const std::string text = std::to_string(serial) + "\n";
    ok = ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ::fdatasync(fd) == 0;
    if (!ok) why = path + ": " + std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// The origin text of a node that configures none: the host's name.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "quib";
  return name;
}

// "TZUTC: [-]HHMM" of the local time zone now.
std::string TzUtcValue() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  long offset = local.tm_gmtoff / 60;
  std::string sign;
  if (offset < 0) {
    sign = "-";
    offset = -offset;
  }
  offset %= 100 * 60;
  const auto two = [](long v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
  };
  return "TZUTC: " + sign + two(offset / 60) + two(offset % 60);
}

// The body in charset: lines ended by CR, each line of text (ended by LF
// or CR LF) converted from UTF-8; control characters other than TAB become
// '?' so that no line of the body is taken for a kludge. A text that is
// not empty always ends in CR.
std::string BodyText(std::string_view text, std::string_view charset) {
  std::string body;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string encoded = EncodeUtf8(line, charset);
    for (char& c : encoded) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = '?';
    }
    body += encoded;
    body += '\r';
  }
  return body;
}

// A header field: text converted and cut to most bytes on a character
// boundary; control characters become '?'.
std::string HeaderField(std::string_view utf8, std::string_view charset, std::size_t most) {
  std::string encoded = EncodeUtf8(utf8, charset);
  for (char& c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return std::string(CutToBytes(encoded, most, charset));
}

// The code page the message is written in (see post.h).
std::string ChooseCharset(const NodeConfig& node, const Area& area, const PostRequest& request,
                          MsgBase* base, std::string& why) {
  if (!request.charset.empty()) {
    const std::optional<std::string_view> canonical = CanonicalCharset(request.charset);
    if (!canonical) why = "unknown charset '" + request.charset + "'";
    return canonical ? std::string(*canonical) : std::string();
  }
  if (!area.charset.empty()) return area.charset;
  // The area's convention: the CHRS of its last readable messages.
  if (base != nullptr) {
    auto record = std::make_unique<MsgRecord>();
    int tries = 0;
    for (std::int32_t n = base->count; n >= 1 && tries < 8; --n, ++tries) {
      record->Reset();
      if (base->ReadMsg(record.get(), n) != kStatusOk) continue;
      const std::string_view found = CharsetOf(*record, "");
      if (!found.empty()) return std::string(found);
    }
  }
  if (!node.defaultCharset.empty()) return node.defaultCharset;
  return "CP437";
}

// Fills record with the message; serial is its MSGID serial.
void Compose(MsgRecord& record, const Area& area, const NodeConfig& node,
             const PostRequest& request, const Address& from, const std::optional<Address>& to,
             std::string_view charset, std::uint32_t serial, const std::string& replyId) {
  record.Reset();
  const bool echo = area.kind != AreaKind::kNetmail;
  record.fromName = HeaderField(request.fromName, charset, kMostNameBytes);
  record.toName =
      HeaderField(request.toName.empty() ? "All" : request.toName, charset, kMostNameBytes);
  record.subject = HeaderField(request.subject, charset, kMostSubjectBytes);
  const DateTime now = GetNow();
  record.dateWritten = PackDateTime(now);
  record.dateText = FormatFtsDate(now);
  record.origZone = from.zone;
  record.origNet = from.net;
  record.origNode = from.node;
  record.origPoint = from.point;
  if (to) {
    record.destZone = to->zone;
    record.destNet = to->net;
    record.destNode = to->node;
    record.destPoint = to->point;
    record.intl = AddressString(*to, false) + " " + AddressString(from, false);
    record.hadIntl = true;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", serial);
  record.msgId = AddressString(from, true) + " " + hex;
  record.hadMsgId = true;
  record.replyId = replyId;
  record.pid = std::string("quib ") + kVersion;
  record.kludges->Insert(std::make_unique<KludgePair>("\x01", "CHRS: " + ChrsValue(charset)));
  record.kludges->Insert(std::make_unique<KludgePair>("\x01", TzUtcValue()));
  const std::string body = BodyText(request.text, charset);
  record.text->Write(body.data(), static_cast<std::int32_t>(body.size()));
  if (echo) {
    record.area = area.tag;
    record.echomail = true;
    record.tearLine = std::string("quib ") + kVersion;
    // " * Origin: " TEXT " (" ADDRESS ")" within the line's bound.
    const std::string address = AddressString(from, true);
    const std::size_t frame = std::string_view(" * Origin: ").size() + 2 + address.size() + 1;
    const std::string text = node.origin.empty() ? HostName() : node.origin;
    std::string origin = HeaderField(text, charset, kMostOriginLine - frame);
    record.origin = origin + " ";
  }
  record.flagSet[kFlagLocal] = true;
  record.attr = kAttrLocal;
}

// Appends tag and a line end to the echo-toss log at path (created when
// missing) under an exclusive flock, unless a line of the log already
// names it.
bool LogEchoToss(const std::string& path, std::string_view tag, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!LockFile(fd, kFileLockWaitMs)) {
    why = path + ": locked by another program";
    ::close(fd);
    return false;
  }
  std::string content;
  char buffer[65536];
  off_t at = 0;
  for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    content.append(buffer, static_cast<std::size_t>(got));
  }
  bool listed = false;
  for (std::string_view rest = content; !rest.empty() && !listed;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    listed = line == tag;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  bool ok = true;
  if (!listed) {
    std::string line;
    if (!content.empty() && content.back() != '\n') line += '\n';
    line += tag;
    line += '\n';
    ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok) why = path + ": " + std::strerror(errno);
  }
  ::close(fd);
  return ok;
}

// Links reply (just written) to original in a base that keeps reply
// links: reply answers original, and becomes original's first reply when
// it has none yet (a further reply is left to quib link, which chains them
// all). Every other link stays as it is. The links are a reader's aid that
// quib link rebuilds from MSGID and REPLY, so a base that cannot take them
// keeps the message without them.
void LinkReply(MsgBase& base, std::int32_t original, std::int32_t reply, bool originalHasReplies) {
  ReplyLinkTable links(base.count, kKeepLink);
  links.SetReplyTo(reply, original);
  links.SetFirstReply(reply, 0);
  links.SetNextReply(reply, 0);
  if (!originalHasReplies) links.SetFirstReply(original, reply);
  std::int32_t changed = 0;
  base.WriteReplyLinks(links, changed);
}

}  // namespace

PostResult WritePost(const NodeConfig& node, const Area& area, const PostRequest& request,
                     bool dryRun) {
  const std::optional<Address> from = ParseAddress(node.address);
  if (!from) {
    return Failed(kip::kExUsage, node.address.empty()
                                     ? "no address of the node is configured"
                                     : "not a node address: '" + node.address + "'");
  }
  std::optional<Address> to;
  if (area.kind == AreaKind::kNetmail) {
    to = ParseAddress(request.toAddress);
    if (!to) {
      return Failed(kip::kExUsage, request.toAddress.empty()
                                       ? "a netmail message needs the destination address"
                                       : "not a node address: '" + request.toAddress + "'");
    }
  }
  if (request.fromName.empty()) return Failed(kip::kExUsage, "the message needs a sender name");

  // The base: a dry run reads it; a post holds it with the writer lock
  // from before the reply is looked up to after the message is written.
  const BaseName name = ResolveBaseName(area.baseName);
  if (name.format == nullptr) {
    return Failed(
        name.present ? kip::kExDataErr : kip::kExNoInput,
        area.baseName + ": " + (name.present ? "not a base of a known format" : "no such base"));
  }
  if (FindPendingPack(name.identifier) == PackPending::kInterrupted) {
    return Failed(kip::kExTempFail, area.baseName +
                                        ": an interrupted pack left the base half switched: run "
                                        "quib check --repair");
  }
  OpenFailure failure = OpenFailure::kNone;
  std::unique_ptr<MsgBase> base =
      OpenBase(name, dryRun ? kDenyWrite : kDenyAll,
               dryRun ? BaseAccess::kReadOnly : BaseAccess::kReadWriteExisting, &failure);
  if (base == nullptr) {
    return Failed(kip::ExitCodeFor(failure),
                  area.baseName + ": " + kip::FailureText(failure, name.format));
  }

  std::string why;
  const std::string charset = ChooseCharset(node, area, request, base.get(), why);
  if (charset.empty()) return Failed(kip::kExUsage, why);

  std::string replyId = request.replyMsgId;
  bool originalHasReplies = false;
  if (request.replyNumber != 0) {
    auto original = std::make_unique<MsgRecord>();
    if (request.replyNumber < 0 ||
        base->ReadMsg(original.get(), request.replyNumber) != kStatusOk ||
        (original->attr & kAttrDeleted) != 0) {
      if (base->lastReadLocked) {
        return Failed(kip::kExTempFail, area.baseName + ": message " +
                                            std::to_string(request.replyNumber) +
                                            ": locked by another program");
      }
      return Failed(kip::kExDataErr, area.baseName + ": no message " +
                                         std::to_string(request.replyNumber) + " to reply to");
    }
    replyId = original->hadMsgId ? std::string(original->msgId.view()) : std::string();
    originalHasReplies = original->replies[0] != 0;
  }

  std::uint32_t serial = 0;
  if (!NextSerial(node, !dryRun, serial, why)) return Failed(kip::kExCantCreat, why);

  auto record = std::make_unique<MsgRecord>();
  Compose(*record, area, node, request, *from, to, charset, serial, replyId);
  PostResult result;
  result.msgId = record->msgId.view();
  if (dryRun) {
    Utf8Decoder decoder;
    const RecordText text(decoder, *record, charset);
    result.number = base->count + 1;
    result.message = ShowText(result.number, result.number, *record, text);
    return result;
  }
  if (base->AppendMsg(record.get()) != kStatusOk) {
    return base->LockedElsewhere()
               ? Failed(kip::kExTempFail, area.baseName + ": locked by another program")
               : Failed(kip::kExIoErr, area.baseName + ": cannot write the message");
  }
  result.number = base->lastWritten;
  if (request.replyNumber > 0) {
    LinkReply(*base, request.replyNumber, result.number, originalHasReplies);
  }
  base.reset();
  if (area.kind == AreaKind::kEcho && !node.echoTossLog.empty() &&
      !LogEchoToss(node.echoTossLog, area.tag, why)) {
    result.code = kip::kExIoErr;
    result.error = "message " + std::to_string(result.number) + " written, but " + why;
  }
  return result;
}

}  // namespace quib::cli
