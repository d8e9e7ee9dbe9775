/*
 * Generates synthetic type-2 packets of FidoNet-style mail, deterministically from a seed, for the
 * benchmarks. A small Random built on the Mix finaliser drives every choice, so the same options
 * always yield the same bytes. NextPacket writes a 58-byte packet header and then one message per
 * slot, netmail or echomail by percentage. Echomail origins come either from a pool built once in
 * the constructor and picked with a skew, or from DistinctOrigin, which is unique per message
 * number. When a vector is passed, each echomail's origin line is also recorded in its cleaned
 * form, in message order.
 */
#include "bench/support/corpus.h"

#include <array>
#include <cstdio>
#include <unordered_set>

namespace kip::bench {
namespace {

constexpr std::string_view kBlanks = " \t";

// UTF-8 Cyrillic in the source, code page 866 in the packets.
std::string ToCp866(std::string_view utf8) {
  // Only two-byte UTF-8 sequences are decoded; any byte of 0x80 or above is taken as a lead and
  // consumes the next byte. A trailing lone byte is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80 || i + 1 >= utf8.size()) {
      out += static_cast<char>(lead);
      continue;
    }
    // Example: "А" is D0 90, giving (0x10 << 6) | 0x10 = 0x410, which maps to byte 0x80.
    const unsigned code = ((lead & 0x1FU) << 6U) | (static_cast<unsigned char>(utf8[++i]) & 0x3FU);
    // A code point outside the mapped Cyrillic ranges becomes '?'.
    unsigned byte = '?';
    if (code >= 0x410 && code <= 0x43F)
      byte = 0x80 + (code - 0x410);  // A..ya first half
    else if (code >= 0x440 && code <= 0x44F)
      byte = 0xE0 + (code - 0x440);  // r..ya
    else if (code == 0x401)
      byte = 0xF0;
    else if (code == 0x451)
      byte = 0xF1;
    out += static_cast<char>(byte);
  }
  return out;
}

constexpr std::array<std::string_view, 64> kWords = {
    "the",     "message", "node",     "point",  "echo",     "modem",   "mail",    "fido",
    "and",     "a",       "to",       "of",     "is",       "in",      "that",    "it",
    "for",     "you",     "was",      "with",   "on",       "as",      "have",    "but",
    "system",  "sysop",   "packet",   "tosser", "mailer",   "binkp",   "zmodem",  "line",
    "request", "file",    "area",     "reply",  "question", "answer",  "today",   "night",
    "network", "hub",     "uplink",   "link",   "config",   "version", "release", "bug",
    "works",   "fine",    "thanks",   "please", "really",   "think",   "know",    "about",
    "old",     "new",     "computer", "disk",   "memory",   "program", "source",  "compile"};

constexpr std::array<std::string_view, 24> kRussianUtf8 = {
    "привет",  "всем",   "станция",     "узел",    "почта",  "сообщение", "модем",     "сеть",
    "Москва",  "Питер",  "Новосибирск", "ночь",    "друзья", "компьютер", "программа", "файл",
    "спасибо", "вопрос", "ответ",       "система", "Ёлка",   "ёжик",      "БиБиЭс",    "Фидо"};

constexpr std::array<std::string_view, 16> kCities = {
    "Moscow",  "St.Petersburg", "Kiev",  "Minsk",  "Novosibirsk", "Riga",    "Tallinn", "Berlin",
    "Hamburg", "Amsterdam",     "Praha", "Warsaw", "Helsinki",    "Vilnius", "Omsk",    "Perm"};

constexpr std::array<std::string_view, 16> kNames = {
    "Alex",  "Sergey",  "Dmitry", "Andrey", "Vladimir", "Mikhail", "Igor",  "Oleg",
    "Pavel", "Nikolay", "Yuri",   "Boris",  "Jan",      "Peter",   "Klaus", "Mark"};

constexpr std::array<std::string_view, 16> kSurnames = {
    "Ivanov",  "Petrov", "Sidorov", "Smirnov", "Kuznetsov", "Popov",  "Volkov",  "Sokolov",
    "Lebedev", "Kozlov", "Novikov", "Morozov", "Jansen",    "Muller", "Schmidt", "Nowak"};

