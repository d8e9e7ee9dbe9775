/*
 * A per-connection NNTP protocol engine: the caller hands it each received line together with a
 * Writer, and reads back whether to continue, close or start TLS. HandleLine refreshes the
 * configuration snapshot, then routes the line either into an article being posted or to Command,
 * which dispatches the verb to a handler. Each handler formats its answer and returns the Writer's
 * result, so a failed write ends the connection. Between lines the session keeps the selected
 * group and article, the authenticated user and any pending user name, and the POST buffer. Large
 * listings go out in chunks of kOverviewChunk entries, each written before the next is fetched.
 */
#include "tools/quib/nntp_session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "msgbase/text/datetime.h"
#include "tools/quib/nntp_post.h"

namespace quib::cli {
namespace {

// Overview lines copied out of a group per lock.
constexpr std::size_t kOverviewChunk = 500;
// Failed AUTHINFO PASS commands before the connection is closed.
constexpr int kMaxAuthFailures = 3;

// The overview fields in the order that LIST OVERVIEW.FMT advertises them.
constexpr std::array<std::string_view, 7> kOverviewFormat = {
    "Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines"};

// Uppercases ASCII letters only and leaves every other byte as it is, whatever the locale.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Splits on runs of blanks and tabs: "  GROUP\t test " gives {"GROUP", "test"}. The results are
// views into line, so line must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
      ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Accepts only a whole string of decimal digits that fits in int32. "", "12x", "+5" and values
// that overflow are rejected by from_chars or by the end check, and "-3" is rejected because it is
// negative.
std::optional<std::int32_t> Number(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "N", "N-" or "N-M" as [from, to]; none when malformed.
std::optional<std::pair<std::int32_t, std::int32_t>> Range(std::string_view text) {
  // "5" gives [5, 5] and "5-" gives [5, INT32_MAX]. "-9" fails because the empty part before the
  // dash is not a Number. A reversed range such as "9-5" is returned as it is, and the loops that
  // use it then run zero times.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    const std::optional<std::int32_t> n = Number(text);
    if (!n) return std::nullopt;
    return std::pair{*n, *n};
  }
  const std::optional<std::int32_t> from = Number(text.substr(0, dash));
  if (!from) return std::nullopt;
  if (dash + 1 == text.size()) return std::pair{*from, std::numeric_limits<std::int32_t>::max()};
  const std::optional<std::int32_t> to = Number(text.substr(dash + 1));
  if (!to) return std::nullopt;
  return std::pair{*from, *to};
}

// Only the angle brackets and a length of at least 3 are checked, so "<>" is not an id but "<x>"
// is.
bool IsMessageId(std::string_view text) {
  return text.size() >= 3 && text.front() == '<' && text.back() == '>';
}

// The body with its lines dot-stuffed, then the terminating line.
std::string DotStuffed(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 8);
  bool lineStart = true;
  for (const char c : body) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (!lineStart) out += "\r\n";
  return out;
}

// "yyyymmdd hhmmss" (or "yymmdd") as seconds since 1970, UTC.
std::optional<std::int64_t> ParseDateTime(std::string_view date, std::string_view time) {
  if ((date.size() != 8 && date.size() != 6) || time.size() != 6) return std::nullopt;
  const std::optional<std::int32_t> d = Number(date);
  const std::optional<std::int32_t> t = Number(time);
  if (!d || !t) return std::nullopt;
  std::int64_t year = *d / 10000;
  if (date.size() == 6) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const std::int64_t thisYear = utc.tm_year + 1900;
    year += thisYear - thisYear % 100;
    if (year > thisYear) year -= 100;
  }
  const std::int64_t month = *d / 100 % 100;
  const std::int64_t day = *d % 100;
  const std::int64_t hour = *t / 10000;
  const std::int64_t minute = *t / 100 % 100;
  const std::int64_t second = *t % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  return (JulianDayNumber(year, month, day) - kUnixEpochDay) * kSecondsPerDay + hour * 3600 +
         minute * 60 + second;
}

