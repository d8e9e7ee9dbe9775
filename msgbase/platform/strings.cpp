/*
 * Implements the short-string functions declared in strings.h on String255. Case mapping goes
 * through a table computed once from UpCase866, and the trimming, word and parsing functions scan
 * views without copying. Editing functions rebuild a String255 and assign it back. IntToStr and
 * FormatDecimal write digits two at a time from a table of digit pairs.
 */
#include "msgbase/platform/strings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quib {

namespace {

// UpCase866 of every byte value.
constexpr std::array<char, 256> kUpCase866 = [] {
  std::array<char, 256> upper{};
  for (std::size_t c = 0; c < upper.size(); ++c) {
    // Built at compile time, so UpperStr is a single table lookup per byte.
    upper[c] = UpCase866(static_cast<char>(c));
  }
  return upper;
}();

}  // namespace

String255 UpperStr(std::string_view s) {
  String255 result;
  // Only the first kCapacity bytes are converted; anything longer is dropped.
  const std::size_t size = std::min(s.size(), String255::kCapacity);
  char* const out = result.data();
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = kUpCase866[static_cast<unsigned char>(s[i])];
  }
  result.SetLength(size);
  return result;
}

std::string_view TrimmedLeft(std::string_view s, const CharSet& set) {
  std::size_t i = 0;
  while (i < s.size() && set.Contains(s[i])) {
    ++i;
  }
  return s.substr(i);
}

std::string_view TrimmedRight(std::string_view s, const CharSet& set) {
  std::size_t n = s.size();
  while (n > 0 && set.Contains(s[n - 1])) {
    --n;
  }
  return s.substr(0, n);
}

// Cutting first keeps the result the same as trimming the 255-byte copy: a trailing blank just
// past byte 255 never counts.
String255 TrimSet(std::string_view s, const CharSet& set) {
  // Cut to what a short string holds first, as the copy would, then trim.
  return String255(TrimmedRight(TrimmedLeft(s.substr(0, String255::kCapacity), set), set));
}

String255 PadLeft(std::string_view s, char fill, int width) {
  String255 result;
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
    // The padding is capped at the capacity, so a very large width cannot overrun the result, and
    // then the text is appended after it.
    const std::size_t pad =
        std::min<std::size_t>(static_cast<std::size_t>(width) - s.size(), String255::kCapacity);
    for (std::size_t i = 0; i < pad; ++i) {
      result.PushBack(fill);
    }
  }
  result.Append(s);
  return result;
}

void InsertStr(std::string_view source, String255& dest, int index) {
  constexpr std::size_t kMax = String255::kCapacity;
  source = source.substr(0, kMax);
  if (dest.size() + source.size() > kMax) {
    // For example, a 250-byte dest and a 10-byte source: dest is cut to 245 first, so the result
    // is exactly 255 bytes and the inserted text survives whole.
    dest.Truncate(kMax - source.size());
  }
  // Index 1 or below inserts at the front; an index past the end is clamped to dest's size, which
  // appends.
  std::size_t at = index < 1 ? 0 : static_cast<std::size_t>(index - 1);
  at = std::min(at, dest.size());
  String255 result = dest.view().substr(0, at);
  result.Append(source);
  result.Append(dest.view().substr(at));
  dest = result;
}

void DeleteStr(String255& s, int index, int count) {
  if (index < 1 || count < 1 || static_cast<std::size_t>(index) > s.size()) {
    return;
  }
  const std::size_t at = static_cast<std::size_t>(index - 1);
  // count is clipped to the bytes left from at, so a large count removes the rest of s.
  const std::size_t n = std::min(static_cast<std::size_t>(count), s.size() - at);
  String255 result = s.view().substr(0, at);
  result.Append(s.view().substr(at + n));
  s = result;
}

String255 ReverseStr(std::string_view s) {
  String255 result = s;
  std::reverse(result.data(), result.data() + result.size());
  return result;
}

namespace {

// "00" to "99", two bytes each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

std::size_t DecimalDigitCount(std::uint32_t n) {
  if (n < 100000) {
    // For example, 12345 is below 100000 and not below 10000, giving 5.
    return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5;
  }
  return n < 1000000 ? 6 : n < 10000000 ? 7 : n < 100000000 ? 8 : n < 1000000000 ? 9 : 10;
}

}  // namespace

