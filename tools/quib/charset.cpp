/*
 * Maps code page names and message kludges to canonical charset names, decodes message bytes to
 * UTF-8, encodes UTF-8 back into a code page, and cuts byte strings without splitting a UTF-8
 * character. Utf8Decoder keeps two caches keyed by charset: iconv converters from ConverterFor,
 * and per-byte tables from TableFor that are built with those converters. DecodeTo tries the ASCII
 * shortcut first, then a table, then iconv, then a bare replacement pass. Invalid input becomes
 * U+FFFD when decoding and '?' when encoding.
 */
#include "tools/quib/charset.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "msgbase/platform/ptr_list.h"
#include "msgbase/platform/strings.h"

namespace quib::cli {
namespace {

// One accepted spelling of a code page and the canonical name it stands for.
struct Alias {
  std::string_view name;       // upper case
  std::string_view canonical;  // the table's right column
};

// Lookup is linear and exact against the upper-cased name, so each spelling must appear here in
// upper case.
constexpr std::array<Alias, 28> kAliases = {{
    {"CP866", "CP866"},       {"IBM866", "CP866"},
    {"866", "CP866"},         {"+7_FIDO", "CP866"},
    {"+7", "CP866"},          {"FIDO7", "CP866"},
    {"ALT", "CP866"},         {"CP437", "CP437"},
    {"IBMPC", "CP437"},       {"IBM437", "CP437"},
    {"437", "CP437"},         {"ASCII", "CP437"},
    {"CP850", "CP850"},       {"IBM850", "CP850"},
    {"850", "CP850"},         {"LATIN-1", "LATIN-1"},
    {"LATIN1", "LATIN-1"},    {"ISO-8859-1", "LATIN-1"},
    {"ISO8859-1", "LATIN-1"}, {"UTF-8", "UTF-8"},
    {"UTF8", "UTF-8"},        {"KOI8-R", "KOI8-R"},
    {"KOI8", "KOI8-R"},       {"KOI8-U", "KOI8-U"},
    {"CP1251", "CP1251"},     {"WINDOWS-1251", "CP1251"},
    {"1251", "CP1251"},       {"CP1252", "CP1252"},
}};

// The iconv name of a canonical code page.
std::string_view IconvName(std::string_view canonical) {
  // iconv is given Latin-1 as ISO-8859-1, and every other canonical name as it stands.
  return canonical == "LATIN-1" ? "ISO-8859-1" : canonical;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII letters are folded, so a name with any other byte matches no alias.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return upper;
}

// The first blank-separated word of text.
std::string_view FirstWord(std::string_view text) {
  // Empty or all-blank text gives an empty word, which matches no alias.
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  return text.substr(0, text.find_first_of(" \t"));
}

// The value of the kludge keyword (with its colon) in record's kludges,
// or none.
std::optional<std::string_view> KludgeValue(const MsgRecord& record, std::string_view keyword) {
  // Kludges are scanned in stored order and the first one whose value starts with the keyword
  // wins.
  const PtrList<KludgePair>& kludges = *record.kludges;
  for (std::int32_t i = 0; i < kludges.count(); ++i) {
    const std::string_view value = kludges.At(i)->value();
    if (value.size() >= keyword.size() &&
        SameBytes(value.data(), keyword.data(), keyword.size(), false)) {
      return value.substr(keyword.size());
    }
  }
  return std::nullopt;
}

// False for what iconv_open returns when it fails, (iconv_t) -1.
bool IsConverter(iconv_t converter) {
  return reinterpret_cast<std::intptr_t>(converter) != -1;
}

}  // namespace

bool IsAscii(std::string_view bytes) {
  // Eight bytes at a time: one with its top bit set makes the word's
  // masked value non-zero.
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // Example: 11 bytes are checked as one eight-byte word, then three single bytes.
  for (; left >= sizeof(std::uint64_t); p += sizeof(std::uint64_t), left -= sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if ((word & kHighs) != 0) return false;
  }
  for (; left > 0; ++p, --left) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

std::optional<std::string_view> CanonicalCharset(std::string_view name) {
  const std::string upper = UpperAscii(name);
  for (const Alias& alias : kAliases) {
    if (alias.name == upper) return alias.canonical;
  }
  return std::nullopt;
}

std::string_view CharsetOf(const MsgRecord& record, std::string_view fallback) {
  // CHRS: is looked up before CODEPAGE:. If a CHRS: kludge names an unknown page, the fallback is
  // returned and CODEPAGE: is not tried. For example, " CP866 2" gives FirstWord "CP866".
  for (const std::string_view keyword : {"CHRS:", "CODEPAGE:"}) {
    if (const std::optional<std::string_view> value = KludgeValue(record, keyword)) {
      return CanonicalCharset(FirstWord(*value)).value_or(fallback);
    }
  }
  return fallback;
}

Utf8Decoder::~Utf8Decoder() {
  // Failed opens are cached as (iconv_t)-1, so only real converters are closed.
  for (auto& [name, converter] : converters_) {
    if (IsConverter(converter)) iconv_close(converter);
  }
}

iconv_t Utf8Decoder::ConverterFor(std::string_view charset) {
  // Failed opens are cached too, so iconv_open runs at most once per charset.
  if (const auto found = converters_.find(charset); found != converters_.end()) {
    return found->second;
  }
  const std::string from(IconvName(charset));
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  converters_.emplace(std::string(charset), converter);
  return converter;
}

std::string Utf8Decoder::Decode(std::string_view bytes, std::string_view charset) {
  std::string out;
  DecodeTo(bytes, charset, out);
  return out;
}

const Utf8Decoder::ByteTable* Utf8Decoder::TableFor(std::string_view charset) {
  if (const auto found = tables_.find(charset); found != tables_.end()) return found->second.get();
  std::unique_ptr<ByteTable> table;
  // UTF-8, and any page iconv cannot open, gets a null table. The null is cached as well, so
  // DecodeTo goes straight on to its iconv or replacement path.
  iconv_t converter = charset == "UTF-8" ? nullptr : ConverterFor(charset);
  if (converter != nullptr && IsConverter(converter)) {
    table = std::make_unique<ByteTable>();
    for (std::size_t b = 0; b < table->text.size(); ++b) {
      char byte = static_cast<char>(b);
      std::array<char, 8> utf8{};
      // iconv takes non-const pointers; a failed byte is one replacement.
      char* in = &byte;
      std::size_t inLeft = 1;
      char* outPtr = utf8.data();
      std::size_t outLeft = utf8.size();
      // Resetting the state before each byte keeps one byte's failure from affecting the next.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      // A byte counts as converted only when iconv consumed it and its UTF-8 fits the slot.
      // Otherwise it becomes U+FFFD's three bytes.
      const bool converted =
          iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
          inLeft == 0 && utf8.size() - outLeft <= table->text[b].size();
      const std::string_view text =
          converted ? std::string_view(utf8.data(), utf8.size() - outLeft) : kReplacement;
      std::copy(text.begin(), text.end(), table->text[b].begin());
      table->size[b] = static_cast<std::uint8_t>(text.size());
    }
  }
  return tables_.emplace(std::string(charset), std::move(table)).first->second.get();
}

void Utf8Decoder::DecodeTo(std::string_view bytes, std::string_view charset, std::string& out) {
  out.clear();
  // ASCII input is copied as it is for every charset, with no table or converter looked up.
  if (IsAscii(bytes)) {
    out.assign(bytes);
    return;
  }
  if (const ByteTable* table = TableFor(charset)) {
    // Four output bytes are reserved per input byte, so the fixed four-byte copy stays inside out.
    // The pointer then advances only by the real length, and the next copy overwrites the excess.
    out.resize(bytes.size() * 4);
    char* p = out.data();
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      std::memcpy(p, table->text[b].data(), 4);
      p += table->size[b];
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return;
  }
  // Reached for UTF-8, which is validated by iconv, and for a page with no converter.
  iconv_t converter = ConverterFor(charset);
  if (!IsConverter(converter)) {
    // No converter for this code page: every byte beyond ASCII is unknown.
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += kReplacement;
      }
    }
    return;
  }
  // Resetting the shared cached converter clears any shift state left by an earlier call.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  out.resize(bytes.size() * 4 + 8);
  // iconv takes non-const input pointers but does not write through them.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    // When output is full, the buffer doubles and the pointers are rebuilt from the bytes already
    // written, since resize may move the data.
    if (errno == E2BIG) {
      const std::size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // An invalid or incomplete sequence: one replacement for its first
    // byte, then go on behind it.
    if (outLeft < kReplacement.size()) {
      const std::size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
    }
    outPtr = std::copy(kReplacement.begin(), kReplacement.end(), outPtr);
    outLeft -= kReplacement.size();
    ++in;
    --inLeft;
  }
  out.resize(out.size() - outLeft);
}