// '?' matches any one character and '*' matches any run. There are no character classes or
// escapes. After a mismatch the last '*' takes one more character: "te*t" against "tesst" retries
// until the final 't' lines up.
bool WildmatOne(std::string_view pattern, std::string_view text) {
  // Iterative '*' matching with one backtrack point.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

// Tries every comma-separated pattern in turn, and the last one that matches decides. "*,!test"
// matches "foo" but not "test". Looping while at <= size also visits the empty pattern after a
// trailing comma, which matches only empty text.
bool WildmatMatches(std::string_view wildmat, std::string_view text) {
  bool matched = false;
  std::size_t at = 0;
  while (at <= wildmat.size()) {
    std::size_t comma = wildmat.find(',', at);
    if (comma == std::string_view::npos) comma = wildmat.size();
    std::string_view pattern = wildmat.substr(at, comma - at);
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (WildmatOne(pattern, text)) matched = !negated;
    at = comma + 1;
  }
  return matched;
}

NntpSession::NntpSession(SessionEnvironment environment, std::string peer, bool tlsAvailable,
                         bool tlsActive)
    : env_(std::move(environment)),
      peer_(std::move(peer)),
      tlsAvailable_(tlsAvailable),
      tlsActive_(tlsActive) {}

std::string NntpSession::Greeting() const {
  return "200 quib news server ready (posting with AUTHINFO)\r\n";
}

// Anything authenticated or half-entered before encryption is dropped, so a login has to be
// repeated inside TLS.
void NntpSession::TlsStarted() {
  tlsActive_ = true;
  user_.clear();
  userGroups_.clear();
  pendingUser_.clear();
}

// A client that has not logged in never sees netmail areas, whatever MayRead allows.
bool NntpSession::MayReadArea(const Area& area) const {
  if (user_.empty() && area.kind == AreaKind::kNetmail) return false;
  return MayRead(area, user_, userGroups_);
}

bool NntpSession::MayPostArea(const Area& area) const {
  return !user_.empty() && MayPost(area, user_, userGroups_);
}

// Null unless the node has an area with the group's tag whose GroupName still equals the group's
// name.
const Area* NntpSession::AreaOf(const Group& group) const {
  const Area* area = FindArea(config_->node, group.area().tag);
  return area != nullptr && GroupName(area->tag) == group.name() ? area : nullptr;
}

// Unknown and forbidden groups both come back as null, so clients get the same 411 answer for
// either.
std::shared_ptr<Group> NntpSession::Readable(std::string_view name) const {
  std::shared_ptr<Group> group = config_->groups->Find(name);
  if (group == nullptr) return nullptr;
  const Area* area = AreaOf(*group);
  if (area == nullptr || !MayReadArea(*area)) return nullptr;
  return group;
}

// During POST no answer is written, because the client is still sending. The article is only
// marked too long, the remaining lines are swallowed until the dot, and FinishPost then answers
// 441.
NntpSession::Next NntpSession::HandleOverlongLine(const Writer& out) {
  if (posting_) {
    postTooLong_ = true;
    return Next::kContinue;
  }
  return out("501 line too long\r\n") ? Next::kContinue : Next::kClose;
}

NntpSession::Next NntpSession::HandleLine(std::string_view line, const Writer& out) {
  // Taken again for each line, so a reload applies from the next line on while a single command
  // sees one snapshot from start to finish.
  config_ = env_.config();
  if (posting_) return PostLine(line, out) ? Next::kContinue : Next::kClose;
  return Command(line, out);
}

NntpSession::Next NntpSession::Command(std::string_view line, const Writer& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Kept so that AuthInfo can read the password as the raw remainder of the line, blanks included.
  line_ = line;
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return out("500 empty command\r\n") ? Next::kContinue : Next::kClose;
  const std::string verb = Upper(words.front());
  const std::vector<std::string_view> args(words.begin() + 1, words.end());
  bool alive = true;
  if (verb == "QUIT") {
    out("205 closing connection\r\n");
    return Next::kClose;
  }
  if (verb == "CAPABILITIES") {
    alive = Capabilities(out);
  } else if (verb == "MODE") {
    alive = args.size() == 1 && Upper(args[0]) == "READER"
                ? out(user_.empty() ? "201 reader mode, posting needs AUTHINFO\r\n"
                                    : "200 reader mode, posting allowed\r\n")
                : out("501 only MODE READER is known\r\n");
  } else if (verb == "LIST") {
    alive = List(args, out);
  } else if (verb == "GROUP" || verb == "LISTGROUP") {
    alive = GroupCommand(args, verb == "LISTGROUP", out);
  } else if (verb == "ARTICLE" || verb == "HEAD" || verb == "BODY" || verb == "STAT") {
    alive = ArticleCommand(verb, args, out);
  } else if (verb == "NEXT" || verb == "LAST") {
    alive = NextLast(verb == "NEXT", out);
  } else if (verb == "OVER" || verb == "XOVER") {
    alive = Over(args, out);
  } else if (verb == "HDR" || verb == "XHDR") {
    alive = Hdr(args, verb == "XHDR", out);
  } else if (verb == "NEWGROUPS") {
    alive = NewGroups(args, out);
  } else if (verb == "NEWNEWS") {
    alive = NewNews(args, out);
  } else if (verb == "DATE") {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "111 %Y%m%d%H%M%S\r\n", &utc);
    alive = out(text.data());
  } else if (verb == "HELP") {
    alive =
        out("100 commands follow\r\n"
            "ARTICLE BODY HEAD STAT [number|<message-id>]\r\n"
            "AUTHINFO USER name / AUTHINFO PASS password\r\n"
            "CAPABILITIES DATE HELP QUIT MODE READER STARTTLS\r\n"
            "GROUP group / LISTGROUP [group [range]] / NEXT / LAST\r\n"
            "LIST [ACTIVE|NEWSGROUPS|OVERVIEW.FMT|HEADERS|ACTIVE.TIMES] [wildmat]\r\n"
            "NEWGROUPS date time [GMT] / NEWNEWS wildmat date time [GMT]\r\n"
            "OVER XOVER [range|<message-id>] / HDR XHDR field [range|<message-id>]\r\n"
            "POST\r\n"
            ".\r\n");
  } else if (verb == "AUTHINFO") {
    alive = AuthInfo(args, out);
    // The third failure still gets its 481 answer before the connection is closed.
    if (alive && authFailures_ >= kMaxAuthFailures) return Next::kClose;
  } else if (verb == "POST") {
    alive = Post(out);
  } else if (verb == "STARTTLS") {
    // Refused when TLS is already running, is not available, or the client has already logged in.
    // kStartTls is returned only once the 382 line has been written.
    if (tlsActive_ || !tlsAvailable_) {
      alive = out("502 STARTTLS not available\r\n");
    } else if (!user_.empty()) {
      alive = out("502 already authenticated\r\n");
    } else {
      return out("382 continue with TLS negotiation\r\n") ? Next::kStartTls : Next::kClose;
    }
  } else {
    alive = out("500 unknown command\r\n");
  }
  return alive ? Next::kContinue : Next::kClose;
}

