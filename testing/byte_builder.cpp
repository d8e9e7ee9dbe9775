/*
 * Assembles little-endian bytes for test fixtures: ByteBuilder appends to or overwrites one
 * growing string and returns itself so calls chain, and the free functions read or patch numbers
 * in any byte string. Wider values are built from narrower ones, low half first, so every
 * multi-byte number ends up little-endian.
 */
#include "testing/byte_builder.h"

#include <algorithm>

namespace quib::testing {

ByteBuilder& ByteBuilder::U8(std::uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

ByteBuilder& ByteBuilder::U16(std::uint16_t value) {
  // Low byte first: 0x1234 appends 0x34 then 0x12.
  U8(static_cast<std::uint8_t>(value & 0xFFU));
  return U8(static_cast<std::uint8_t>(value >> 8U));
}

ByteBuilder& ByteBuilder::U32(std::uint32_t value) {
  // Low 16 bits first, each half again low byte first: 0x11223344 appends 44 33 22 11.
  U16(static_cast<std::uint16_t>(value & 0xFFFFU));
  return U16(static_cast<std::uint16_t>(value >> 16U));
}

ByteBuilder& ByteBuilder::Bytes(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

ByteBuilder& ByteBuilder::CString(std::string_view text) {
  bytes_.append(text);
  bytes_.push_back('\0');
  return *this;
}

ByteBuilder& ByteBuilder::Fixed(std::string_view text, std::size_t width) {
  const std::size_t n = std::min(text.size(), width);
  bytes_.append(text.substr(0, n));
  // n never exceeds width, so the padding count cannot wrap; text as long as width or longer gets
  // no terminating NUL.
  bytes_.append(width - n, '\0');
  return *this;
}

ByteBuilder& ByteBuilder::Fill(std::size_t count, std::uint8_t value) {
  bytes_.append(count, static_cast<char>(value));
  return *this;
}

ByteBuilder& ByteBuilder::PutU16At(std::size_t offset, std::uint16_t value) {
  const char le[2] = {static_cast<char>(value & 0xFFU), static_cast<char>(value >> 8U)};
  return PutBytesAt(offset, std::string_view(le, 2));
}

ByteBuilder& ByteBuilder::PutBytesAt(std::size_t offset, std::string_view bytes) {
  // Grows with NULs so the copy below stays inside the string, leaving any gap between the old end
  // and offset zero-filled.
  if (bytes_.size() < offset + bytes.size()) {
    bytes_.resize(offset + bytes.size(), '\0');
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

std::uint32_t U32At(std::string_view bytes, std::size_t offset) {
  // A short read yields 0, the same as a stored zero.
  if (offset + 4 > bytes.size()) return 0;
  std::uint32_t value = 0;
  // Walks i from 3 down to 0, shifting in the highest byte first: bytes 01 02 03 04 give
  // 0x04030201.
  for (std::size_t i = 4; i-- > 0;) {
    value = (value << 8U) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

std::uint16_t U16At(std::string_view bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8U));
}

void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  PutU16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFFU));
  PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16U));
}

void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
  bytes[offset] = static_cast<char>(value & 0xFFU);
  bytes[offset + 1] = static_cast<char>(value >> 8U);
}

}  // namespace quib::testing
