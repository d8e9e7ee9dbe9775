// read_scan_floor: the least work a run of kip over the same packets can do,
// as a yardstick for it. Threads take the files one at a time, read() each
// whole into a buffer of their own and count the places where a line starts
// with " * Origin: " (a CR and then that text), finding the CRs with memchr.
// Nothing is decoded, kept or sorted.
//
//   read_scan_floor [-j N] FILE...
//
// Prints the number of files, bytes and origin lines found; exit code 1 when
// a file cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kOriginLine = "\r * Origin: ";

// Origin lines in data[0, size).
std::uint64_t CountOrigins(const char* data, std::size_t size) {
  std::uint64_t found = 0;
  const char* p = data;
  const char* const end = data + size;
  while (p < end) {
    const auto* cr =
        static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (cr == nullptr) break;
    if (static_cast<std::size_t>(end - cr) >= kOriginLine.size() &&
        std::memcmp(cr, kOriginLine.data(), kOriginLine.size()) == 0) {
      ++found;
    }
    p = cr + 1;
  }
  return found;
}

struct Totals {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> origins{0};
  std::atomic<bool> failed{false};
};

// Reads and scans the files from next on until none is left.
void Work(const std::vector<const char*>& files, std::atomic<std::size_t>& next, Totals& totals) {
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
    const int fd = open(files[i], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      totals.failed = true;
      continue;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > capacity) {
      buffer = std::make_unique_for_overwrite<char[]>(size);
      capacity = size;
    }
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fd, buffer.get() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got < size) totals.failed = true;
    totals.bytes += got;
    totals.origins += CountOrigins(buffer.get(), got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 8;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "-j") {
    threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: read_scan_floor [-j N] FILE...\n");
    return 2;
  }
  const std::vector<const char*> files(argv + first, argv + argc);
  std::atomic<std::size_t> next{0};
  Totals totals;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::min<std::size_t>(threads, files.size()); ++t) {
    workers.emplace_back(Work, std::cref(files), std::ref(next), std::ref(totals));
  }
  for (std::thread& worker : workers)
    worker.join();
  std::printf("%zu files, %llu bytes, %llu origin lines\n", files.size(),
              static_cast<unsigned long long>(totals.bytes.load()),
              static_cast<unsigned long long>(totals.origins.load()));
  return totals.failed ? 1 : 0;
}
