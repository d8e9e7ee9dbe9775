// quib post and quib passwd.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "msgbase/base_name.h"
#include "tools/common/exit_codes.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_view.h"
#include "tools/quib/node_config.h"
#include "tools/quib/post.h"
#include "tools/quib/session.h"
#include "tools/quib/users.h"

namespace quib::cli {
namespace {

// The most bytes of text a message is made from.
constexpr std::size_t kMostTextBytes = 1U << 20;

// Reads all of stream into text, at most kMostTextBytes; false on a read
// error or a longer text.
bool ReadAll(std::FILE* stream, std::string& text, bool& tooLong) {
  char buffer[65536];
  tooLong = false;
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    text.append(buffer, got);
    // The size is checked after each append, so exactly kMostTextBytes passes and one byte more
    // fails; a 1 MiB + 1 byte input sets tooLong.
    if (text.size() > kMostTextBytes) {
      tooLong = true;
      return false;
    }
    // A short read means end of file or an error, and ferror tells which; a full read at the exact
    // end loops once more and gets 0.
    if (got < sizeof buffer) return std::ferror(stream) == 0;
  }
}

// The area tag of a base named without a configuration: the last part of
// its path, in upper case.
std::string TagOfBase(const std::string& argument) {
  const BaseName name = NameBase(argument);
  std::string path = name.basePath.empty() ? name.path : name.basePath;
  // Trailing slashes are trimmed but a lone "/" is kept; rfind then returns npos when there is no
  // slash, and npos + 1 wraps to 0, taking the whole path. For example, "mail/fido/" gives "FIDO",
  // and "/" gives an empty tag, which becomes "LOCAL".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::string tag = path.substr(path.rfind('/') + 1);
  for (char& c : tag) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tag.empty() ? std::string("LOCAL") : tag;
}

// Loads the configuration the options name into node; an exit code and
// the error line printed when it cannot be.
int LoadConfig(const PostOptions& options, NodeConfig& node) {
  // fidoconfig wins when both are given; with neither, nothing is loaded and the run goes on with
  // the defaults.
  const bool fido = !options.fidoconfig.empty();
  const std::string& path = fido ? options.fidoconfig : options.areasFile;
  if (path.empty()) return kip::kExOk;
  // Checked first so that a missing or unreadable file reports its errno text with kExNoInput,
  // apart from parse errors (kExDataErr).
  if (::access(path.c_str(), R_OK) != 0) {
    return Fail(path, std::strerror(errno), kip::kExNoInput);
  }
  std::string error;
  const bool ok = fido ? LoadFidoconfig(path, node, error) : LoadAreasFile(path, node, error);
  if (!ok) return Fail("configuration", error, kip::kExDataErr);
  return kip::kExOk;
}

}  // namespace

int RunPost(const PostOptions& options) {
  NodeConfig node;
  if (const int code = LoadConfig(options, node); code != kip::kExOk) return code;
  Area area;
  if (!options.areasFile.empty() || !options.fidoconfig.empty()) {
    const Area* found = FindArea(node, options.area);
    if (found == nullptr) {
      return Fail(options.area, "no such area in the configuration", kip::kExUsage);
    }
    area = *found;
  } else {
    if (options.address.empty()) {
      return Fail("post", "--address is needed without --areas or --fidoconfig", kip::kExUsage);
    }
    area.tag = TagOfBase(options.area);
    area.baseName = options.area;
  }
  // Values given on the command line override what the configuration set.
  if (!options.address.empty()) node.address = options.address;
  if (!options.origin.empty()) node.origin = options.origin;

  PostRequest request;
  request.fromName = options.fromName;
  request.toName = options.toName;
  request.subject = options.subject;
  request.replyNumber = options.reply;
  request.charset = options.charset;
  request.toAddress = options.toAddress;
  const bool fromStdin = options.file.empty() || options.file == "-";
  std::FILE* in = fromStdin ? stdin : std::fopen(options.file.c_str(), "rbe");
  if (in == nullptr) return Fail(options.file, std::strerror(errno), kip::kExNoInput);
  bool tooLong = false;
  const bool read = ReadAll(in, request.text, tooLong);
  // Standard input is left open; only a file this function opened is closed.
  if (!fromStdin) std::fclose(in);
  if (!read) {
    return Fail(fromStdin ? "standard input" : options.file,
                tooLong ? "the text is longer than 1 MB" : "read error",
                tooLong ? kip::kExDataErr : kip::kExIoErr);
  }

  const PostResult result = WritePost(node, area, request, options.dryRun);
  // A failure with a nonzero number means the message was written: it is still announced, and the
  // error is reported after it with the same exit code. In a dry run, any failure ends the run.
  if (result.code != kip::kExOk && (options.dryRun || result.number == 0)) {
    return Fail("post", result.error, result.code);
  }
  if (options.dryRun) {
    Print(TerminalSafe(result.message));
  } else {
    Print("posted " + std::to_string(result.number) + " to " + area.tag + " (" + result.msgId +
          ")\n");
    if (result.code != kip::kExOk) Report("post", result.error);
  }
  return FinishOutput(result.code);
}

int RunPasswd(const PasswdOptions& options) {
  // The printed line is "user:hash", so a colon, comment sign, blank or line end in the name would
  // break that line.
  if (options.user.empty() || options.user.find_first_of(":\n\r# \t") != std::string::npos) {
    return Fail("passwd", "a user name is not empty and has no ':', '#', blank or line end",
                kip::kExUsage);
  }
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  // Echo is turned off only on a terminal whose settings could be read; ECHONL still echoes the
  // newline. The prompt goes to stderr, so stdout holds only the user line.
  if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    password += static_cast<char>(c);
    // Input is capped at 4097 bytes; the rest of the line stays unread.
    if (password.size() > 4096) break;
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // A CR left by CRLF input is dropped before hashing.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return Fail("passwd", "empty password", kip::kExUsage);
  const std::string hash = HashPassword(password);
  if (hash.empty()) return Fail("passwd", "crypt(3) cannot hash the password", kip::kExIoErr);
  Print(options.user + ":" + hash + "\n");
  return FinishOutput(kip::kExOk);
}

}  // namespace quib::cli
