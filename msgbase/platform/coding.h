// Little-endian field access over a byte cursor, for the fixed on-disk
// records of every format: each field is read and written byte by byte, in
// the order the record lays it out, so no struct is ever cast over bytes.
#ifndef KIP_MSGBASE_PLATFORM_CODING_H_
#define KIP_MSGBASE_PLATFORM_CODING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quib {

// Reads fields from in on, moving past each one. The caller makes sure the
// bytes are there (a record's kSize).
class LittleEndianReader {
 public:
  explicit LittleEndianReader(const std::byte* in) : in_(in) {}
  std::uint8_t U8() { return std::to_integer<std::uint8_t>(*in_++); }
  std::uint16_t U16() {
    const unsigned lo = U8();
    const unsigned hi = U8();
    return static_cast<std::uint16_t>(lo | (hi << 8U));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    const std::uint32_t hi = U16();
    return lo | (hi << 16U);
  }
  // N bytes into a byte-sized array, as they stand.
  template <std::size_t N, typename T>
  void Copy(std::array<T, N>& out) {
    static_assert(sizeof(T) == 1);
    std::memcpy(out.data(), in_, N);
    in_ += N;
  }

 private:
  const std::byte* in_;
};

// Writes fields from out on, moving past each one. The caller makes sure
// there is room (a record's kSize).
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::byte* out) : out_(out) {}
  void U8(std::uint8_t v) { *out_++ = std::byte{v}; }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v & 0xFFU));
    U8(static_cast<std::uint8_t>(v >> 8U));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v & 0xFFFFU));
    U16(static_cast<std::uint16_t>(v >> 16U));
  }
  // A byte-sized array's N bytes, as they stand.
  template <std::size_t N, typename T>
  void Copy(const std::array<T, N>& in) {
    static_assert(sizeof(T) == 1);
    std::memcpy(out_, in.data(), N);
    out_ += N;
  }

 private:
  std::byte* out_;
};

// The little-endian 32-bit word at p, and the same written at p.
inline std::uint32_t DecodeU32(const std::byte* p) {
  return LittleEndianReader(p).U32();
}
inline void EncodeU32(std::byte* p, std::uint32_t v) {
  LittleEndianWriter(p).U32(v);
}

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_CODING_H_
