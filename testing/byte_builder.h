// ByteBuilder: assembles small binary fixtures in code, little-endian, for
// tests and fuzz seeds that need exact on-disk bytes.
#ifndef KIP_TESTING_BYTE_BUILDER_H_
#define KIP_TESTING_BYTE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quib::testing {

class ByteBuilder {
 public:
  ByteBuilder() = default;
  explicit ByteBuilder(std::string_view initial) : bytes_(initial) {}

  ByteBuilder& U8(std::uint8_t value);
  ByteBuilder& U16(std::uint16_t value);  // little-endian
  ByteBuilder& U32(std::uint32_t value);  // little-endian
  // The bytes as they are.
  ByteBuilder& Bytes(std::string_view bytes);
  // The bytes followed by one NUL.
  ByteBuilder& CString(std::string_view text);
  // text cut or NUL-padded to exactly width bytes.
  ByteBuilder& Fixed(std::string_view text, std::size_t width);
  // count copies of value.
  ByteBuilder& Fill(std::size_t count, std::uint8_t value = 0);

  // Overwrites bytes already built; the builder grows when offset + size passes
  // its end.
  ByteBuilder& PutU16At(std::size_t offset, std::uint16_t value);
  ByteBuilder& PutBytesAt(std::size_t offset, std::string_view bytes);

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] const std::string& str() const { return bytes_; }
  [[nodiscard]] std::string_view view() const { return bytes_; }
  operator std::string_view() const { return bytes_; }  // NOLINT(google-explicit-constructor)

 private:
  std::string bytes_;
};

// Little-endian numbers in a byte string: read at offset (0 when they are
// not all there), written at offset (the string grows when it is short).
std::uint32_t U32At(std::string_view bytes, std::size_t offset);
std::uint16_t U16At(std::string_view bytes, std::size_t offset);
void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value);
void PutU16(std::string& bytes, std::size_t offset, std::uint16_t value);

}  // namespace quib::testing

#endif  // KIP_TESTING_BYTE_BUILDER_H_
