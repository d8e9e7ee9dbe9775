// make_corpus: writes a deterministic benchmark corpus of FidoNet packets and
// the origin list that a correct kip run over it must produce.
//
//   make_corpus DIR [--packets N] [--messages M] [--origins K] [--seed S]
//               [--distinct] [--netmail PERCENT] [--body MIN,MAX] [--lines FILE]
//
// DIR/pkt/XXXXXXXX.pkt  the packets (N of them, M messages each)
// DIR/expected.txt      the distinct cleaned origin texts, sorted by unsigned
//                       byte value, each followed by CR LF
// FILE (--lines)        the cleaned origin text of every message with an
//                       origin line, in message order, each followed by LF
//                       (a relative FILE is taken inside DIR):
//                       the input of the sort -u comparison
//
// The expected list comes from what the generator wrote, not from reading
// the packets back. The same arguments always give the same bytes.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/support/corpus.h"

namespace {

void Usage() {
  std::fputs(
      "usage: make_corpus DIR [--packets N] [--messages M] [--origins K] [--seed S]\n"
      "                   [--distinct] [--netmail PERCENT] [--body MIN,MAX] [--lines FILE]\n",
      stderr);
  std::exit(2);
}

bool WriteAll(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

long Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string dir = argv[1];
  int packets = 200;
  std::string linesPath;
  kip::bench::CorpusOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--distinct") {
      options.distinctOrigins = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--packets") {
      packets = static_cast<int>(Number(value));
    } else if (arg == "--messages") {
      options.messagesPerPacket = static_cast<int>(Number(value));
    } else if (arg == "--origins") {
      options.originPool = static_cast<int>(Number(value));
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint64_t>(Number(value));
    } else if (arg == "--netmail") {
      options.netmailPercent = static_cast<int>(Number(value));
    } else if (arg == "--lines") {
      linesPath = value;
    } else if (arg == "--body") {
      if (std::sscanf(value, "%d,%d", &options.minBodyLines, &options.maxBodyLines) != 2 ||
          options.minBodyLines < 0 || options.maxBodyLines < options.minBodyLines) {
        Usage();
      }
    } else {
      Usage();
    }
  }

  const auto started = std::chrono::steady_clock::now();
  const std::string pktDir = dir + "/pkt";
  ::mkdir(dir.c_str(), 0777);
  ::mkdir(pktDir.c_str(), 0777);

  std::FILE* lines = nullptr;
  if (!linesPath.empty()) {
    if (linesPath.front() != '/') linesPath = dir + "/" + linesPath;
    lines = std::fopen(linesPath.c_str(), "wb");
    if (lines == nullptr) {
      std::perror(linesPath.c_str());
      return 1;
    }
  }

  kip::bench::CorpusGenerator generator(options);
  std::unordered_set<std::string> distinct;
  std::string packet;
  std::vector<std::string> origins;
  long long bytes = 0;
  long long withOrigin = 0;
  for (int p = 0; p < packets; ++p) {
    packet.clear();
    origins.clear();
    generator.NextPacket(packet, &origins);
    char name[32];
    std::snprintf(name, sizeof name, "/%08x.pkt", static_cast<unsigned>(p + 1));
    if (!WriteAll(pktDir + name, packet)) {
      std::perror((pktDir + name).c_str());
      return 1;
    }
    bytes += static_cast<long long>(packet.size());
    withOrigin += static_cast<long long>(origins.size());
    for (std::string& origin : origins) {
      if (lines != nullptr) {
        std::fwrite(origin.data(), 1, origin.size(), lines);
        std::fputc('\n', lines);
      }
      distinct.insert(std::move(origin));
    }
  }
  if (lines != nullptr && std::fclose(lines) != 0) {
    std::perror(linesPath.c_str());
    return 1;
  }

  std::vector<std::string> sorted(distinct.begin(), distinct.end());
  std::sort(sorted.begin(), sorted.end());  // char_traits<char> compares unsigned bytes
  std::string list;
  for (const std::string& origin : sorted) {
    list += origin;
    list += "\r\n";
  }
  if (!WriteAll(dir + "/expected.txt", list)) {
    std::perror((dir + "/expected.txt").c_str());
    return 1;
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "corpus %s: %d packets, %lld messages (%lld with origin), %zu distinct origins, "
      "%.1f MB, written in %.2f s\n",
      dir.c_str(), packets, static_cast<long long>(packets) * options.messagesPerPacket, withOrigin,
      sorted.size(), static_cast<double>(bytes) / 1e6, seconds);
  return 0;
}
