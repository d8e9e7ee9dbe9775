// Short-string and character functions shared by the library and the
// collector: character sets, code page 866 case mapping, trimming by a set,
// editing, number conversion, word extraction and owned string pointers.
//
// Every function that returns text returns a String255 (cut silently to 255
// bytes). Positions and word numbers are 1-based, as in the message texts'
// own descriptions; 0 means "none".
#ifndef KIP_MSGBASE_PLATFORM_STRINGS_H_
#define KIP_MSGBASE_PLATFORM_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "msgbase/platform/short_string.h"

namespace quib {

// A set of byte values (256 members).
class CharSet {
 public:
  constexpr CharSet() = default;
  constexpr CharSet(std::initializer_list<unsigned char> members) {
    for (unsigned char c : members) {
      Add(c);
    }
  }

  constexpr void Add(unsigned char c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  [[nodiscard]] constexpr bool Contains(unsigned char c) const {
    return (bits_[c >> 6] >> (c & 63) & 1) != 0;
  }
  [[nodiscard]] constexpr bool Contains(char c) const {
    return Contains(static_cast<unsigned char>(c));
  }

 private:
  std::uint64_t bits_[4] = {};
};

// The directory separator of path texts.
inline constexpr char kPathSeparator = '/';

// What ends the directory part of a path: NUL (so that an empty path counts
// as ending in a delimiter) and the separator.
inline constexpr CharSet PathDelims{0x00, static_cast<unsigned char>(kPathSeparator)};
// Blanks around words: TAB and space.
inline constexpr CharSet BlankSet{0x09, 0x20};
// Separators of the parts of a FidoNet address text: '.', '/', ':', '@'.
inline constexpr CharSet AddrDelims{'.', '/', ':', '@'};

// Code page 866 case mapping of one byte: Latin and Cyrillic letters (and
// 0xF0/0xF1, Io); every other byte is returned unchanged.
[[nodiscard]] constexpr char UpCase866(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x61 && c <= 0x7A) {
    return static_cast<char>(c - 0x20);
  }
  if (c >= 0xA0 && c <= 0xAF) {
    return static_cast<char>(c - 0x20);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    return static_cast<char>(c - 0x50);
  }
  if (c == 0xF1) {
    return static_cast<char>(0xF0);
  }
  return ch;
}
[[nodiscard]] constexpr char LoCase866(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x41 && c <= 0x5A) {
    return static_cast<char>(c + 0x20);
  }
  if (c >= 0x80 && c <= 0x8F) {
    return static_cast<char>(c + 0x20);
  }
  if (c >= 0x90 && c <= 0x9F) {
    return static_cast<char>(c + 0x50);
  }
  if (c == 0xF0) {
    return static_cast<char>(0xF1);
  }
  return ch;
}

// s with UpCase866 applied to every byte. Every case-insensitive comparison
// of the library compares two texts after UpperStr.
[[nodiscard]] String255 UpperStr(std::string_view s);

// The view without the leading / trailing members of set.
[[nodiscard]] std::string_view TrimmedLeft(std::string_view s, const CharSet& set);
[[nodiscard]] std::string_view TrimmedRight(std::string_view s, const CharSet& set);

// Remove the leading / trailing members of set from s.
template <std::size_t N>
void TrimLeftSet(ShortString<N>& s, const CharSet& set) {
  s = TrimmedLeft(s.view(), set);
}
template <std::size_t N>
void TrimRightSet(ShortString<N>& s, const CharSet& set) {
  s.Truncate(TrimmedRight(s.view(), set).size());
}
// A copy of s without leading and trailing members of set.
[[nodiscard]] String255 TrimSet(std::string_view s, const CharSet& set);

// s, with width - length copies of fill in front when it is shorter than
// width.
[[nodiscard]] String255 PadLeft(std::string_view s, char fill, int width);

// Puts source into dest before position index (1-based; below 1 means 1,
// past the end appends). When the result would pass 255 bytes, dest is first
// cut to 255 minus the length of source.
void InsertStr(std::string_view source, String255& dest, int index);

// Removes count bytes from position index (1-based) on, stopping at the end
// of s. An index or count below 1, or an index past the end, leaves s as it
// is.
void DeleteStr(String255& s, int index, int count);

// The bytes of s in reverse order.
[[nodiscard]] String255 ReverseStr(std::string_view s);

// Decimal text of n: a leading '-' for negative values, no leading zeros or
// blanks.
[[nodiscard]] String255 IntToStr(std::int32_t n);

// The most bytes FormatDecimal writes.
inline constexpr std::size_t kMaxDecimalDigits = 10;

// Writes the decimal digits of n (no sign, no leading zeros; "0" for 0) at
// out, which has room for kMaxDecimalDigits bytes, and returns the end of
// what it wrote: IntToStr for callers that build a text in a buffer of their
// own.
char* FormatDecimal(std::uint32_t n, char* out);

// The value of s: leading spaces are skipped, then an optional '+' or '-',
// then decimal digits, or '$' and hexadecimal digits of either case (up to
// 32 bits). Any other character, a trailing space, no digits at all, or a
// value that does not fit gives 0.
[[nodiscard]] std::int32_t StrToInt(std::string_view s);

// Words are maximal runs of bytes that are not members of delims.
// The number of words of s.
[[nodiscard]] int WordCount(std::string_view s, const CharSet& delims);
// The position (1-based) of the first byte of word n (1-based); 0 when s has
// fewer than n words or n is below 1.
[[nodiscard]] int WordPosition(int n, std::string_view s, const CharSet& delims);
// Word n of s, or empty.
[[nodiscard]] String255 ExtractWord(int n, std::string_view s, const CharSet& delims);
// Word n of s as a view into s (not cut to 255 bytes), or empty: ExtractWord
// without the copy, for callers that only look at the word.
[[nodiscard]] std::string_view WordView(int n, std::string_view s, const CharSet& delims);

// True when the length bytes at a and b are equal; with exact false, bytes
// that are equal after UpCase866 count as equal too.
[[nodiscard]] bool SameBytes(const char* a, const char* b, std::size_t length, bool exact);

// An owned string pointer: a heap copy of a short string, or none for the
// empty text.
using PString = std::unique_ptr<String255>;

// Frees the string p holds, then makes p hold a heap copy of s, or nothing
// when s is empty.
void SetPStr(PString& p, std::string_view s);
// The text p holds, or empty when it holds nothing. The view lives as long
// as p's string.
[[nodiscard]] inline std::string_view PStrText(const String255* p) {
  return p != nullptr ? p->view() : std::string_view();
}
[[nodiscard]] inline std::string_view PStrText(const PString& p) {
  return PStrText(p.get());
}

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_STRINGS_H_