bool NntpSession::Capabilities(const Writer& out) {
  std::string text =
      "101 capability list follows\r\n"
      "VERSION 2\r\n"
      "IMPLEMENTATION quib serve\r\n"
      "READER\r\n"
      "POST\r\n"
      "HDR\r\n"
      "OVER MSGID\r\n"
      "NEWNEWS\r\n"
      "LIST ACTIVE NEWSGROUPS OVERVIEW.FMT HEADERS ACTIVE.TIMES\r\n";
  // AUTHINFO is offered only to a client that has not logged in, and, when TLS is configured, only
  // once TLS is active; this matches AuthInfo's 483 refusal.
  if (user_.empty() && (tlsActive_ || !config_->tlsConfigured)) text += "AUTHINFO USER\r\n";
  if (tlsAvailable_ && !tlsActive_ && user_.empty()) text += "STARTTLS\r\n";
  text += ".\r\n";
  return out(text);
}

bool NntpSession::List(const std::vector<std::string_view>& args, const Writer& out) {
  // With no arguments this is LIST ACTIVE over "*". An unknown keyword is echoed back cut to 32
  // characters.
  const std::string keyword = args.empty() ? std::string("ACTIVE") : Upper(args[0]);
  const std::string_view wildmat = args.size() > 1 ? args[1] : std::string_view("*");
  if (args.size() > 2) return out("501 too many arguments\r\n");
  if (keyword == "OVERVIEW.FMT") {
    std::string text = "215 order of fields in overview database\r\n";
    for (const std::string_view field : kOverviewFormat)
      text.append(field).append("\r\n");
    return out(text + ".\r\n");
  }
  if (keyword == "HEADERS") {
    return out("215 headers and metadata items supported\r\n:\r\n.\r\n");
  }
  if (keyword != "ACTIVE" && keyword != "NEWSGROUPS" && keyword != "ACTIVE.TIMES") {
    return out("503 LIST " + keyword.substr(0, 32) + " not supported\r\n");
  }
  std::string text = keyword == "NEWSGROUPS"     ? "215 descriptions follow\r\n"
                     : keyword == "ACTIVE.TIMES" ? "215 creation times follow\r\n"
                                                 : "215 list of newsgroups follows\r\n";
  for (const std::shared_ptr<Group>& group : config_->groups->all()) {
    const Area* area = AreaOf(*group);
    if (area == nullptr || !MayReadArea(*area) || !WildmatMatches(wildmat, group->name())) {
      continue;
    }
    if (keyword == "NEWSGROUPS") {
      std::string description = area->description;
      for (char& c : description) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      text += group->name() + "\t" + description + "\r\n";
    } else if (keyword == "ACTIVE.TIMES") {
      text += group->name() + " " + std::to_string(config_->loadedAt) + " quib\r\n";
    } else {
      // Sync comes before Summary so that high and low reflect the base as it is now.
      group->Sync();
      const GroupSummary s = group->Summary();
      // A user who may not post sees the group as read-only ('n').
      const char status = MayPostArea(*area) || user_.empty() ? 'y' : 'n';
      text += group->name() + " " + std::to_string(s.high) + " " + std::to_string(s.low) + " " +
              status + "\r\n";
    }
    // Flushes every 64 KiB so that a long group list is never built whole in memory. The remainder
    // and the terminator go out at the end.
    if (text.size() > 64 * 1024) {
      if (!out(text)) return false;
      text.clear();
    }
  }
  return out(text + ".\r\n");
}