constexpr std::array<std::string_view, 12> kAreas = {
    "RU.FIDONET", "SU.GENERAL", "FIDOTEST", "RU.LINUX",   "SU.HARDW.PC", "N5020.SYSOP",
    "RU.SYSOP",   "SU.BOOKS",   "FN_SYSOP", "ENET.SYSOP", "RU.ANEKDOT",  "SU.OS2"};

constexpr std::array<std::string_view, 16> kStationWords = {
    "BBS",   "Station", "Point",  "Node",  "Hub",     "Gate",    "Castle", "Lair",
    "Tower", "Bridge",  "Harbor", "Forge", "Library", "Archive", "Garden", "Outpost"};

constexpr std::array<std::string_view, 8> kMonths = {"Jan", "Feb", "Mar", "Apr",
                                                     "May", "Jun", "Jul", "Aug"};

constexpr std::array<std::string_view, 6> kTearLines = {
    "GoldED+/LNX 1.1.5-b20170303", "hpt/lnx 1.9.0-cur", "Hot Dog Edit 1.0", "", "FIPS/32 v2.0",
    "Golded/W32-MSVC 1.1.5"};

// Joins texts without the temporaries of operator+.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string Num(int value) {
  return std::to_string(value);
}

void AppendLe16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFFU);
  out += static_cast<char>((value >> 8U) & 0xFFU);
}

template <std::size_t N>
std::string_view Pick(Random& random, const std::array<std::string_view, N>& words) {
  return words[random.Below(static_cast<std::uint32_t>(N))];
}

std::string Hex(std::uint64_t value, int digits) {
  // Fixed width, most significant digit first; higher digits that do not fit are dropped. For
  // example, Hex(0x1a2b, 6) gives "001a2b", and Hex(Next(), 8) keeps only the low 32 bits.
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xFU];
    value >>= 4U;
  }
  return out;
}

// A bijective mix of 64 bits (the splitmix64 finaliser).
std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

const std::vector<std::string>& RussianWords() {
  // Converted once, on first use, so the pool and message text carry code page 866 bytes rather
  // than UTF-8.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    out.reserve(kRussianUtf8.size());
    for (const std::string_view word : kRussianUtf8)
      out.push_back(ToCp866(word));
    return out;
  }();
  return words;
}

std::string_view RussianWord(Random& random) {
  const auto& words = RussianWords();
  return words[random.Below(static_cast<std::uint32_t>(words.size()))];
}

}  // namespace

std::uint64_t Random::Next() {
  // Each call advances the state by the same constant and mixes the result, so a given seed always
  // repeats the same sequence.
  state_ += 0x9E3779B97F4A7C15ULL;
  return Mix(state_);
}

std::uint32_t Random::Below(std::uint32_t bound) {
  // Scales the top 32 bits into [0, bound) by multiply and shift instead of a modulo. For example,
  // with bound 100 and top bits 0x80000000, the result is 50. A bound of 0 always gives 0.
  return static_cast<std::uint32_t>(((Next() >> 32U) * bound) >> 32U);
}

int Random::Between(int low, int high) {
  // Inclusive at both ends: Between(1, 3) draws from three values, because Below gets high - low +
  // 1.
  return low + static_cast<int>(Below(static_cast<std::uint32_t>(high - low + 1)));
}

