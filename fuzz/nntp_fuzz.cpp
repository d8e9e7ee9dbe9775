// Arbitrary bytes as what a news client sends: the first byte chooses a
// posted article, a Message-ID, or command lines for the protocol engine
// (over a configuration without areas). Nothing may misbehave; a MSGID
// that makes a Message-ID must come back from it unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tools/quib/nntp_article.h"
#include "tools/quib/nntp_post.h"
#include "tools/quib/nntp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace quib::cli;
  switch (data[0] % 3) {
    case 0: {
      IncomingArticle article;
      std::string error;
      ParseIncomingArticle(text, article, error);
      DecodeHeaderValue(text);
      break;
    }
    case 1: {
      const std::string messageId = MessageIdOfMsgId(text);
      const auto back = MsgIdOfMessageId(messageId);
      if (back && *back != text) std::abort();
      MsgIdOfMessageId(text);
      break;
    }
    default: {
      auto config = std::make_shared<ServerConfig>();
      config->groups = std::make_unique<GroupSet>(config->node, nullptr);
      SessionEnvironment environment;
      environment.config = [config] { return config; };
      environment.post = [](const NodeConfig&, const Area&, const PostRequest&) {
        return PostResult{};
      };
      NntpSession session(environment, "fuzz", false, false);
      const Writer out = [](std::string_view) { return true; };
      std::string_view rest = text;
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const auto next = line.size() > kMaxCommandLine ? session.HandleOverlongLine(out)
                                                        : session.HandleLine(line, out);
        if (next == NntpSession::Next::kClose || end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      break;
    }
  }
  return 0;
}