bool NntpSession::GroupCommand(const std::vector<std::string_view>& args, bool listGroup,
                               const Writer& out) {
  // LISTGROUP without a group uses the selected group, while GROUP without one gets 501. The
  // selection changes only after Sync succeeds, and the current article becomes the lowest number,
  // or 0 when the group is empty.
  std::shared_ptr<Group> group = group_;
  if (!args.empty()) {
    group = Readable(args[0]);
    if (group == nullptr) return out("411 no such newsgroup\r\n");
  } else if (!listGroup || group == nullptr) {
    return out(listGroup ? "412 no newsgroup selected\r\n" : "501 GROUP needs a newsgroup\r\n");
  }
  if (!group->Sync()) return out("411 newsgroup cannot be opened now\r\n");
  const GroupSummary s = group->Summary();
  group_ = group;
  current_ = s.count > 0 ? s.low : 0;
  const std::string line = "211 " + std::to_string(s.count) + " " + std::to_string(s.low) + " " +
                           std::to_string(s.high) + " " + group->name();
  if (!listGroup) return out(line + "\r\n");
  std::pair<std::int32_t, std::int32_t> range{1, std::numeric_limits<std::int32_t>::max()};
  if (args.size() > 1) {
    const auto r = Range(args[1]);
    if (!r) return out("501 malformed range\r\n");
    range = *r;
  }
  if (!out(line + " list follows\r\n")) return false;
  // Each round resumes after the last number it received. It stops on a short chunk, or when the
  // last number is INT32_MAX, where adding 1 would overflow.
  std::int32_t from = range.first;
  while (from <= range.second) {
    const std::vector<OverviewEntry> entries =
        group->Entries(from, range.second, kOverviewChunk, false);
    std::string text;
    for (const OverviewEntry& entry : entries)
      text += std::to_string(entry.number) + "\r\n";
    if (!text.empty() && !out(text)) return false;
    if (entries.size() < kOverviewChunk) break;
    if (entries.back().number == std::numeric_limits<std::int32_t>::max()) break;
    from = entries.back().number + 1;
  }
  return out(".\r\n");
}