namespace {

// The length of the UTF-8 sequence at the start of bytes (not empty), or 0
// when it is not a valid one.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  // Example: C3 A9 gives 2 with code 0xE9. E0 80 80 is an overlong form whose code 0 is below
  // 0x800, so it gives 0. Lead bytes C0, C1 and F5 to FF are rejected outright.
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  std::uint32_t low = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  // The mask keeps the lead byte's payload bits: five for two-byte, four for three-byte and three
  // for four-byte sequences.
  std::uint32_t code = b0 & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0U) != 0x80U) return 0;
    code = (code << 6) | (b & 0x3FU);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// utf8 with every invalid sequence (and, when asciiOnly, every character
// beyond ASCII) turned into '?'.
std::string CleanUtf8(std::string_view utf8, bool asciiOnly) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::size_t length = Utf8SequenceLength(utf8);
    if (length == 0) {
      out += '?';
      utf8.remove_prefix(1);
      continue;
    }
    if (asciiOnly && length > 1) {
      out += '?';
    } else {
      out.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string ChrsValue(std::string_view charset) {
  // Example: "CP866" gives "CP866 2", and "UTF-8" gives "UTF-8 4".
  return std::string(charset) + (charset == "UTF-8" ? " 4" : " 2");
}

std::string EncodeUtf8(std::string_view utf8, std::string_view charset) {
  // ASCII text is returned unchanged for every charset.
  if (IsAscii(utf8)) return std::string(utf8);
  if (charset == "UTF-8") return CleanUtf8(utf8, false);
  const std::string to(IconvName(charset));
  iconv_t converter = iconv_open(to.c_str(), "UTF-8");
  // With no converter, only ASCII survives and each other character becomes one '?'.
  if (!IsConverter(converter)) return CleanUtf8(utf8, true);
  // Eight spare bytes cover short outputs; any longer output grows the buffer in the loop.
  std::string out(utf8.size() + 8, '\0');
  // iconv takes non-const input pointers but does not write through them.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    // A full buffer also counts as E2BIG here, so the '?' written below always has room.
    if (errno == E2BIG || outLeft == 0) {
      const std::size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // A character the code page lacks, or an invalid sequence: one '?'
    // for it, then go on behind it.
    const std::size_t skip = std::max<std::size_t>(1, Utf8SequenceLength({in, inLeft}));
    *outPtr++ = '?';
    --outLeft;
    in += skip;
    inLeft -= skip;
  }
  // Unlike the decoder, the encoder opens a fresh converter on each call and closes it here.
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

std::string_view CutToBytes(std::string_view bytes, std::size_t most, std::string_view charset) {
  if (bytes.size() <= most) return bytes;
  // Example: with most 2, UTF-8 bytes 61 C3 A9 stop at index 2, a continuation byte, so end backs
  // up to 1 and "a" is returned. Other charsets are cut at exactly most bytes.
  std::size_t end = most;
  if (charset == "UTF-8") {
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0U) == 0x80U)
      --end;
  }
  return bytes.substr(0, end);
}

}  // namespace quib::cli
