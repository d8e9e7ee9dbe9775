/*
 * Converts the 190-byte stored-message header between its file bytes and the fields of
 * StoredMsgHeader. Decode and Encode walk the same offsets in the same order, so encoding a
 * decoded header gives back the same 190 bytes, fill bytes included. Numbers are two-byte
 * little-endian words, and string fields are copied raw, with their NULs and any bytes behind
 * them.
 */
#include "msgbase/formats/msgdir/stored_msg_header.h"

#include <cstring>

namespace quib {
namespace {

// Low byte first, whatever the host's byte order: the bytes 0x34 0x12 give 0x1234.
std::uint16_t DecodeWord(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    (std::to_integer<unsigned>(p[1]) << 8));
}

void EncodeWord(std::byte* p, std::uint16_t value) {
  p[0] = static_cast<std::byte>(value & 0xFF);
  // A 16-bit value shifted right by 8 always fits in one byte, so this cast loses nothing.
  p[1] = static_cast<std::byte>(value >> 8);
}

template <std::size_t N, typename T>
void DecodeBytes(const std::byte* p, std::array<T, N>& field) {
  // The static_assert makes memcpy's count N equal to the field's size in bytes.
  static_assert(sizeof(T) == 1);
  std::memcpy(field.data(), p, N);
}

template <std::size_t N, typename T>
void EncodeBytes(std::byte* p, const std::array<T, N>& field) {
  static_assert(sizeof(T) == 1);
  std::memcpy(p, field.data(), N);
}

}  // namespace

void StoredMsgHeader::Decode(const std::byte* src) {
  DecodeBytes(src + 0, fromUserName);
  DecodeBytes(src + 36, toUserName);
  DecodeBytes(src + 72, subject);
  DecodeBytes(src + 144, dateTime);
  timesRead = DecodeWord(src + 164);
  destNode = DecodeWord(src + 166);
  origNode = DecodeWord(src + 168);
  cost = DecodeWord(src + 170);
  origNet = DecodeWord(src + 172);
  destNet = DecodeWord(src + 174);
  // The fill bytes are kept in fill, and Encode writes them from there, so they come back
  // unchanged.
  DecodeBytes(src + kFillOffset, fill);
  replyTo = DecodeWord(src + 184);
  attribute = DecodeWord(src + 186);
  nextReply = DecodeWord(src + 188);
}

void StoredMsgHeader::Encode(std::byte* dst) const {
  EncodeBytes(dst + 0, fromUserName);
  EncodeBytes(dst + 36, toUserName);
  EncodeBytes(dst + 72, subject);
  EncodeBytes(dst + 144, dateTime);
  EncodeWord(dst + 164, timesRead);
  EncodeWord(dst + 166, destNode);
  EncodeWord(dst + 168, origNode);
  EncodeWord(dst + 170, cost);
  EncodeWord(dst + 172, origNet);
  EncodeWord(dst + 174, destNet);
  EncodeBytes(dst + kFillOffset, fill);
  EncodeWord(dst + 184, replyTo);
  EncodeWord(dst + 186, attribute);
  EncodeWord(dst + 188, nextReply);
}

}  // namespace quib
