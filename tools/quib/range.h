// Message numbers on the command line: RANGE is N, N-M, N- or a comma list
// of them ("1,4-6,10-"), numbers being the library's 1-based positions.
#ifndef KIP_TOOLS_QUIB_RANGE_H_
#define KIP_TOOLS_QUIB_RANGE_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::cli {

class MessageRange {
 public:
  // The last number of "N-": the end of the base.
  static constexpr std::int32_t kOpenEnd = std::numeric_limits<std::int32_t>::max();

  struct Span {
    std::int32_t first;
    std::int32_t last;  // kOpenEnd for "N-"
    bool single;        // written as a number alone
  };

  // Every number of the base.
  static MessageRange All() { return MessageRange({{1, kOpenEnd, false}}); }
  // The range that text writes; none when text is no range (empty, a
  // number below 1 or beyond 2^31 - 1, M below N, another character).
  static std::optional<MessageRange> Parse(std::string_view text);
  // The ranges of texts one after the other; none when one of them is none.
  static std::optional<MessageRange> ParseAll(const std::vector<std::string>& texts);
  // The first of texts that Parse refuses, as an error message names it
  // ("''" for an empty one); "" when Parse takes them all.
  static std::string FirstRefused(const std::vector<std::string>& texts);

  // Calls visit(n, single) for each number in the order written, up to
  // count for an open end; a closed span visits its numbers even beyond
  // count. single is true for a number written alone (which the user
  // expects to be there), false for one of a span.
  template <typename Visit>
  void ForEach(std::int32_t count, Visit&& visit) const {
    for (const Span& span : spans_) {
      const std::int32_t last = span.last == kOpenEnd ? count : span.last;
      for (std::int64_t n = span.first; n <= last; ++n) {
        visit(static_cast<std::int32_t>(n), span.single);
      }
    }
  }
  // Calls visit(n, single) in the order written for each number written
  // alone, as it is, and for each number of a span that next yields: a
  // span from first to last (count for an open end) visits next(first -
  // 1), then next of that, while it is not 0 and at most last. next(n) is
  // the first number above n to visit, or 0 for none (MsgBase::NextMsg);
  // a number it gives that is not above n ends the span.
  template <typename Next, typename Visit>
  void ForEach(std::int32_t count, Next&& next, Visit&& visit) const {
    for (const Span& span : spans_) {
      if (span.single) {
        visit(span.first, true);
        continue;
      }
      const std::int32_t last = span.last == kOpenEnd ? count : span.last;
      for (std::int32_t n = next(span.first - 1), before = span.first - 1;
           n != 0 && n > before && n <= last; before = n, n = next(n)) {
        visit(n, false);
      }
    }
  }
  // How many numbers ForEach visits.
  [[nodiscard]] std::int64_t Size(std::int32_t count) const;
  template <typename Next>
  [[nodiscard]] std::int64_t Size(std::int32_t count, Next&& next) const {
    std::int64_t size = 0;
    ForEach(count, next, [&size](std::int32_t /*n*/, bool /*single*/) { ++size; });
    return size;
  }

 private:
  explicit MessageRange(std::vector<Span> spans) : spans_(std::move(spans)) {}
  std::vector<Span> spans_;
};

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_RANGE_H_
