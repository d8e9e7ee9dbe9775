// Message-directory layout.
//
// A message directory holds one file per message, named by the message's
// number in decimal: 1.msg, 2.msg, ... Numbers need not be contiguous and no
// index file exists. Each file is a 190-byte stored-message header followed
// by the message text up to the end of the file (no NUL after the text).
//
// Stored-message header (all numbers unsigned 16-bit little-endian):
//
//   offset  width  field          notes
//   ------  -----  -------------  --------------------------------------------
//        0     36  fromUserName   NUL-terminated unless it fills the field
//       36     36  toUserName     "
//       72     72  subject        "
//      144     20  dateTime       FTS-0001 date text, "
//      164      2  timesRead
//      166      2  destNode
//      168      2  origNode
//      170      2  cost
//      172      2  origNet
//      174      2  destNet
//      176      8  fill           some writers keep binary dates here; this
//                                 library reads them as none and writes zeros
//      184      2  replyTo
//      186      2  attribute      FTS-0001 attribute word
//      188      2  nextReply
//      190      -  message text   every byte to the end of the file
#ifndef KIP_MSGBASE_FORMATS_MSGDIR_STORED_MSG_HEADER_H_
#define KIP_MSGBASE_FORMATS_MSGDIR_STORED_MSG_HEADER_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quib {

// The 190-byte header of one stored message, decoded field by field. The
// string fields are kept as their raw bytes: writing a shorter string leaves
// the bytes behind its NUL as they were, as other FidoNet software expects
// of a header that is rewritten in place.
struct StoredMsgHeader {
  static constexpr std::size_t kSize = 190;
  static constexpr std::size_t kFromUserNameSize = 36;
  static constexpr std::size_t kToUserNameSize = 36;
  static constexpr std::size_t kSubjectSize = 72;
  static constexpr std::size_t kDateTimeSize = 20;
  static constexpr std::size_t kFillSize = 8;
  // Offset of the fill bytes (176 to 183).
  static constexpr std::size_t kFillOffset = 176;

  std::array<char, kFromUserNameSize> fromUserName{};
  std::array<char, kToUserNameSize> toUserName{};
  std::array<char, kSubjectSize> subject{};
  std::array<char, kDateTimeSize> dateTime{};
  std::uint16_t timesRead = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNode = 0;
  std::uint16_t cost = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::array<std::uint8_t, kFillSize> fill{};
  std::uint16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::uint16_t nextReply = 0;

  // Reads all fields from kSize bytes at src.
  void Decode(const std::byte* src);
  // Writes all fields as kSize bytes to dst.
  void Encode(std::byte* dst) const;

  // The text of a string field: its bytes up to the first NUL, or the whole
  // field when it holds none.
  template <std::size_t N>
  static std::string_view FieldText(const std::array<char, N>& field) {
    const std::string_view all(field.data(), N);
    return all.substr(0, all.find('\0'));
  }

  // Stores text at the start of a string field, followed by one NUL when it
  // is shorter than the field; text longer than the field is cut. The bytes
  // after the NUL keep their values.
  template <std::size_t N>
  static void SetFieldText(std::array<char, N>& field, std::string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N;
    std::copy_n(text.data(), n, field.data());
    if (n < N) {
      field[n] = '\0';
    }
  }
};

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_MSGDIR_STORED_MSG_HEADER_H_
