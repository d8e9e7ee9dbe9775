/*
 * Loads a node's areas and settings from three formats (quib's own areas file, a fidoconfig with
 * its include files, and an areas.bbs) into one NodeConfig, and answers who may read or post in an
 * area. Each parser walks the text with ForEachLine, takes words off the front with NextWord or
 * Words, and appends Area records. The first failing line stops the walk and leaves "FILE:LINE:
 * what" in error through Fails. File loaders read through ReadConfigFile, which bounds size and
 * file type. Rights start from SetDefaultRights, area options then replace them, and MayRead and
 * MayPost only read the resulting AreaRight values.
 */
#include "tools/quib/node_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/quib/charset.h"

namespace quib::cli {
namespace {

// A configuration file larger than this is refused rather than read.
constexpr std::size_t kMostConfigBytes = 16U << 20;
// How deep fidoconfig include files may nest, and how many one
// configuration may read in all (a file may be included more than once,
// so depth alone does not bound the work).
constexpr int kMostIncludeDepth = 16;
constexpr int kMostIncludes = 256;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Only the IsBlank set is stripped, so a '\n' left in a view would stay; ForEachLine removes line
// ends before any caller trims.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Only ASCII letters are folded, so bytes of a non-ASCII tag must match exactly in EqualNoCase.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The line with a '#' comment cut off: a '#' at its start or behind a blank
// starts one, so that a '#' inside a word (a path, an address) stays.
std::string_view WithoutComment(std::string_view line) {
  // Example: "path /a#b # note" gives "path /a#b " because the first '#' follows a letter and the
  // second follows a blank.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

// The next blank-separated word of rest, taken off its front; a word in
// double quotes is taken whole, without them (an unclosed quote runs to
// the end of the line). Empty when rest holds no more words.
std::string NextWord(std::string_view& rest) {
  // Leading blanks are dropped first, so rest can start with any number of them. Example: rest
  // `"My Area" x` gives "My Area" and leaves ` x` in rest.
  rest = Trim(rest);
  if (rest.empty()) return {};
  if (rest.front() == '"') {
    const std::size_t close = rest.find('"', 1);
    // When close is npos the word runs to the end, and all of rest is consumed so the loop in
    // Words ends.
    std::string word(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
    rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    return word;
  }
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end]))
    ++end;
  std::string word(rest.substr(0, end));
  rest.remove_prefix(end);
  return word;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  // An empty word alone does not end the loop while text remains, so a quoted empty word is kept.
  // Example: `a "" b` gives ["a", "", "b"].
  for (std::string word = NextWord(line); !word.empty() || !Trim(line).empty();
       word = NextWord(line)) {
    words.push_back(std::move(word));
  }
  return words;
}

// Calls each(lineNumber, line) for every line of text (LF or CR LF ends);
// stops at the first false.
template <typename Each>
bool ForEachLine(std::string_view text, Each each) {
  // Numbering starts at 1 for the first line. A final '\n' adds no empty line, because the loop
  // ends once text is empty.
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A CR is dropped only when it sits directly before the LF, so "x\r\n" and "x\n" both give
    // "x".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(++number, line)) return false;
  }
  return true;
}

std::string Where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// It always returns false, so callers can write `return Fails(...)` or chain it after `||` as a
// failing branch.
bool Fails(std::string& error, const std::string& file, int line, std::string_view what) {
  error = Where(file, line);
  error += what;
  return false;
}