bool NntpSession::ArticleCommand(std::string_view verb, const std::vector<std::string_view>& args,
                                 const Writer& out) {
  // By message-id, the selected group is searched first and then every readable group. Finding the
  // article in another group shows it as number 0 and leaves the selection alone: with test
  // selected and the id found in second, the answer is "220 0 <id>".
  const int code = verb == "ARTICLE" ? 220 : verb == "HEAD" ? 221 : verb == "BODY" ? 222 : 223;
  std::shared_ptr<Group> group = group_;
  std::int32_t n = current_;
  std::int32_t shownNumber = 0;
  if (!args.empty() && IsMessageId(args[0])) {
    group = nullptr;
    if (group_ != nullptr) {
      n = group_->Find(args[0]);
      if (n != 0) group = group_;
    }
    for (const std::shared_ptr<Group>& candidate : config_->groups->all()) {
      if (group != nullptr) break;
      const Area* area = AreaOf(*candidate);
      if (area == nullptr || !MayReadArea(*area) || !candidate->Sync()) continue;
      n = candidate->Find(args[0]);
      if (n != 0) group = candidate;
    }
    if (group == nullptr) return out("430 no article with that message-id\r\n");
    shownNumber = group == group_ ? n : 0;
  } else {
    if (group == nullptr) return out("412 no newsgroup selected\r\n");
    if (!args.empty()) {
      const std::optional<std::int32_t> number = Number(args[0]);
      if (!number) return out("501 malformed article number\r\n");
      n = *number;
    } else if (n == 0) {
      return out("420 current article number is invalid\r\n");
    }
    shownNumber = n;
  }
  const std::optional<Article> article = group->ReadArticle(n);
  if (!article) {
    // The error follows the form of the request: no argument gives 420, a message-id gives 430 and
    // a number gives 423.
    return out(args.empty()           ? "420 current article number is invalid\r\n"
               : IsMessageId(args[0]) ? "430 no article with that message-id\r\n"
                                      : "423 no article with that number\r\n");
  }
  // Only a successful lookup by number moves the current article.
  if (!args.empty() && !IsMessageId(args[0])) current_ = n;
  std::string text =
      std::to_string(code) + " " + std::to_string(shownNumber) + " " + article->messageId + "\r\n";
  // ARTICLE sends head, blank line and body. HEAD sends only the head and BODY only the body. STAT
  // sends just the status line, with no "." terminator.
  if (code == 220 || code == 221) text += DotStuffed(article->head);
  if (code == 220) text += "\r\n";
  if (code == 220 || code == 222) text += DotStuffed(article->body);
  if (code != 223) text += ".\r\n";
  return out(text);
}

bool NntpSession::NextLast(bool next, const Writer& out) {
  if (group_ == nullptr) return out("412 no newsgroup selected\r\n");
  if (current_ == 0) return out("420 current article number is invalid\r\n");
  // 0 means there is no neighbour in that direction, and the current article then stays as it was.
  const std::int32_t n = group_->Neighbour(current_, next);
  if (n == 0) return out(next ? "421 no next article\r\n" : "422 no previous article\r\n");
  current_ = n;
  const std::vector<OverviewEntry> entries = group_->Entries(n, n, 1, false);
  // Falls back to a fixed placeholder id when the overview has no entry for n.
  const std::string id = entries.empty()
                             ? std::string("<0@nomsgid.quib>")
                             : std::string(FieldOf(entries.front(), OverviewField::kMessageId));
  return out("223 " + std::to_string(n) + " " + id + "\r\n");
}

bool NntpSession::Over(const std::vector<std::string_view>& args, const Writer& out) {
  // By message-id, every readable group is searched and the first match is sent with number 0.
  if (!args.empty() && IsMessageId(args[0])) {
    for (const std::shared_ptr<Group>& group : config_->groups->all()) {
      const Area* area = AreaOf(*group);
      if (area == nullptr || !MayReadArea(*area) || !group->Sync()) continue;
      const std::int32_t n = group->Find(args[0]);
      if (n == 0) continue;
      const std::vector<OverviewEntry> entries = group->Entries(n, n, 1);
      if (entries.empty()) continue;
      return out("224 overview information follows\r\n0\t" + entries.front().fields + "\r\n.\r\n");
    }
    return out("430 no article with that message-id\r\n");
  }
  if (group_ == nullptr) return out("412 no newsgroup selected\r\n");
  std::pair<std::int32_t, std::int32_t> range{current_, current_};
  if (!args.empty()) {
    const auto r = Range(args[0]);
    if (!r) return out("501 malformed range\r\n");
    range = *r;
  } else if (current_ == 0) {
    return out("420 current article number is invalid\r\n");
  }
  // Sync's result is ignored here; the listing uses whatever the group holds.
  group_->Sync();
  std::int32_t from = range.first;
  bool any = false;
  std::string text;
  while (from <= range.second) {
    text.clear();
    // The status line goes only in front of the first chunk, and 423 is sent instead when no chunk
    // produced anything.
    if (!any) text = "224 overview information follows\r\n";
    std::int32_t last = 0;
    const std::size_t appended =
        group_->AppendOverview(from, range.second, kOverviewChunk, text, last);
    if (appended == 0) break;
    any = true;
    if (!out(text)) return false;
    if (appended < kOverviewChunk || last == std::numeric_limits<std::int32_t>::max()) break;
    from = last + 1;
  }
  if (!any) return out("423 no articles in that range\r\n");
  return out(".\r\n");
}