// The digits are written right to left from end, two per step. For example, 12345: the end is out
// + 5; 45 goes to out[3..4], 23 to out[1..2], and the remaining 1 to out[0].
char* FormatDecimal(std::uint32_t n, char* out) {
  char* const end = out + DecimalDigitCount(n);
  char* p = end;
  while (n >= 100) {
    const std::uint32_t pair = n % 100;
    n /= 100;
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * pair], 2);
  }
  if (n >= 10) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * n], 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return end;
}

String255 IntToStr(std::int32_t n) {
  char text[1 + kMaxDecimalDigits];
  char* p = text;
  if (n < 0) {
    *p++ = '-';
  }
  // The magnitude as unsigned, so that the smallest value has one too.
  const std::uint32_t m =
      n < 0 ? 0U - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  p = FormatDecimal(m, p);
  return String255(std::string_view(text, static_cast<std::size_t>(p - text)));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::int32_t StrToInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i++] == '-';
  }
  // '$' after the sign selects hexadecimal; '$' alone, or a sign alone, leaves no digits and gives
  // 0.
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) {
    ++i;
  }
  if (i == s.size()) {
    return 0;  // no digits
  }
  const std::uint64_t base = hex ? 16 : 10;
  // Decimal values stay within the signed range; hexadecimal ones may use
  // all 32 bits.
  const std::uint64_t max = hex ? 0xFFFFFFFFULL : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
  std::uint64_t value = 0;
  if (!hex) {
    // The decimal loop consumes every byte or returns 0, so the loop below runs only for
    // hexadecimal.
    for (; i < s.size(); ++i) {
      const auto d = static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]) - '0');
      if (d > 9) {
        return 0;
      }
      // value stays at most max times 10 plus 9 before the check, well within 64 bits, so an
      // overflow is caught before it can wrap.
      value = value * 10 + d;
      if (value > max) {
        return 0;
      }
    }
  }
  for (; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0 || static_cast<std::uint64_t>(d) >= base) {
      return 0;
    }
    value = value * base + static_cast<std::uint64_t>(d);
    if (value > max) {
      return 0;
    }
  }
  auto bits = static_cast<std::uint32_t>(value);
  if (negative) {
    // The negation is done in unsigned arithmetic: 0x80000000 negates to itself, which the cast
    // below reads as INT32_MIN.
    bits = 0U - bits;
  }
  return static_cast<std::int32_t>(bits);
}

int WordCount(std::string_view s, const CharSet& delims) {
  int count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && delims.Contains(s[i])) {
      ++i;
    }
    if (i < s.size()) {
      ++count;
    }
    while (i < s.size() && !delims.Contains(s[i])) {
      ++i;
    }
  }
  return count;
}

int WordPosition(int n, std::string_view s, const CharSet& delims) {
  if (n < 1) {
    return 0;
  }
  int count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && delims.Contains(s[i])) {
      ++i;
    }
    // The position is 1-based, so the first byte of s gives 1.
    if (i < s.size() && ++count == n) {
      return static_cast<int>(i + 1);
    }
    while (i < s.size() && !delims.Contains(s[i])) {
      ++i;
    }
  }
  return 0;
}

std::string_view WordView(int n, std::string_view s, const CharSet& delims) {
  const std::size_t size = s.size();
  std::size_t i = 0;
  for (int count = 0; count < n; ++count) {
    while (i < size && delims.Contains(s[i])) {
      ++i;
    }
    if (i == size) {
      return {};
    }
    const std::size_t start = i;
    while (i < size && !delims.Contains(s[i])) {
      ++i;
    }
    if (count + 1 == n) {
      return s.substr(start, i - start);
    }
  }
  // For n below 1 the loop never runs and the empty view is returned.
  return {};  // n below 1
}

String255 ExtractWord(int n, std::string_view s, const CharSet& delims) {
  return String255(WordView(n, s, delims));
}

bool SameBytes(const char* a, const char* b, std::size_t length, bool exact) {
  if (length == 0) {
    return true;
  }
  if (exact) {
    return std::memcmp(a, b, length) == 0;
  }
  for (std::size_t i = 0; i < length; ++i) {
    // Bytes that differ are compared again after UpCase866, so Latin and Cyrillic letters of
    // either case match.
    if (a[i] != b[i] && UpCase866(a[i]) != UpCase866(b[i])) {
      return false;
    }
  }
  return true;
}

void SetPStr(PString& p, std::string_view s) {
  // The old string is freed even when s is empty, so an empty s leaves p null.
  p.reset();
  if (!s.empty()) {
    p = std::make_unique<String255>(s);
  }
}

}  // namespace quib