std::string CleanedOrigin(std::string_view lineText) {
  // Cuts at the last '(' only, so "Alex Station (Moscow)" written without an address loses its own
  // "(Moscow)" and cleans to "Alex Station".
  const std::size_t paren = lineText.rfind('(');
  std::string_view text = lineText;
  if (paren != std::string_view::npos) {
    text = lineText.substr(0, paren);
    // A line that starts with '(' cleans to a single blank. This is distinct from the empty
    // result, which only an empty input can give.
    if (text.empty()) return " ";
  }
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Text made of blanks and tabs alone also cleans to a single blank.
  if (first == std::string_view::npos) return text.empty() ? std::string() : std::string(" ");
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

CorpusGenerator::CorpusGenerator(const CorpusOptions& options)
    : options_(options), random_(options.seed) {
  // The pool is only needed when origins repeat; the distinct mode builds each text per message
  // instead.
  if (!options_.distinctOrigins) BuildPool();
}

std::string CorpusGenerator::Address() {
  // Always zone 2, with net 450..6100 and node 1..999; 40% of addresses get a point 1..99.
  std::string out = Cat("2:", Num(random_.Between(450, 6100)), "/", Num(random_.Between(1, 999)));
  if (random_.Percent(40)) out += Cat(".", Num(random_.Between(1, 99)));
  return out;
}

std::string CorpusGenerator::Serial() {
  return Hex(random_.Next(), 8);
}

std::string CorpusGenerator::PoolText() {
  std::string text;
  // Branch shares out of 100: 50 plain ASCII, 15 with a parenthesis in the text, 10 with tabs and
  // blanks, 25 Cyrillic.
  const std::uint32_t kind = random_.Below(100);
  if (kind < 50) {  // plain ASCII
    text = Cat(Pick(random_, kCities), " ", Pick(random_, kStationWords));
    if (random_.Percent(50)) text = Cat(Pick(random_, kNames), "'s ", text);
    if (random_.Percent(40)) text += Cat(" - ", Pick(random_, kWords), " ", Pick(random_, kWords));
  } else if (kind < 65) {  // "(" inside the text
    text = Cat(Pick(random_, kNames), " ", Pick(random_, kStationWords), " (",
               Pick(random_, kCities), ")");
    if (random_.Percent(60)) text += Cat(" - ", Pick(random_, kWords));
  } else if (kind < 75) {  // tabs and blanks, inside and at the ends
    text = Cat(Pick(random_, kNames), "\t", Pick(random_, kStationWords));
    if (random_.Percent(50)) text = Cat("\t ", text);
    if (random_.Percent(50)) text += " \t";
    if (random_.Percent(30)) text += "   ";
  } else {  // code page 866
    text = Cat(RussianWord(random_), " ", RussianWord(random_));
    if (random_.Percent(50)) text += Cat(" ", Pick(random_, kStationWords));
    if (random_.Percent(30)) text = Cat(Pick(random_, kCities), ", ", text);
  }
  if (random_.Percent(30)) text += Cat(" ", Num(random_.Between(1, 9999)));
  return text;
}

void CorpusGenerator::BuildPool() {
  std::unordered_set<std::string> cleaned;
  // At least one entry is always built, so PickPooled never indexes an empty pool.
  const int wanted = options_.originPool < 1 ? 1 : options_.originPool;
  while (static_cast<int>(pool_.size()) < wanted) {
    // About 5% of pool origins carry no address, so their line has no trailing parenthesis for
    // CleanedOrigin to cut.
    Origin origin{PoolText(), random_.Percent(95) ? Address() : std::string()};
    // Texts that clean to one already in the pool would make fewer distinct
    // origins than asked for; a text of blanks alone is left to the tests.
    std::string key = CleanedOrigin(origin.text);
    // Uniqueness is checked on the cleaned key, the form the benchmarks insert into a set, not on
    // the raw text.
    if (key.empty() || key == " " || !cleaned.insert(std::move(key)).second) {
      continue;
    }
    pool_.push_back(std::move(origin));
  }
}

const CorpusGenerator::Origin& CorpusGenerator::PickPooled() {
  // Skewed towards the front of the pool, as a few busy nodes write most
  // of an echo's messages.
  const double u = static_cast<double>(random_.Next() >> 11U) * 0x1.0p-53;
  auto index = static_cast<std::size_t>(u * u * static_cast<double>(pool_.size()));
  // Guards against rounding landing exactly on the pool size.
  if (index >= pool_.size()) index = pool_.size() - 1;
  return pool_[index];
}

CorpusGenerator::Origin CorpusGenerator::DistinctOrigin() {
  std::string text;
  if (random_.Percent(20)) {
    text = Cat(RussianWord(random_), " ");
  } else {
    text = Cat(Pick(random_, kCities), " ");
  }
  // Mix is a bijection and messageNumber_ rises by one per message, so with one seed every message
  // gets a different 16-digit suffix, across packets too.
  text += Cat(Pick(random_, kStationWords), " ", Hex(Mix(options_.seed ^ messageNumber_), 16));
  return Origin{std::move(text), Address()};
}

void CorpusGenerator::AppendMessageHeader(std::string& out, int origNet, int origNode, int destNet,
                                          int destNode, int attr) {
  // Seven little-endian 16-bit words, ending with the cost word, followed by a 20-byte date field.
  AppendLe16(out, 2);
  AppendLe16(out, static_cast<unsigned>(origNode));
  AppendLe16(out, static_cast<unsigned>(destNode));
  AppendLe16(out, static_cast<unsigned>(origNet));
  AppendLe16(out, static_cast<unsigned>(destNet));
  AppendLe16(out, static_cast<unsigned>(attr));
  AppendLe16(out, 0);  // cost
  char date[21];
  // The format always yields 19 characters, for example "07 Mar 95  13:04:59"; the buffer of 21
  // leaves room for the NUL.
  std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", random_.Between(1, 28),
                std::string(Pick(random_, kMonths)).c_str(), random_.Between(0, 99) % 100,
                random_.Between(0, 23), random_.Between(0, 59), random_.Between(0, 59));
  // Copies the terminating NUL into the packet as the last byte of the fixed field.
  out.append(date, 20);  // 19 characters and the NUL
}