// The seven overview fields are served from the overview. NEWSGROUPS is the group's name. Any
// other field is taken from each article's header block, which means one article read per entry.
// XHDR answers 221 and HDR answers 225. sizes asks Entries for the byte and line counts only when
// one of them is wanted.
bool NntpSession::Hdr(const std::vector<std::string_view>& args, bool xhdr, const Writer& out) {
  if (args.empty()) return out("501 HDR needs a field\r\n");
  const std::string field = Upper(args[0]);
  std::optional<OverviewField> which;
  if (field == "SUBJECT") which = OverviewField::kSubject;
  if (field == "FROM") which = OverviewField::kFrom;
  if (field == "DATE") which = OverviewField::kDate;
  if (field == "MESSAGE-ID") which = OverviewField::kMessageId;
  if (field == "REFERENCES") which = OverviewField::kReferences;
  if (field == ":BYTES" || field == "BYTES") which = OverviewField::kBytes;
  if (field == ":LINES" || field == "LINES") which = OverviewField::kLines;
  const std::string ok = xhdr ? "221 header follows\r\n" : "225 headers follow\r\n";
  const bool sizes = which == OverviewField::kBytes || which == OverviewField::kLines;
  // The value of the field for an entry: from the overview, else from the
  // article's header block.
  const auto valueOf = [&](Group& group, const OverviewEntry& entry) -> std::string {
    if (which) return std::string(FieldOf(entry, *which));
    if (field == "NEWSGROUPS") return group.name();
    const std::optional<Article> article = group.ReadArticle(entry.number);
    if (!article) return {};
    std::string_view head = article->head;
    const std::string prefix = field + ":";
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      // Takes the first header line whose name matches regardless of case and that holds more than
      // the bare "Name:", strips the leading blanks from its value and passes it through
      // OverviewText.
      if (line.size() > prefix.size() && Upper(line.substr(0, prefix.size())) == prefix) {
        std::string_view value = line.substr(prefix.size());
        while (!value.empty() && value.front() == ' ')
          value.remove_prefix(1);
        return OverviewText(value);
      }
      if (end == std::string_view::npos) break;
      head.remove_prefix(end + 2);
    }
    return {};
  };
  // A message-id in place of the range searches every readable group, and the answer line carries
  // 0 instead of a number.
  if (args.size() > 1 && IsMessageId(args[1])) {
    for (const std::shared_ptr<Group>& group : config_->groups->all()) {
      const Area* area = AreaOf(*group);
      if (area == nullptr || !MayReadArea(*area) || !group->Sync()) continue;
      const std::int32_t n = group->Find(args[1]);
      if (n == 0) continue;
      const std::vector<OverviewEntry> entries = group->Entries(n, n, 1, sizes);
      if (entries.empty()) continue;
      return out(ok + "0 " + valueOf(*group, entries.front()) + "\r\n.\r\n");
    }
    return out("430 no article with that message-id\r\n");
  }
  if (group_ == nullptr) return out("412 no newsgroup selected\r\n");
  std::pair<std::int32_t, std::int32_t> range{current_, current_};
  if (args.size() > 1) {
    const auto r = Range(args[1]);
    if (!r) return out("501 malformed range\r\n");
    range = *r;
  } else if (current_ == 0) {
    return out("420 current article number is invalid\r\n");
  }
  std::int32_t from = range.first;
  bool any = false;
  while (from <= range.second) {
    const std::vector<OverviewEntry> entries =
        group_->Entries(from, range.second, kOverviewChunk, sizes);
    if (entries.empty()) break;
    std::string text;
    if (!any) text = ok;
    any = true;
    for (const OverviewEntry& entry : entries)
      text += std::to_string(entry.number) + " " + valueOf(*group_, entry) + "\r\n";
    if (!out(text)) return false;
    if (entries.size() < kOverviewChunk) break;
    if (entries.back().number == std::numeric_limits<std::int32_t>::max()) break;
    from = entries.back().number + 1;
  }
  if (!any) return out("423 no articles in that range\r\n");
  return out(".\r\n");
}

