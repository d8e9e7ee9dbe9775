// An article that a news client posts, taken apart into what a FidoNet
// message needs: the one group it names, the author's name, the subject,
// the Message-IDs it refers to and its body as UTF-8. MIME is understood
// as far as a plain text article needs it: RFC 2047 encoded words in the
// headers, a text/plain body in any charset that iconv knows, sent as
// 7bit, 8bit, quoted-printable or base64.
#ifndef KIP_TOOLS_QUIB_NNTP_POST_H_
#define KIP_TOOLS_QUIB_NNTP_POST_H_

#include <string>
#include <string_view>
#include <vector>

namespace quib::cli {

struct IncomingArticle {
  std::vector<std::string> newsgroups;  // as named, lower case, blanks removed
  std::string fromName;                 // UTF-8; empty when From names nobody
  std::string subject;                  // UTF-8
  std::vector<std::string> references;  // Message-IDs, oldest first
  std::string toName;                   // X-FTN-To, UTF-8; empty when absent
  std::string body;                     // UTF-8, lines ended by LF
};

// Parses an article (lines ended by LF or CR LF, dot-stuffing already
// undone). False with the reason in error when it cannot be taken: no
// header block, a multipart or non-text body, an unknown charset or
// transfer encoding.
bool ParseIncomingArticle(std::string_view article, IncomingArticle& out, std::string& error);

// A header value with its RFC 2047 encoded words decoded to UTF-8.
std::string DecodeHeaderValue(std::string_view value);

// bytes in charset (a MIME charset name) as UTF-8; false when iconv knows
// no such charset or the bytes are not text of it.
bool ToUtf8(std::string_view bytes, std::string_view charset, std::string& out);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NNTP_POST_H_
