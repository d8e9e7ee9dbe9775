// ShortString: a bounded byte string stored inline.
//
// Names, paths, kludge values, text lines and origin texts are short strings:
// at most 255 bytes, and many fields have a smaller bound of their own. The
// bound is part of the type; assigning or appending more than fits keeps the
// first bytes and drops the rest silently. Bytes are opaque (no terminator, no
// encoding), so NUL and high bytes are ordinary characters.
#ifndef KIP_MSGBASE_PLATFORM_SHORT_STRING_H_
#define KIP_MSGBASE_PLATFORM_SHORT_STRING_H_

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quib {

// Unsigned byte-by-byte comparison over the shorter length; a proper prefix
// sorts first. This is the order of every sorted text in the library.
inline std::strong_ordering CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds at most 255 bytes");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr ShortString() = default;
  // A copy takes the length and the used bytes only, so copying a short
  // text costs what the text costs, not N bytes.
  ShortString(const ShortString& other) : length_(other.length_) {
    if (length_ != 0) std::memcpy(bytes_, other.bytes_, length_);
  }
  ShortString& operator=(const ShortString& other) {
    if (this != &other) {
      if (other.length_ != 0) std::memcpy(bytes_, other.bytes_, other.length_);
      length_ = other.length_;
    }
    return *this;
  }
  // Implicit on purpose: a field is assigned from text as a Pascal string is.
  ShortString(std::string_view text) { Assign(text); }    // NOLINT(google-explicit-constructor)
  ShortString(const char* text) { Assign(text); }         // NOLINT(google-explicit-constructor)
  ShortString(const std::string& text) { Assign(text); }  // NOLINT(google-explicit-constructor)
  template <std::size_t M>
  ShortString(const ShortString<M>& other) {  // NOLINT(google-explicit-constructor)
    Assign(other.view());
  }

  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  ShortString& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }
  template <std::size_t M>
  ShortString& operator=(const ShortString<M>& other) {
    Assign(other.view());
    return *this;
  }

  // Replaces the content with the first N bytes of text.
  void Assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), N);
    if (n != 0) std::memmove(bytes_, text.data(), n);
    length_ = static_cast<std::uint8_t>(n);
  }

  // Appends as much of text as fits.
  ShortString& Append(std::string_view text) {
    const std::size_t n = std::min(text.size(), N - length_);
    if (n != 0) std::memmove(bytes_ + length_, text.data(), n);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
  }
  ShortString& operator+=(std::string_view text) { return Append(text); }
  ShortString& operator+=(char c) {
    PushBack(c);
    return *this;
  }

  // Appends one byte unless the string is full.
  void PushBack(char c) {
    if (length_ < N) bytes_[length_++] = c;
  }

  // Shortens the string to at most n bytes.
  void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  void Clear() { length_ = 0; }

  [[nodiscard]] std::size_t size() const { return length_; }
  [[nodiscard]] bool empty() const { return length_ == 0; }
  [[nodiscard]] const char* data() const { return bytes_; }
  char* data() { return bytes_; }
  [[nodiscard]] std::string_view view() const { return {bytes_, length_}; }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)

  char operator[](std::size_t i) const { return bytes_[i]; }
  char& operator[](std::size_t i) { return bytes_[i]; }
  [[nodiscard]] unsigned char Byte(std::size_t i) const {
    return static_cast<unsigned char>(bytes_[i]);
  }
  [[nodiscard]] char front() const { return bytes_[0]; }
  [[nodiscard]] char back() const { return bytes_[length_ - 1]; }

  [[nodiscard]] const char* begin() const { return bytes_; }
  [[nodiscard]] const char* end() const { return bytes_ + length_; }

  // Sets the length directly, for code that fills data() itself; bytes past
  // the old length must have been written by the caller.
  void SetLength(std::size_t n) { length_ = static_cast<std::uint8_t>(std::min(n, N)); }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  friend bool operator==(const ShortString& a, const ShortString<M>& b) {
    return a.view() == b.view();
  }
  // Unsigned byte order, shorter prefix first.
  friend std::strong_ordering operator<=>(const ShortString& a, std::string_view b) {
    return CompareBytes(a.view(), b);
  }

 private:
  std::uint8_t length_ = 0;
  // Only the first length_ bytes hold text; the rest is left unwritten, so
  // that the many short-lived strings of parsing (words, numbers, values)
  // cost what their text costs, not N bytes of zeros each. A record's header
  // assigned from MsgHeader{} is value-initialised and so still all zeros.
  char bytes_[N];
};

// The common 255-byte short string.
using String255 = ShortString<255>;

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_SHORT_STRING_H_
