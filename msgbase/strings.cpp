/*
 * Editing, conversion, word-splitting and comparison helpers over short strings and views, built
 * on the code page 866 case mapping and CharSet membership. Functions returning String255 build
 * the result in a fresh short string, so anything past its capacity is dropped. TrimmedLeft,
 * TrimmedRight and WordView instead return views into their argument and never cut it. Indexes
 * taken or returned are 1-based, with 0 meaning no position. StrToInt gives 0 for any text it
 * cannot read whole, so 0 is also its failure value.
 */
#include "msgbase/strings.h"

#include <algorithm>
#include <cstring>

namespace quib {

String255 UpperStr(std::string_view s) {
  // Copying into String255 keeps at most its capacity, so a longer argument comes back cut before
  // any byte is mapped.
  String255 result = s;
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = UpCase866(result[i]);
  }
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

String255 TrimSet(std::string_view s, const CharSet& set) {
  String255 result = s;
  TrimLeftSet(result, set);
  TrimRightSet(result, set);
  return result;
}

String255 PadLeft(std::string_view s, char fill, int width) {
  String255 result;
  // A width of 0 or less, or a text already at least width long, adds no fill. The cap keeps the
  // loop within one short string, and Append then drops whatever of s no longer fits.
  if (width > 0 && s.size() < static_cast<std::size_t>(width)) {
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
  // Cutting dest before the insert keeps source whole: inserting 2 bytes into a full 255-byte dest
  // cuts dest to 253, so the result is exactly 255 bytes.
  if (dest.size() + source.size() > kMax) {
    dest.Truncate(kMax - source.size());
  }
  // index is 1-based; 0 or less inserts in front, and a value past the end of the already cut dest
  // appends.
  std::size_t at = index < 1 ? 0 : static_cast<std::size_t>(index - 1);
  at = std::min(at, dest.size());
  String255 result = dest.view().substr(0, at);
  result.Append(source);
  result.Append(dest.view().substr(at));
  dest = result;
}

void DeleteStr(String255& s, int index, int count) {
  // Nothing is removed for an index outside 1..size or a count below 1; a count running past the
  // end is clamped to the bytes left.
  if (index < 1 || count < 1 || static_cast<std::size_t>(index) > s.size()) {
    return;
  }
  const std::size_t at = static_cast<std::size_t>(index - 1);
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

String255 IntToStr(std::int32_t n) {
  // Eleven bytes hold the longest text, "-2147483648"; digits are written from the end backwards.
  char digits[12];
  std::size_t i = sizeof digits;
  // The magnitude as unsigned, so that the smallest value has one too.
  std::uint32_t m = n < 0 ? 0U - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  // The do-while makes 0 still yield the single digit "0".
  do {
    digits[--i] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) {
    digits[--i] = '-';
  }
  return String255(std::string_view(digits + i, sizeof digits - i));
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
  // Only blanks are skipped, and only in front: a tab before the digits or a blank after them
  // makes the text invalid.
  while (i < s.size() && s[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i++] == '-';
  }
  // A '$' after the optional sign selects hexadecimal, so "-$10" gives -16.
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
  // Any byte that is no digit of the base returns 0, including hex letters in decimal text and
  // embedded NUL bytes. Checking max after each digit also keeps value far below the 64-bit limit.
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
  // Negation works on the unsigned bits: "-2147483648" reads as 0x80000000 and negates to the same
  // bits, which are the smallest int32.
  if (negative) {
    bits = 0U - bits;
  }
  return static_cast<std::int32_t>(bits);
}

int WordCount(std::string_view s, const CharSet& delims) {
  int count = 0;
  std::size_t i = 0;
  // A word is a maximal run of bytes outside delims, so leading, trailing and repeated delimiters
  // add no words.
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
    if (i < s.size() && ++count == n) {
      // Returns the 1-based offset of the word's first byte; 0 means n is below 1 or s has fewer
      // than n words.
      return static_cast<int>(i + 1);
    }
    while (i < s.size() && !delims.Contains(s[i])) {
      ++i;
    }
  }
  return 0;
}

std::string_view WordView(int n, std::string_view s, const CharSet& delims) {
  const int position = WordPosition(n, s, delims);
  if (position == 0) {
    return {};
  }
  const std::size_t start = static_cast<std::size_t>(position - 1);
  std::size_t stop = start;
  // The view points into s and keeps the whole word; only ExtractWord cuts it to 255 bytes.
  while (stop < s.size() && !delims.Contains(s[stop])) {
    ++stop;
  }
  return s.substr(start, stop - start);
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
    // Bytes that differ still match when UpCase866 maps both to the same byte; bytes it leaves
    // alone are never folded.
    if (a[i] != b[i] && UpCase866(a[i]) != UpCase866(b[i])) {
      return false;
    }
  }
  return true;
}

void SetPStr(PString& p, std::string_view s) {
  p.reset();
  // Empty text leaves p null instead of holding an empty string; longer text is cut to 255 bytes
  // by String255.
  if (!s.empty()) {
    p = std::make_unique<String255>(s);
  }
}

}  // namespace quib
