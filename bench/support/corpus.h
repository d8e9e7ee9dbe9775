// A deterministic generator of FidoNet type 2 packets for the benchmarks.
//
// The packets look like a day of a busy echomail feed: echomail messages with
// an AREA line, MSGID/PID/TID and other kludges, 10 to 60 body lines, a tear
// line, an origin line, 2 to 4 SEEN-BY lines and a PATH line, mixed with a
// share of netmail (INTL/FMPT/TOPT, Via lines, no origin). The origin texts
// come from a pool of distinct texts; some carry "(" inside the text, tabs,
// or code page 866 bytes, some have no address at all. In the distinct mode
// every message carries an origin text of its own.
//
// The bytes are written directly (no library call), so that the generator
// knows what a correct reader must find: for every message it reports the
// origin text the collector keeps (the text of the origin line up to its last
// "(", blanks and tabs trimmed at both ends), or nothing for a message
// without origin line.
#ifndef KIP_BENCH_SUPPORT_CORPUS_H_
#define KIP_BENCH_SUPPORT_CORPUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kip::bench {

struct CorpusOptions {
  std::uint64_t seed = 1;
  int messagesPerPacket = 500;
  int originPool = 5000;         // distinct origin texts (ignored in distinct mode)
  bool distinctOrigins = false;  // every message has an origin text of its own
  int netmailPercent = 5;        // messages written as netmail without origin
  int minBodyLines = 10;
  int maxBodyLines = 60;
};

// splitmix64: small, fast, and the same sequence on every platform (the
// standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A number from 0 to bound - 1 (bound > 0).
  std::uint32_t Below(std::uint32_t bound);
  // A number from low to high inclusive.
  int Between(int low, int high);
  // True in percent out of 100 draws.
  bool Percent(int percent) { return Below(100) < static_cast<std::uint32_t>(percent); }

 private:
  std::uint64_t state_;
};

// The text the collector keeps of an origin line's text behind " * Origin: ":
// everything before the last "(" (a text starting with "(" leaves " "),
// blanks and tabs trimmed from both ends, " " for a text of blanks alone.
std::string CleanedOrigin(std::string_view lineText);

class CorpusGenerator {
 public:
  explicit CorpusGenerator(const CorpusOptions& options);

  // Appends one packet (header, messages, end mark) to out. For every message
  // that has an origin line, the cleaned origin text is appended to origins
  // (when origins is not null), in message order.
  void NextPacket(std::string& out, std::vector<std::string>* origins);

 private:
  struct Origin {
    std::string text;     // the text in front of the address
    std::string address;  // "2:5020/100.1", or empty for a line without address
  };

  void BuildPool();
  std::string PoolText();
  [[nodiscard]] const Origin& PickPooled();
  Origin DistinctOrigin();
  void AppendEchomail(std::string& out, std::vector<std::string>* origins);
  void AppendNetmail(std::string& out);
  void AppendMessageHeader(std::string& out, int origNet, int origNode, int destNet, int destNode,
                           int attr);
  void AppendBody(std::string& out);
  void AppendWords(std::string& out, int minWords, int maxWords);
  std::string Address();
  std::string Serial();

  CorpusOptions options_;
  Random random_;
  std::vector<Origin> pool_;
  std::uint64_t messageNumber_ = 0;
  std::uint64_t packetNumber_ = 0;
};

}  // namespace kip::bench

#endif  // KIP_BENCH_SUPPORT_CORPUS_H_