// A printable text of a word for an error line: control bytes become '?'.
std::string Shown(std::string_view word) {
  // At most 64 bytes are shown, and control bytes are replaced, so a hostile word cannot stretch
  // or split the error line.
  std::string shown(word.substr(0, 64));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// Examples: "/etc/fido/config" gives "/etc/fido", "/config" gives "/", and "config" gives "",
// which leaves a relative include name as it was.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Area defaults by kind: anonymous reading except for netmail, posting by
// every user; netmail is read and written by the groups that are given
// only.
void SetDefaultRights(Area& area) {
  // Both rights are reset in full, including groups, so defaults never add to rights left from
  // earlier options.
  area.read = {};
  area.post = {};
  if (area.kind == AreaKind::kNetmail) return;
  area.read.anonymous = true;
  area.read.users = true;
  area.post.users = true;
}

// Parses a rights value: a comma list of all, users, none and group names.
bool ParseRight(std::string_view value, bool forPost, AreaRight& right, std::string& why) {
  // Items are split on ',' only and are not trimmed. Example: "users,sysops" sets users and adds
  // the group "sysops". "users," fails on its empty last item.
  right = {};
  if (value.empty()) {
    why = "empty list of who may " + std::string(forPost ? "post" : "read");
    return false;
  }
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    if (item.empty()) {
      why = "empty name in a list of groups";
      return false;
    }
    if (EqualNoCase(item, "all")) {
      if (forPost) {
        why = "posting always needs a user: post=all is not allowed (use post=users)";
        return false;
      }
      // "all" means anonymous readers as well as every user. Posting rejects it because anonymous
      // posting is never honoured.
      right.anonymous = true;
      right.users = true;
    } else if (EqualNoCase(item, "users")) {
      right.users = true;
    } else if (EqualNoCase(item, "none")) {
      // Nobody beyond what else the list names.
    } else {
      right.groups.emplace_back(item);
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

// The option word of an areas file line in option; false when word is no
// option (the description starts there).
bool IsAreaOption(std::string_view word) {
  // Only letters may come before '='. Example: "read=users" is an option, but "=x", "a1=b" and
  // "Foo" are not, and the description begins at such a word.
  if (EqualNoCase(word, "echo") || EqualNoCase(word, "local") || EqualNoCase(word, "netmail")) {
    return true;
  }
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool ApplyAreaOptions(const std::vector<std::string>& options, Area& area, std::string& why) {
  std::string readValue;
  std::string postValue;
  bool readGiven = false;
  bool postGiven = false;
  // Options apply in order, so a later kind word or a later read= or post= replaces an earlier
  // one.
  for (const std::string& option : options) {
    if (EqualNoCase(option, "echo")) {
      area.kind = AreaKind::kEcho;
      continue;
    }
    if (EqualNoCase(option, "local")) {
      area.kind = AreaKind::kLocal;
      continue;
    }
    if (EqualNoCase(option, "netmail")) {
      area.kind = AreaKind::kNetmail;
      continue;
    }
    const std::size_t equals = option.find('=');
    const std::string_view key = std::string_view(option).substr(0, equals);
    // Every word that reaches this point contains '=' (IsAreaOption checked it), so equals is
    // never npos here.
    const std::string_view value = std::string_view(option).substr(equals + 1);
    if (EqualNoCase(key, "read")) {
      readValue = value;
      readGiven = true;
    } else if (EqualNoCase(key, "post")) {
      postValue = value;
      postGiven = true;
    } else if (EqualNoCase(key, "charset")) {
      const std::optional<std::string_view> canonical = CanonicalCharset(value);
      if (!canonical) {
        why = "unknown charset '" + Shown(value) + "'";
        return false;
      }
      area.charset = *canonical;
    } else {
      why = "unknown option '" + Shown(option) + "' (a description that looks like one is quoted)";
      return false;
    }
  }
  // Defaults are set only after the loop, when the final kind is known, and before ParseRight,
  // which replaces a right wholesale. Example: "netmail read=all" gives users=true, and anonymous
  // is cleared by the next line.
  SetDefaultRights(area);
  if (readGiven && !ParseRight(readValue, false, area.read, why)) return false;
  if (postGiven && !ParseRight(postValue, true, area.post, why)) return false;
  if (area.kind == AreaKind::kNetmail) area.read.anonymous = false;
  // Whatever post= said, anonymous posting is cleared for every kind of area.
  area.post.anonymous = false;
  return true;
}

// The areas file's global settings: "address", "origin", "echotosslog"
// and "charset" lines set the node's facts.
bool ParseAreasSetting(std::string_view keyword, std::string_view rest, NodeConfig& config,
                       std::string& why) {
  // The keyword still carries its '@', which is why the comparisons below include it.
  const std::string value(Trim(rest));
  if (EqualNoCase(keyword, "@address")) {
    config.address = value;
  } else if (EqualNoCase(keyword, "@origin")) {
    // The quotes are removed only when they are the first and the last character. A value like
    // `"a` stays as written.
    config.origin = value.size() >= 2 && value.front() == '"' && value.back() == '"'
                        ? value.substr(1, value.size() - 2)
                        : value;
  } else if (EqualNoCase(keyword, "@echotosslog")) {
    config.echoTossLog = value;
  } else if (EqualNoCase(keyword, "@serialfile")) {
    config.serialFile = value;
  } else if (EqualNoCase(keyword, "@charset")) {
    const std::optional<std::string_view> canonical = CanonicalCharset(value);
    if (!canonical) {
      why = "unknown charset '" + Shown(value) + "'";
      return false;
    }
    config.defaultCharset = *canonical;
  } else {
    why = "unknown setting '" + Shown(keyword) + "'";
    return false;
  }
  // The value has already been stored by then, but an empty one still fails the line. The caller
  // treats config as unspecified after a failure.
  if (value.empty()) {
    why = "'" + Shown(keyword) + "' needs a value";
    return false;
  }
  return true;
}

// The quib base name of a fidoconfig area path stored as format (Squish,
// Jam or Msg, any case); empty for an unknown format.
std::string FidoconfigBaseName(std::string_view format, std::string_view path) {
  // The prefix is lowercase whatever case the format had. Example: format "JAM" and path "/srv/a"
  // give "jam:/srv/a".
  if (EqualNoCase(format, "squish")) return "squish:" + std::string(path);
  if (EqualNoCase(format, "jam")) return "jam:" + std::string(path);
  if (EqualNoCase(format, "msg")) return "msg:" + std::string(path);
  return {};
}

// config and error are references shared by every nested Parse. includes counts over the whole
// run, while open grows and shrinks with the nesting of Parse calls.
struct FidoconfigParser {
  NodeConfig& config;
  std::string& error;
  const ConfigReader& read;
  std::vector<std::string> open;  // the files being read, outermost first
  int includes = 0;               // include files read so far

  bool ParseArea(const std::string& file, int line, AreaKind kind,
                 const std::vector<std::string>& words) {
    // words[0] is the keyword itself, so at least three words are needed for the keyword, the tag
    // and the path.
    if (words.size() < 3) return Fails(error, file, line, "an area needs a tag and a path");
    Area area;
    area.kind = kind;
    area.tag = words[1];
    const std::string& path = words[2];
    std::string format = "Msg";
    bool passthrough = EqualNoCase(path, "passthrough");
    // Words other than -pass, -b and -d are ignored. Each -b or -d consumes the word after it.
    for (std::size_t i = 3; i < words.size(); ++i) {
      if (EqualNoCase(words[i], "-pass")) {
        passthrough = true;
      } else if (EqualNoCase(words[i], "-b") || EqualNoCase(words[i], "-d")) {
        if (i + 1 >= words.size()) {
          return Fails(error, file, line, "option " + words[i] + " needs a value");
        }
        (EqualNoCase(words[i], "-b") ? format : area.description) = words[i + 1];
        ++i;
      }
    }
    // Passthrough areas have no local base, so they succeed without being added to config.areas.
    if (passthrough || EqualNoCase(format, "passthrough")) return true;
    area.baseName = FidoconfigBaseName(format, path);
    if (area.baseName.empty()) {
      return Fails(error, file, line, "unknown message base type '" + Shown(format) + "'");
    }
    SetDefaultRights(area);
    config.areas.push_back(std::move(area));
    return true;
  }

  bool Include(const std::string& file, int line, std::string name) {
    if (name.empty()) return Fails(error, file, line, "include needs a file name");
    // A relative name is joined to the directory of the including file. A name from a file without
    // a directory stays relative to the working directory.
    if (name.front() != '/') {
      const std::string dir = DirectoryOf(file);
      if (!dir.empty()) name = (dir == "/" ? dir : dir + "/") + name;
    }
    // The depth check comes first, so a deep chain fails on depth before the loop search is made.
    if (static_cast<int>(open.size()) >= kMostIncludeDepth) {
      return Fails(error, file, line, "include files nested too deeply");
    }
    // The counter also rises for an include that then fails the loop check or the read, so every
    // attempt counts toward the 256.
    if (++includes > kMostIncludes) {
      return Fails(error, file, line, "more than 256 include files");
    }
    if (std::find(open.begin(), open.end(), name) != open.end()) {
      return Fails(error, file, line, "include loop: " + Shown(name) + " includes itself");
    }
    std::string text;
    std::string why;
    if (!read(name, text, why)) return Fails(error, file, line, "include " + why);
    return Parse(text, name);
  }

  bool Parse(std::string_view text, const std::string& file) {
    // The push and the pop below bracket the whole walk, and the pop runs even when a line fails,
    // which keeps open matching the live nesting.
    open.push_back(file);
    const bool ok = ForEachLine(text, [&](int line, std::string_view raw) {
      std::string_view rest = WithoutComment(raw);
      const std::string keyword = NextWord(rest);
      if (keyword.empty()) return true;
      if (EqualNoCase(keyword, "include")) return Include(file, line, std::string(Trim(rest)));
      if (EqualNoCase(keyword, "address")) {
        const std::string address = NextWord(rest);
        if (address.empty()) return Fails(error, file, line, "address needs a value");
        // The first address seen wins, across include files and any loader that ran earlier on the
        // same config.
        if (config.address.empty()) config.address = address;
        return true;
      }
      if (EqualNoCase(keyword, "origin")) {
        std::string origin(Trim(rest));
        if (origin.size() >= 2 && origin.front() == '"' && origin.back() == '"') {
          origin = origin.substr(1, origin.size() - 2);
        }
        if (config.origin.empty()) config.origin = origin;
        return true;
      }
      if (EqualNoCase(keyword, "echotosslog")) {
        const std::string path = NextWord(rest);
        if (path.empty()) return Fails(error, file, line, "echotosslog needs a file name");
        // Unlike address and origin, a later echotosslog replaces an earlier one.
        config.echoTossLog = path;
        return true;
      }
      // The whole line is split again so that words[0] is the keyword, which is the layout
      // ParseArea expects.
      const std::vector<std::string> words = Words(WithoutComment(raw));
      if (EqualNoCase(keyword, "echoarea")) return ParseArea(file, line, AreaKind::kEcho, words);
      if (EqualNoCase(keyword, "localarea")) return ParseArea(file, line, AreaKind::kLocal, words);
      if (EqualNoCase(keyword, "netmailarea")) {
        return ParseArea(file, line, AreaKind::kNetmail, words);
      }
      return true;  // a keyword quib does not use
    });
    open.pop_back();
    return ok;
  }
};

bool LoadWith(const std::string& path, NodeConfig& config, std::string& error,
              bool (*parse)(std::string_view, const std::string&, NodeConfig&, std::string&)) {
  std::string text;
  std::string why;
  if (!ReadConfigFile(path, text, why)) {
    error = why;
    return false;
  }
  return parse(text, path, config, error);
}

}  // namespace

bool ReadConfigFile(const std::string& path, std::string& text, std::string& why) {
  // O_NONBLOCK keeps the open of a FIFO or device from blocking before fstat rejects it. O_CLOEXEC
  // keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Only regular files pass, so directories, FIFOs and devices are refused with the same message.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  text.clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    // The limit is checked before appending. A file of exactly 16777216 bytes (16 << 20) passes,
    // and one byte more fails.
    if (text.size() + static_cast<std::size_t>(got) > kMostConfigBytes) {
      why = path + ": larger than 16 MB";
      ::close(fd);
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

bool ParseAreasText(std::string_view text, const std::string& file, NodeConfig& config,
                    std::string& error) {
  return ForEachLine(text, [&](int line, std::string_view raw) {
    std::string_view rest = WithoutComment(raw);
    const std::string tag = NextWord(rest);
    if (tag.empty()) return true;
    std::string why;
    // A first word starting with '@' is a global setting line, never an area tag.
    if (tag.front() == '@') {
      return ParseAreasSetting(tag, rest, config, why) || Fails(error, file, line, why);
    }
    Area area;
    area.tag = tag;
    area.baseName = NextWord(rest);
    if (area.baseName.empty())
      return Fails(error, file, line, "area " + Shown(tag) + " has no base");
    // FindArea compares without ASCII case and also sees areas added by earlier loaders, so "FOO"
    // after "foo" fails.
    if (FindArea(config, tag) != nullptr) {
      return Fails(error, file, line, "area " + Shown(tag) + " is configured twice");
    }
    std::vector<std::string> options;
    while (true) {
      std::string_view ahead = rest;
      ahead = Trim(ahead);
      if (ahead.empty() || ahead.front() == '"') break;
      // Each word is read from a copy, so the first non-option word stays in rest and becomes the
      // start of the description.
      std::string_view probe = ahead;
      const std::string word = NextWord(probe);
      if (!IsAreaOption(word)) break;
      options.push_back(word);
      rest = probe;
    }
    rest = Trim(rest);
    // Example: `FOO jam:/srv/foo echo read=users "Foo talk"` gives options [echo, read=users] and
    // the description "Foo talk". Quoting keeps a description that looks like an option from being
    // read as one.
    area.description = rest.size() >= 2 && rest.front() == '"' && rest.back() == '"'
                           ? rest.substr(1, rest.size() - 2)
                           : rest;
    if (!ApplyAreaOptions(options, area, why)) return Fails(error, file, line, why);
    config.areas.push_back(std::move(area));
    return true;
  });
}

bool ParseFidoconfigText(std::string_view text, const std::string& file, NodeConfig& config,
                         std::string& error, const ConfigReader& read) {
  // The include counter starts at zero for each call, so the 256 limit applies to each top-level
  // parse separately.
  FidoconfigParser parser{config, error, read, {}};
  return parser.Parse(text, file);
}

bool ParseAreasBbsText(std::string_view text, const std::string& file, NodeConfig& config,
                       std::string& error) {
  bool first = true;
  return ForEachLine(text, [&](int line, std::string_view raw) {
    // The first line is always taken as the origin, even when it is empty or looks like an area
    // line.
    if (first) {
      // The origin line, "ORIGIN ! SYSOP" in the tossers that keep the
      // sysop's name on it.
      first = false;
      std::string_view origin = raw.substr(0, raw.find('!'));
      origin = Trim(origin);
      if (config.origin.empty()) config.origin = origin;
      return true;
    }
    std::string_view rest = Trim(raw);
    // Lines starting with ';', '#' or '-' are skipped whole. Unlike the other formats, a mark in
    // the middle of a line is not a comment.
    if (rest.empty() || rest.front() == ';' || rest.front() == '#' || rest.front() == '-') {
      return true;
    }
    const std::string path = NextWord(rest);
    const std::string tag = NextWord(rest);
    if (tag.empty()) return Fails(error, file, line, "an area line needs a path and a tag");
    Area area;
    area.tag = tag;
    // A '$' prefix selects Squish and '!' selects JAM. The bare words P or passthrough skip the
    // area, and any other path is a Msg base.
    if (path.front() == '$') {
      area.baseName = "squish:" + path.substr(1);
    } else if (path.front() == '!') {
      area.baseName = "jam:" + path.substr(1);
    } else if (EqualNoCase(path, "P") || EqualNoCase(path, "passthrough")) {
      return true;
    } else {
      area.baseName = "msg:" + path;
    }
    // A trailing ':' means only the prefix remains. Example: the path "$" gives "squish:" and is
    // refused.
    if (area.baseName.back() == ':') {
      return Fails(error, file, line, "area " + Shown(tag) + " has an empty path");
    }
    SetDefaultRights(area);
    config.areas.push_back(std::move(area));
    return true;
  });
}

bool LoadAreasFile(const std::string& path, NodeConfig& config, std::string& error) {
  return LoadWith(path, config, error, ParseAreasText);
}

bool LoadFidoconfig(const std::string& path, NodeConfig& config, std::string& error) {
  std::string text;
  std::string why;
  if (!ReadConfigFile(path, text, why)) {
    error = why;
    return false;
  }
  // ReadConfigFile is passed as the reader, so include files get the same regular-file and size
  // limits as the main file.
  return ParseFidoconfigText(text, path, config, error, ReadConfigFile);
}

bool LoadAreasBbs(const std::string& path, NodeConfig& config, std::string& error) {
  return LoadWith(path, config, error, ParseAreasBbsText);
}

const Area* FindArea(const NodeConfig& config, std::string_view tag) {
  // The search is linear and returns the first match in configuration order.
  for (const Area& area : config.areas) {
    if (EqualNoCase(area.tag, tag)) return &area;
  }
  return nullptr;
}

namespace {

bool InGroup(const AreaRight& right, const std::vector<std::string>& groups) {
  for (const std::string& group : groups) {
    // Group names are compared exactly, case included, unlike area tags.
    if (std::find(right.groups.begin(), right.groups.end(), group) != right.groups.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool MayRead(const Area& area, std::string_view user, const std::vector<std::string>& groups) {
  // An anonymous caller needs the anonymous right, and netmail never grants it whatever the right
  // says.
  if (user.empty()) return area.read.anonymous && area.kind != AreaKind::kNetmail;
  // For a named user the anonymous right is also enough, since what is open to anyone is open to
  // users.
  return area.read.anonymous || area.read.users || InGroup(area.read, groups);
}

bool MayPost(const Area& area, std::string_view user, const std::vector<std::string>& groups) {
  // An empty user may never post, whatever the area's post right holds.
  if (user.empty()) return false;
  return area.post.users || InGroup(area.post, groups);
}

}  // namespace quib::cli