void CorpusGenerator::AppendWords(std::string& out, int minWords, int maxWords) {
  const int words = random_.Between(minWords, maxWords);
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    if (random_.Percent(12)) {
      out += RussianWord(random_);
    } else {
      out += Pick(random_, kWords);
    }
  }
}

void CorpusGenerator::AppendBody(std::string& out) {
  const int lines = random_.Between(options_.minBodyLines, options_.maxBodyLines);
  for (int i = 0; i < lines; ++i) {
    const std::uint32_t kind = random_.Below(100);
    // An empty line is never the first line: at i == 0 a draw below 8 falls through to the
    // quoted-line branch.
    if (kind < 8 && i > 0) {
      // an empty line between paragraphs
    } else if (kind < 25) {
      out += " AI> ";
      AppendWords(out, 3, 10);
    } else if (kind < 28) {
      out += "\t";
      AppendWords(out, 2, 6);
    } else {
      AppendWords(out, 3, 10);
    }
    out += '\r';
  }
}

void CorpusGenerator::AppendEchomail(std::string& out, std::vector<std::string>* origins) {
  // The origin is chosen before any other draw for this message, so it depends only on the random
  // state at the message start.
  const Origin origin = options_.distinctOrigins ? DistinctOrigin() : PickPooled();
  AppendMessageHeader(out, random_.Between(450, 6100), random_.Between(1, 999), 5020, 1, 0);
  // To, from and subject each end with a NUL, in that order, before the CR-ended text that
  // follows.
  out += random_.Percent(85) ? "All" : std::string(Pick(random_, kNames));
  out += '\0';
  out += Cat(Pick(random_, kNames), " ", Pick(random_, kSurnames));
  out += '\0';
  if (random_.Percent(40)) out += "Re: ";
  AppendWords(out, 1, 6);
  out += '\0';

  out += "AREA:";
  out += Pick(random_, kAreas);
  out += '\r';
  const std::string from = Address();
  out += Cat("\x01MSGID: ", from, " ", Serial(), "\r");
  if (random_.Percent(40)) out += Cat("\x01REPLY: ", Address(), " ", Serial(), "\r");
  out += "\x01PID: GoldED+/LNX 1.1.5-b20170303\r";
  out += "\x01TZUTC: 0300\r";
  out += "\x01CHRS: CP866 2\r";
  if (random_.Percent(50)) out += "\x01TID: hpt/lnx 1.9.0-cur 2024-01-10\r";
  AppendBody(out);
  if (random_.Percent(50)) out += '\r';
  out += "--- ";
  out += Pick(random_, kTearLines);
  out += '\r';
  std::string line = origin.text;
  if (!origin.address.empty()) line += Cat(" (", origin.address, ")");
  out += Cat(" * Origin: ", line, "\r");
  const int seenBy = random_.Between(2, 4);
  for (int i = 0; i < seenBy; ++i) {
    out += Cat("SEEN-BY: ", Num(random_.Between(450, 6100)));
    int node = 0;
    // Node numbers rise by 1 to 80 per entry, so each SEEN-BY line lists 6 to 12 nodes in
    // ascending order.
    for (int j = random_.Between(6, 12); j > 0; --j) {
      node += random_.Between(1, 80);
      out += Cat(" ", Num(node));
    }
    out += '\r';
  }
  out += Cat("\x01PATH: 5020/1 ", Num(random_.Between(450, 6100)), "/",
             Num(random_.Between(1, 999)), "\r");
  // One NUL ends the message text.
  out += '\0';
  if (origins != nullptr) {
    // The whole origin line, address included, is cleaned, which mirrors what a reader extracts
    // from the stored text. Empty results are not recorded.
    std::string cleaned = CleanedOrigin(line);
    if (!cleaned.empty()) origins->push_back(std::move(cleaned));
  }
}

