/*
 * Turns command-line message ranges into spans and counts the numbers they cover. Parse splits the
 * text at commas and each item at its first dash, and checks every number with Number. ParseAll
 * joins the spans of several arguments in the order given. Size counts what the one-argument
 * ForEach would visit.
 */
#include "tools/quib/range.h"

#include <charconv>
#include <string>

namespace quib::cli {
namespace {

// A whole number of 1 to 2^31 - 1 written in decimal digits alone.
std::optional<std::int32_t> Number(std::string_view text) {
  // The digit check turns away signs and blanks before from_chars sees them, so "+1", " 1" and
  // "-3" all end here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int32_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A value above 2^31 - 1, such as "2147483648", fails with result_out_of_range; n < 1 turns away
  // "0" and "00".
  if (error != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
  return n;
}

}  // namespace

std::optional<MessageRange> MessageRange::Parse(std::string_view text) {
  std::vector<Span> spans;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<std::int32_t> first = Number(item.substr(0, dash));
    if (!first) return std::nullopt;
    // Only an item without a dash is single, so "2-2" is a span of one number, not a single.
    Span span{*first, *first, dash == std::string_view::npos};
    if (dash != std::string_view::npos) {
      const std::string_view rest = item.substr(dash + 1);
      // "10-" leaves rest empty and becomes an open end.
      if (rest.empty()) {
        span.last = kOpenEnd;
      } else {
        const std::optional<std::int32_t> last = Number(rest);
        if (!last || *last < *first) return std::nullopt;
        span.last = *last;
      }
    }
    spans.push_back(span);
    if (comma == std::string_view::npos) break;
    // An empty item, as in "1,", ",1" or "1,,2", reaches Number empty and refuses the whole text.
    text.remove_prefix(comma + 1);
  }
  return MessageRange(std::move(spans));
}

std::optional<MessageRange> MessageRange::ParseAll(const std::vector<std::string>& texts) {
  std::vector<Span> spans;
  for (const std::string& text : texts) {
    const std::optional<MessageRange> one = Parse(text);
    if (!one) return std::nullopt;
    spans.insert(spans.end(), one->spans_.begin(), one->spans_.end());
  }
  // An empty list of arguments gives no range rather than an empty one.
  if (spans.empty()) return std::nullopt;
  return MessageRange(std::move(spans));
}

std::string MessageRange::FirstRefused(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!Parse(text)) return text.empty() ? "''" : text;
  }
  return {};
}

std::int64_t MessageRange::Size(std::int32_t count) const {
  std::int64_t size = 0;
  for (const Span& span : spans_) {
    // Example: "4-" over 5 messages has last 5 and adds 5 - 4 + 1 = 2. An open span starting
    // beyond count adds nothing, while a closed span is counted in full even beyond count. The sum
    // is kept in 64 bits because repeated spans can exceed 2^31.
    const std::int32_t last = span.last == kOpenEnd ? count : span.last;
    if (last >= span.first) size += static_cast<std::int64_t>(last) - span.first + 1;
  }
  return size;
}

}  // namespace quib::cli