bool NntpSession::NewGroups(const std::vector<std::string_view>& args, const Writer& out) {
  if (args.size() < 2) return out("501 NEWGROUPS date time [GMT]\r\n");
  const std::optional<std::int64_t> since = ParseDateTime(args[0], args[1]);
  if (!since) return out("501 malformed date or time\r\n");
  std::string text = "231 list of new newsgroups follows\r\n";
  // loadedAt is the only creation time available, so either every readable group is listed or none
  // is. A trailing GMT argument is accepted but ignored, because times are always read as UTC.
  if (config_->loadedAt >= *since) {
    for (const std::shared_ptr<Group>& group : config_->groups->all()) {
      const Area* area = AreaOf(*group);
      if (area == nullptr || !MayReadArea(*area)) continue;
      group->Sync();
      const GroupSummary s = group->Summary();
      text += group->name() + " " + std::to_string(s.high) + " " + std::to_string(s.low) + " y\r\n";
    }
  }
  return out(text + ".\r\n");
}

bool NntpSession::NewNews(const std::vector<std::string_view>& args, const Writer& out) {
  if (args.size() < 3) return out("501 NEWNEWS wildmat date time [GMT]\r\n");
  const std::optional<std::int64_t> since = ParseDateTime(args[1], args[2]);
  if (!since) return out("501 malformed date or time\r\n");
  if (!out("230 list of new articles follows\r\n")) return false;
  for (const std::shared_ptr<Group>& group : config_->groups->all()) {
    const Area* area = AreaOf(*group);
    if (area == nullptr || !MayReadArea(*area) || !WildmatMatches(args[0], group->name())) {
      continue;
    }
    if (!group->Sync()) continue;
    // Scans every entry of each matching readable group in chunks and lists the message-ids of
    // those whose time is at or after since.
    std::int32_t from = 0;
    for (;;) {
      const std::vector<OverviewEntry> entries =
          group->Entries(from, std::numeric_limits<std::int32_t>::max(), kOverviewChunk, false);
      std::string text;
      for (const OverviewEntry& entry : entries) {
        if (entry.time >= *since) text.append(FieldOf(entry, OverviewField::kMessageId)) += "\r\n";
      }
      if (!text.empty() && !out(text)) return false;
      if (entries.size() < kOverviewChunk) break;
      if (entries.back().number == std::numeric_limits<std::int32_t>::max()) break;
      from = entries.back().number + 1;
    }
  }
  return out(".\r\n");
}

bool NntpSession::AuthInfo(const std::vector<std::string_view>& args, const Writer& out) {
  // The checks run in a fixed order: arguments, already logged in, TLS required (483), then USER
  // or PASS. USER only stores the name, without checking that the user exists.
  if (args.size() < 2) return out("501 AUTHINFO USER name or AUTHINFO PASS password\r\n");
  if (!user_.empty()) return out("502 already authenticated\r\n");
  if (config_->tlsConfigured && !tlsActive_) return out("483 encryption required: STARTTLS\r\n");
  const std::string what = Upper(args[0]);
  if (what == "USER") {
    pendingUser_.assign(args[1]);
    return out("381 password required\r\n");
  }
  if (what != "PASS") return out("501 only AUTHINFO USER and PASS are known\r\n");
  if (pendingUser_.empty()) return out("482 AUTHINFO USER first\r\n");
  // The password is the rest of the command: it may hold blanks.
  std::string_view password = line_.substr(line_.find(args[0]) + args[0].size());
  while (!password.empty() && (password.front() == ' ' || password.front() == '\t'))
    password.remove_prefix(1);
  const User* user = Authenticate(config_->users, pendingUser_, password);
  if (user == nullptr) {
    ++authFailures_;
    if (env_.log) env_.log("authentication failed for " + pendingUser_);
    // Clearing the pending name makes the client send USER again. The delay runs before 481, and
    // the same text is sent whether the name or the password was wrong.
    pendingUser_.clear();
    if (env_.authFailureDelay) env_.authFailureDelay();
    return out("481 authentication failed\r\n");
  }
  user_ = user->name;
  userGroups_ = user->groups;
  pendingUser_.clear();
  if (env_.log) env_.log("authenticated as " + user_);
  return out("281 authentication accepted\r\n");
}