void CorpusGenerator::AppendNetmail(std::string& out) {
  // Netmail contributes nothing to the origins vector, so the vector can be shorter than the
  // number of messages.
  AppendMessageHeader(out, 5020, random_.Between(1, 999), 5020, random_.Between(1, 999), 0x0101);
  out += Cat(Pick(random_, kNames), " ", Pick(random_, kSurnames));
  out += '\0';
  out += Cat(Pick(random_, kNames), " ", Pick(random_, kSurnames));
  out += '\0';
  AppendWords(out, 1, 5);
  out += '\0';
  out += Cat("\x01INTL 2:", Num(random_.Between(450, 6100)), "/", Num(random_.Between(1, 999)),
             " 2:5020/", Num(random_.Between(1, 999)), "\r");
  // "\x01F" would be one hexadecimal escape: the kludge character goes apart.
  if (random_.Percent(40)) out += Cat("\x01", "FMPT ", Num(random_.Between(1, 99)), "\r");
  if (random_.Percent(30)) out += Cat("\x01TOPT ", Num(random_.Between(1, 99)), "\r");
  out += Cat("\x01MSGID: ", Address(), " ", Serial(), "\r");
  out += "\x01PID: GoldED+/LNX 1.1.5-b20170303\r";
  AppendBody(out);
  if (random_.Percent(70)) out += "--- GoldED+/LNX 1.1.5-b20170303\r";
  for (int i = random_.Between(1, 3); i > 0; --i) {
    out += Cat("\x01Via 2:5020/", Num(random_.Between(1, 999)),
               " @20261216.222157.UTC hpt/lnx 1.9.0-cur\r");
  }
  out += '\0';
}

// Appends to out without clearing it; the header is placed at the current end, so several packets
// can be built into one string.
void CorpusGenerator::NextPacket(std::string& out, std::vector<std::string>* origins) {
  ++packetNumber_;
  const std::size_t start = out.size();
  // The header is zero-filled first, so every offset that put does not write stays zero.
  out.resize(start + 58, '\0');
  auto put = [&](std::size_t offset, unsigned value) {
    out[start + offset] = static_cast<char>(value & 0xFFU);
    out[start + offset + 1] = static_cast<char>((value >> 8U) & 0xFFU);
  };
  put(0, 1);                                               // origin node
  // Cycles through 1..999 as packets are generated.
  put(2, static_cast<unsigned>(packetNumber_ % 999 + 1));  // destination node
  put(4, 2026);
  put(6, 11);
  put(8, 16);
  put(10, 22);
  put(12, static_cast<unsigned>(packetNumber_ % 60));
  put(14, 0);
  put(18, 2);  // packet type
  put(20, 5020);
  put(22, 5020);
  out[start + 24] = static_cast<char>(0xFE);
  put(34, 2);
  put(36, 2);
  put(40, 0x0100);  // capability word, byte-swapped copy
  put(44, 0x0001);  // capability word
  put(46, 2);
  put(48, 2);
  for (int n = 0; n < options_.messagesPerPacket; ++n) {
    ++messageNumber_;
    // A draw of netmailPercent 0, as set by the origin benchmarks, makes every message echomail.
    if (random_.Percent(options_.netmailPercent)) {
      AppendNetmail(out);
    } else {
      AppendEchomail(out, origins);
    }
  }
  // Two NUL bytes after the last message end the packet.
  out += '\0';
  out += '\0';
}

}  // namespace kip::bench
