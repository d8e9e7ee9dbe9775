// The NNTP protocol engine of `quib serve`: one NntpSession per client
// connection, fed one line at a time, answering through a writer. It knows
// nothing of sockets or TLS, so the same engine runs over a real connection
// and over a string in a test.
//
// Commands (RFC 3977, 4643, 4642): CAPABILITIES, MODE READER, LIST
// [ACTIVE|NEWSGROUPS|OVERVIEW.FMT|HEADERS|ACTIVE.TIMES] [wildmat], GROUP,
// LISTGROUP, ARTICLE, HEAD, BODY, STAT, NEXT, LAST, OVER, XOVER, HDR, XHDR,
// NEWGROUPS, NEWNEWS, DATE, HELP, POST, AUTHINFO USER/PASS, STARTTLS, QUIT.
// The server is always in reader mode. Groups that the client may not read
// (node_config.h MayRead; netmail never without a user) do not exist for
// it; posting needs a user and MayPost.
#ifndef KIP_TOOLS_QUIB_NNTP_SESSION_H_
#define KIP_TOOLS_QUIB_NNTP_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quib/nntp_groups.h"
#include "tools/quib/node_config.h"
#include "tools/quib/post.h"
#include "tools/quib/users.h"

namespace quib::cli {

// Longest command line taken, CR LF excluded.
inline constexpr std::size_t kMaxCommandLine = 4096;
// Largest article taken by POST, in bytes as received.
inline constexpr std::size_t kDefaultMaxArticle = 256 * 1024;

// One configuration of the server as a reload leaves it; sessions share it
// read-only.
struct ServerConfig {
  NodeConfig node;
  std::vector<User> users;
  std::unique_ptr<GroupSet> groups;
  bool tlsConfigured = false;  // AUTHINFO then needs TLS first
  std::size_t maxArticle = kDefaultMaxArticle;
  std::int64_t loadedAt = 0;  // seconds since 1970, for NEWGROUPS
};

// What a session needs from the server around it.
struct SessionEnvironment {
  // The configuration in force now.
  std::function<std::shared_ptr<const ServerConfig>()> config;
  // Writes one message; WritePost unless a test replaces it.
  std::function<PostResult(const NodeConfig&, const Area&, const PostRequest&)> post;
  // Called after a failed AUTHINFO PASS (the connection waits there).
  std::function<void()> authFailureDelay;
  // One line for the log (the connection's peer is put in front).
  std::function<void(std::string_view)> log;
};

// Sends bytes to the client; false when the client is gone.
using Writer = std::function<bool(std::string_view)>;

class NntpSession {
 public:
  // tlsAvailable: STARTTLS can be offered (a certificate is configured);
  // tlsActive: the connection is already encrypted (implicit TLS).
  NntpSession(SessionEnvironment environment, std::string peer, bool tlsAvailable, bool tlsActive);

  enum class Next : std::uint8_t {
    kContinue,
    kClose,     // the answer is written; close the connection
    kStartTls,  // the 382 answer is written; start TLS, then TlsStarted
  };

  // The greeting line, CR LF ended.
  [[nodiscard]] std::string Greeting() const;
  // Handles one line of the client (without its CR LF).
  Next HandleLine(std::string_view line, const Writer& out);
  // A line longer than kMaxCommandLine came and was dropped.
  Next HandleOverlongLine(const Writer& out);
  // The TLS handshake after STARTTLS is done: the session forgets its
  // authentication state, as RFC 4642 asks.
  void TlsStarted();

  [[nodiscard]] const std::string& user() const { return user_; }

 private:
  struct Selected;
  Next Command(std::string_view line, const Writer& out);
  bool PostLine(std::string_view line, const Writer& out);
  void FinishPost(const Writer& out);

  bool Capabilities(const Writer& out);
  bool List(const std::vector<std::string_view>& args, const Writer& out);
  bool GroupCommand(const std::vector<std::string_view>& args, bool listGroup, const Writer& out);
  bool ArticleCommand(std::string_view verb, const std::vector<std::string_view>& args,
                      const Writer& out);
  bool NextLast(bool next, const Writer& out);
  bool Over(const std::vector<std::string_view>& args, const Writer& out);
  bool Hdr(const std::vector<std::string_view>& args, bool xhdr, const Writer& out);
  bool NewGroups(const std::vector<std::string_view>& args, const Writer& out);
  bool NewNews(const std::vector<std::string_view>& args, const Writer& out);
  bool AuthInfo(const std::vector<std::string_view>& args, const Writer& out);
  bool Post(const Writer& out);

  // The group named name if this client may read it; nullptr otherwise.
  std::shared_ptr<Group> Readable(std::string_view name) const;
  // The area of a group in the configuration now in force.
  const Area* AreaOf(const Group& group) const;
  bool MayReadArea(const Area& area) const;
  bool MayPostArea(const Area& area) const;

  SessionEnvironment env_;
  std::shared_ptr<const ServerConfig> config_;  // taken anew before each command
  std::string peer_;
  std::string_view line_;  // the command being handled
  bool tlsAvailable_;
  bool tlsActive_;
  std::string user_;  // authenticated user; empty: anonymous
  std::vector<std::string> userGroups_;
  std::string pendingUser_;  // after AUTHINFO USER
  int authFailures_ = 0;
  std::shared_ptr<Group> group_;  // selected group
  std::int32_t current_ = 0;      // current article number; 0: none
  // POST in progress: the article's bytes so far; tooLong once it passed
  // the limit (the rest is read and dropped).
  bool posting_ = false;
  bool postTooLong_ = false;
  std::string article_;
};

// True when text matches wildmat (RFC 3977: '*', '?', comma-separated
// patterns, '!' negating; the last pattern that matches decides).
bool WildmatMatches(std::string_view wildmat, std::string_view text);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NNTP_SESSION_H_
