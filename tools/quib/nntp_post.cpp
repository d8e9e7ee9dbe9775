/*
 * Turns a posted news article into the fields of an IncomingArticle. ParseIncomingArticle splits
 * off the header block, unfolds continuation lines and lowercases header names. It then decodes
 * the From, Subject and X-FTN-To values through DecodeHeaderValue, which decodes RFC 2047 encoded
 * words with the base64 and quoted-printable helpers and passes their bytes to ToUtf8. The body is
 * accepted only as text/plain, has its transfer encoding undone, is converted from its charset
 * parameter to UTF-8 through iconv, and has CR LF reduced to LF.
 */
#include "tools/quib/nntp_post.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace quib::cli {
namespace {

// Only ASCII letters change, so bytes of other charsets pass through untouched whatever the
// locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = Lower(c);
  return out;
}

// Strips blanks and tabs from both ends but a carriage return only from the end, so a line split
// at LF also loses its CR.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// -1 marks a byte that is not a hex digit, and callers test for it before combining two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Collects 6 bits per symbol and emits a byte whenever 8 or more are held. For example, "QQ" gives
// 12 bits: one byte 'A' and 4 leftover bits that are dropped. Decoding stops at the first '=' and
// skips line breaks and blanks. Any other foreign byte makes the whole result nullopt.
std::optional<std::string> Base64Decoded(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (c == '=') break;
    if (v < 0) {
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
      return std::nullopt;
    }
    // High bits shifted out of the 32 are never needed, because only the low held bits are read.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// Quoted-printable: "=XX" is a byte, "=" at a line's end joins it to the next.
std::string QuotedPrintableDecoded(std::string_view text, bool underscoreIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // underscoreIsBlank is true for encoded words in headers, where '_' stands for a space, and
    // false for bodies.
    if (underscoreIsBlank && c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "=41" becomes 'A', and i then skips both digits.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A soft break: the '=' and the LF are both dropped, joining the two lines.
      i += 1;
    } else if (c == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else {
      // An '=' that starts neither a byte nor a soft break is kept as it is.
      out += c;
    }
  }
  return out;
}

// The value of parameter name (lower case) of a header value such as
// "text/plain; charset=UTF-8"; empty when absent.
std::string Parameter(std::string_view value, std::string_view name) {
  // Starts at the first ';', so the media type is never taken as a parameter. Each segment up to
  // the next ';' is trimmed and its key lowercased before comparing, so name must already be lower
  // case. For "text/plain; Charset=\"koi8-r\"" and "charset", the result is koi8-r without its
  // quotes.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view part = value.substr(at + 1);
    const std::size_t next = part.find(';');
    part = Trimmed(part.substr(0, next));
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && LowerText(Trimmed(part.substr(0, equals))) == name) {
      std::string_view v = Trimmed(part.substr(equals + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    // next is relative to part, which begins at at + 1, hence at + 1 + next.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return {};
}

// The display name of a From value: "Name <addr>", "\"Name\" <addr>" or
// "addr (Name)"; the address's local part when it has no name.
std::string NameOfFrom(std::string_view from) {
  // With nothing before the '<', the name falls back to the address text up to its '@' or '>'.
  // With no angle and no parentheses, it is everything before the '@'.
  from = Trimmed(from);
  std::string_view name;
  const std::size_t angle = from.find('<');
  if (angle != std::string_view::npos) {
    name = Trimmed(from.substr(0, angle));
    if (name.empty()) {
      std::string_view address = from.substr(angle + 1);
      address = address.substr(0, address.find_first_of(">@"));
      name = address;
    }
  } else {
    const std::size_t open = from.find('(');
    const std::size_t close = from.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      name = Trimmed(from.substr(open + 1, close - open - 1));
    } else {
      name = from.substr(0, from.find('@'));
    }
  }
  // Quotes are stripped only after the name is picked, and encoded words inside it are decoded
  // last.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return DecodeHeaderValue(name);
}

}  // namespace

// Names are lowercased before matching. Empty, UTF-8 and ASCII names copy the bytes without any
// check.
bool ToUtf8(std::string_view bytes, std::string_view charset, std::string& out) {
  const std::string name = LowerText(charset);
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") {
    out.assign(bytes);
    return true;
  }
  // iconv_open reports failure as (iconv_t)-1, which this cast compares against.
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (reinterpret_cast<std::intptr_t>(converter) == -1) return false;
  // iconv advances a mutable char pointer, hence the copy of the input.
  std::string input(bytes);
  out.clear();
  char* in = input.data();
  std::size_t inLeft = input.size();
  std::string chunk(4096, '\0');
  bool ok = true;
  // Output goes through a 4096-byte chunk. E2BIG only means the chunk filled, so the converted
  // part is appended and the loop resumes where iconv stopped. Any other error, such as an invalid
  // or incomplete sequence, returns false with the partial result left in out.
  while (inLeft > 0) {
    char* o = chunk.data();
    std::size_t oLeft = chunk.size();
    const std::size_t done = iconv(converter, &in, &inLeft, &o, &oLeft);
    out.append(chunk.data(), chunk.size() - oLeft);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(converter);
  return ok;
}

// Text made only of blanks between two encoded words is dropped. So "=?UTF-8?Q?caf=C3=A9?=
// =?UTF-8?Q?_bar?=" becomes "café bar". A word that fails to decode or names an unknown charset is
// kept in its raw form.
std::string DecodeHeaderValue(std::string_view value) {
  std::string out;
  std::size_t at = 0;
  bool lastWasWord = false;
  while (at < value.size()) {
    const std::size_t start = value.find("=?", at);
    if (start == std::string_view::npos) {
      out.append(value.substr(at));
      break;
    }
    // "=?charset?B|Q?text?="
    const std::size_t q1 = value.find('?', start + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
    const std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
    // The encoding must be a single letter between the second and third '?'. Otherwise the "=?" is
    // copied literally and scanning resumes just after it.
    if (end == std::string_view::npos || q2 != q1 + 2) {
      out.append(value.substr(at, start + 2 - at));
      at = start + 2;
      lastWasWord = false;
      continue;
    }
    const std::string_view between = value.substr(at, start - at);
    if (!(lastWasWord && Trimmed(between).empty())) out.append(between);
    std::string charset(value.substr(start + 2, q1 - start - 2));
    // "UTF-8*en" keeps only UTF-8.
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
    const char encoding = Lower(value[q1 + 1]);
    const std::string_view text = value.substr(q2 + 1, end - q2 - 1);
    std::optional<std::string> bytes;
    // An encoding letter other than B or Q leaves bytes empty, so the word is kept raw.
    if (encoding == 'b') bytes = Base64Decoded(text);
    if (encoding == 'q') bytes = QuotedPrintableDecoded(text, true);
    std::string decoded;
    if (bytes && ToUtf8(*bytes, charset, decoded)) {
      out += decoded;
    } else {
      out.append(value.substr(start, end + 2 - start));
    }
    at = end + 2;
    lastWasWord = true;
  }
  return out;
}

bool ParseIncomingArticle(std::string_view article, IncomingArticle& out, std::string& error) {
  // Header lines, unfolded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t at = 0;
  bool ended = false;
  while (at < article.size()) {
    std::size_t end = article.find('\n', at);
    if (end == std::string_view::npos) end = article.size();
    std::string_view line = article.substr(at, end - at);
    at = end + 1;
    // Lines may end in LF or CR LF. The first empty line ends the header block and leaves at
    // pointing at the body.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      ended = true;
      break;
    }
    // A line starting with a blank or tab continues the previous header: it is trimmed and joined
    // with one space. Before any header, such a line is parsed as a header line itself.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().second += ' ';
      headers.back().second.append(Trimmed(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line without ':', or with an empty name before it, rejects the whole article.
    if (colon == std::string_view::npos || colon == 0) {
      error = "malformed header line";
      return false;
    }
    headers.emplace_back(LowerText(Trimmed(line.substr(0, colon))),
                         std::string(Trimmed(line.substr(colon + 1))));
  }
  if (!ended && at < article.size()) {
    error = "no end of the header block";
    return false;
  }
  std::string contentType = "text/plain";
  std::string encoding = "8bit";
  // Headers apply in order. A repeated From, Subject, X-FTN-To, Content-Type or
  // Content-Transfer-Encoding replaces the earlier value, while repeated Newsgroups and References
  // add to their lists.
  for (const auto& [name, value] : headers) {
    if (name == "newsgroups") {
      // "Fido.Test, ,Local" gives fido.test and local, because empty entries are skipped.
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string group = LowerText(Trimmed(rest.substr(0, comma)));
        if (!group.empty()) out.newsgroups.push_back(group);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (name == "from") {
      out.fromName = NameOfFrom(value);
    } else if (name == "subject") {
      out.subject = DecodeHeaderValue(value);
    } else if (name == "references") {
      std::size_t p = 0;
      // Takes every "<...>" pair in order, brackets included. Text between pairs is ignored, and
      // an unclosed '<' ends the list.
      while ((p = value.find('<', p)) != std::string::npos) {
        const std::size_t close = value.find('>', p);
        if (close == std::string::npos) break;
        out.references.push_back(value.substr(p, close - p + 1));
        p = close + 1;
      }
    } else if (name == "x-ftn-to") {
      out.toName = DecodeHeaderValue(value);
    } else if (name == "content-type") {
      contentType = value;
    } else if (name == "content-transfer-encoding") {
      encoding = LowerText(value);
    }
  }
  // Only the media type before any ';' decides. Without Content-Type it stays text/plain, and
  // without Content-Transfer-Encoding the encoding stays 8bit.
  const std::string type = LowerText(
      Trimmed(std::string_view(contentType).substr(0, std::string_view(contentType).find(';'))));
  if (type.starts_with("multipart/")) {
    error = "attachments and multipart articles are not accepted";
    return false;
  }
  if (type != "text/plain") {
    error = "only text/plain articles are accepted";
    return false;
  }
  // Without a blank line the header loop ran past the end, so the body is empty.
  std::string_view body = at < article.size() ? article.substr(at) : std::string_view();
  std::string bytes;
  if (encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
    bytes.assign(body);
  } else if (encoding == "quoted-printable") {
    bytes = QuotedPrintableDecoded(body, false);
  } else if (encoding == "base64") {
    std::optional<std::string> decoded = Base64Decoded(body);
    if (!decoded) {
      error = "malformed base64 body";
      return false;
    }
    bytes = std::move(*decoded);
  } else {
    error = "unknown transfer encoding " + encoding;
    return false;
  }
  std::string charset = Parameter(contentType, "charset");
  std::string text;
  // No charset parameter means UTF-8, which ToUtf8 copies as it is.
  if (!ToUtf8(bytes, charset.empty() ? std::string("UTF-8") : charset, text)) {
    error = "the body is not text in charset " + charset;
    return false;
  }
  out.body.clear();
  // Only a CR followed by LF is reduced; a lone CR stays in the body.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.body += text[i];
  }
  return true;
}

}  // namespace quib::cli
