// Code pages of message texts: which one a message names in its CHRS or
// CODEPAGE kludge, and its bytes decoded to UTF-8 with the C library's
// iconv.
//
//   kludge value (either case)               code page
//   CP866 IBM866 866 +7_FIDO +7 FIDO7 ALT   CP866
//   CP437 IBMPC IBM437 437 ASCII            CP437
//   CP850 IBM850 850                        CP850
//   LATIN-1 LATIN1 ISO-8859-1 ISO8859-1     LATIN-1
//   UTF-8 UTF8                              UTF-8
//   KOI8-R KOI8 / KOI8-U                    KOI8-R / KOI8-U
//   CP1251 WINDOWS-1251 1251                CP1251
//   CP1252                                  CP1252
//
// The first word of the CHRS value names the code page (the level number
// behind it is ignored); CODEPAGE gives a number. CHRS wins over CODEPAGE.
// A message that names no code page, or one not in the table, is taken to
// be in the fallback code page (CP437 unless the user names another).
#ifndef KIP_TOOLS_QUIB_CHARSET_H_
#define KIP_TOOLS_QUIB_CHARSET_H_

#include <iconv.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/msg_record.h"

namespace quib::cli {

// The code page's name in the table's right column for a name from its
// left column; none for a name the table lacks.
std::optional<std::string_view> CanonicalCharset(std::string_view name);

// The code page of record (a name of the table's right column): what its
// CHRS or CODEPAGE kludge names, else fallback.
std::string_view CharsetOf(const MsgRecord& record, std::string_view fallback);

// True when every byte of bytes is below 0x80.
bool IsAscii(std::string_view bytes);

// Decodes byte texts of the table's code pages to UTF-8. Bytes that are no
// character of their code page (and invalid sequences of UTF-8) become
// U+FFFD. Holds one iconv converter per code page used; a code page of one
// byte per character (every one but UTF-8) is decoded through a table of
// what the converter makes of each byte, built on its first use.
class Utf8Decoder {
 public:
  Utf8Decoder() = default;
  ~Utf8Decoder();
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // bytes in charset (a name of the table's right column) as UTF-8. Plain
  // ASCII comes back as it is without a conversion.
  std::string Decode(std::string_view bytes, std::string_view charset);
  // Decode's result in out (replaced), reusing its storage.
  void DecodeTo(std::string_view bytes, std::string_view charset, std::string& out);

 private:
  // Each byte's UTF-8 text: up to 4 bytes and their count.
  struct ByteTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> size{};
  };

  iconv_t ConverterFor(std::string_view charset);
  // The table of a code page of one byte per character with a converter;
  // null for UTF-8 and a code page without a converter.
  const ByteTable* TableFor(std::string_view charset);

  std::map<std::string, iconv_t, std::less<>> converters_;
  std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> tables_;
};

// The value of the CHRS kludge that names charset (a name of the table's
// right column) with its FidoNet level: "CP866 2", "UTF-8 4", ...
std::string ChrsValue(std::string_view charset);

// utf8 encoded in charset (a name of the table's right column).
// Characters that the code page lacks, and bytes that are no valid UTF-8,
// become '?'. A charset iconv cannot convert to keeps ASCII and turns every
// other character into '?'.
std::string EncodeUtf8(std::string_view utf8, std::string_view charset);

// The longest start of bytes, text in charset, of at most most bytes that
// ends on a character boundary (only UTF-8 has characters of more than
// one byte).
std::string_view CutToBytes(std::string_view bytes, std::size_t most, std::string_view charset);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_CHARSET_H_