bool NntpSession::Post(const Writer& out) {
  // Posting needs a login; the flags and buffer are reset so that nothing from an earlier POST
  // carries over.
  if (user_.empty()) return out("480 posting needs AUTHINFO\r\n");
  posting_ = true;
  postTooLong_ = false;
  article_.clear();
  return out("340 send the article, end with a line of a single dot\r\n");
}

// Lines are stored undotted and joined with "\n". Each line counts its length plus one toward
// maxArticle. Once an article is too long it stays too long, but its lines are still consumed
// until the dot. The buffer is released after FinishPost.
bool NntpSession::PostLine(std::string_view line, const Writer& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == ".") {
    posting_ = false;
    FinishPost(out);
    article_.clear();
    article_.shrink_to_fit();
    return true;
  }
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  if (article_.size() + line.size() + 1 > config_->maxArticle) postTooLong_ = true;
  if (!postTooLong_) article_.append(line).append("\n");
  (void)out;
  return true;
}

// Checks run in a fixed order: size, parse, exactly one group, group readable, posting allowed.
// Each failure sends one 441 line, and the session returns to command mode either way.
void NntpSession::FinishPost(const Writer& out) {
  if (postTooLong_) {
    out("441 article too large\r\n");
    return;
  }
  IncomingArticle incoming;
  std::string error;
  if (!ParseIncomingArticle(article_, incoming, error)) {
    out("441 " + error + "\r\n");
    return;
  }
  if (incoming.newsgroups.size() != 1) {
    out("441 an article must name exactly one newsgroup\r\n");
    return;
  }
  const std::shared_ptr<Group> group = Readable(incoming.newsgroups.front());
  const Area* area = group != nullptr ? AreaOf(*group) : nullptr;
  if (area == nullptr) {
    out("441 no such newsgroup\r\n");
    return;
  }
  if (!MayPostArea(*area)) {
    out("441 posting to " + group->name() + " is not allowed\r\n");
    return;
  }
  PostRequest request;
  request.fromName = incoming.fromName.empty() ? user_ : incoming.fromName;
  request.subject = incoming.subject;
  request.text = incoming.body;
  // The last References entry is taken as the parent. When the parent is in the same group, its
  // number is passed on, and its author becomes the recipient unless a To name was given.
  // Otherwise only the parent's id, converted through MsgIdOfMessageId, is passed on, or an empty
  // one when it cannot be converted.
  if (!incoming.references.empty()) {
    const std::string& parent = incoming.references.back();
    group->Sync();
    request.replyNumber = group->Find(parent);
    if (request.replyNumber == 0) {
      request.replyMsgId = MsgIdOfMessageId(parent).value_or(std::string());
    } else if (incoming.toName.empty()) {
      request.toName = group->AuthorOf(request.replyNumber);
    }
  }
  if (!incoming.toName.empty()) request.toName = incoming.toName;
  // Without a To name or a parent author, the recipient is "All"; without a From name, the sender
  // is the login name.
  if (request.toName.empty()) request.toName = "All";
  const PostResult result = env_.post(config_->node, *area, request);
  if (result.code != 0) {
    if (env_.log) env_.log("post to " + group->name() + " failed: " + result.error);
    out("441 posting failed: " + result.error + "\r\n");
    return;
  }
  if (env_.log) {
    env_.log("posted " + group->name() + " #" + std::to_string(result.number) + " by " + user_ +
             " (" + result.msgId + ")");
  }
  out("240 article received " + MessageIdOfMsgId(result.msgId) + "\r\n");
}

}  // namespace quib::cli
