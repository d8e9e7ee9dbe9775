/*
 * Implements the system services declared in system.h on POSIX calls. A function placed in
 * .init_array captures the command line before main into two globals, which SetCommandLine can
 * replace. Each path handed to the system first goes through SysPath, a NUL-terminated stack copy,
 * and is refused when ok() is false. DirSearch keeps an open DIR and its descriptor between calls:
 * FindFirst splits the mask and opens the directory, then Scan reads entries, filters them by
 * pattern and attribute, and closes the directory once the entries run out. Random shares one
 * lazily seeded generator behind a mutex, and FreeHeap combines /proc/meminfo or sysconf with
 * RLIMIT_DATA and HeapMonitor's count.
 */
#include "msgbase/platform/system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "msgbase/platform/heap_monitor.h"

namespace quib {
namespace {

// ------------------------------------------------------------ command line

int gArgc = 0;
// The pointer is borrowed: it refers to the process's own argv or to the strings given to
// SetCommandLine, never to a copy.
const char* const* gArgv = nullptr;

// glibc hands argc and argv to the functions of .init_array, so the command
// line is known without help from main().
void CaptureCommandLine(int argc, char** argv, char** /*envp*/) {
  gArgc = argc;
  gArgv = argv;
}
// The section attribute puts this pointer into the table of start-up functions so that gArgc and
// gArgv are set before main runs; gnu::used keeps it from being dropped as unreferenced.
[[gnu::section(".init_array"), gnu::used]] void (*captureCommandLine)(int, char**,
                                                                      char**) = CaptureCommandLine;

bool IsAsciiUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
// Only 'A'..'Z' are folded, so mask matching ignores case for ASCII letters alone; high bytes must
// match exactly.
unsigned char FoldAscii(unsigned char c) {
  return IsAsciiUpper(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The last name of a path, trailing '/' ignored.
std::string_view LastName(std::string_view path) {
  // Trailing slashes are stripped, so "dir/.x/" gives ".x". A path of only "/" keeps its one
  // slash, and its last name is then empty.
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsDotName(std::string_view name) {
  return name == "." || name == "..";
}

std::uint8_t AttrOf(const struct stat& st, std::string_view name) {
  // The stat data comes from stat or from fstatat without AT_SYMLINK_NOFOLLOW, so a link shows its
  // target's type. Exactly one of the directory, archive and system bits is set. Read-only means
  // that no write bit is set for anyone, and hidden means a leading '.' on a name other than "."
  // and "..".
  std::uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= kAttrArchive;
  } else {
    attr |= kAttrSystem;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    attr |= kAttrReadOnly;
  }
  if (!name.empty() && name.front() == '.' && !IsDotName(name)) {
    attr |= kAttrHidden;
  }
  return attr;
}

void WriteOut(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take fewer bytes than asked, so the loop resumes from where it stopped. EINTR is
  // retried, while any other error or a zero-byte write gives up and leaves the rest unwritten.
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// MemAvailable of /proc/meminfo in bytes, or -1. Reads into a stack buffer:
// nothing is allocated.
std::int64_t MemAvailable() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char buf[8192];
  std::size_t fill = 0;
  for (;;) {
    // At most sizeof buf - 1 bytes are read, so a MemAvailable line lying beyond the first 8191
    // bytes is not found and gives -1.
    const ssize_t n = ::read(fd, buf + fill, sizeof buf - 1 - fill);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    fill += static_cast<std::size_t>(n);
    if (fill == sizeof buf - 1) {
      break;
    }
  }
  ::close(fd);
  const std::string_view text(buf, fill);
  constexpr std::string_view kKey = "MemAvailable:";
  const std::size_t at = text.find(kKey);
  if (at == std::string_view::npos) {
    return -1;
  }
  std::int64_t kib = 0;
  bool digits = false;
  // Digits are read up to the end of the key's line, skipping the spaces before them and stopping
  // at the first non-digit after, so "MemAvailable:   1234 kB" gives 1234 * 1024 = 1263616 bytes.
  // A value above 2^50 before another digit gives -1.
  for (std::size_t i = at + kKey.size(); i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (kib > (std::int64_t{1} << 50)) {
        return -1;
      }
      kib = kib * 10 + (text[i] - '0');
      digits = true;
    } else if (digits) {
      break;
    }
  }
  return digits ? kib * 1024 : -1;
}

std::mt19937& Generator() {
  // The engine is built once, on first use; the language makes that construction happen once even
  // when threads race. Its seed mixes the nanoseconds, the seconds and the process id shifted left
  // by 16.
  static std::mt19937 generator = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto seed = static_cast<std::uint32_t>(now.tv_nsec) ^
                      static_cast<std::uint32_t>(now.tv_sec) ^
                      (static_cast<std::uint32_t>(getpid()) << 16);
    return std::mt19937(seed);
  }();
  return generator;
}

}  // namespace

// ------------------------------------------------------------ command line

std::int32_t ParamCount() {
  // argc counts the program name, so the count is one less, and an argc of 0 or 1 gives 0.
  return gArgc > 1 ? gArgc - 1 : 0;
}

String255 ParamStr(std::int32_t i) {
  // Index 0 is the program name; a null entry also yields the empty string.
  if (gArgv == nullptr || i < 0 || i >= gArgc || gArgv[i] == nullptr) {
    return {};
  }
  return String255(std::string_view(gArgv[i]));
}

void SetCommandLine(int argc, const char* const* argv) {
  // A null argv sets the count to 0 and a negative argc reads as 0, so ParamStr never indexes past
  // what it was given.
  gArgc = argv == nullptr ? 0 : std::max(argc, 0);
  gArgv = argv;
}

// ---------------------------------------------------- names for the system

SysPath::SysPath(std::string_view path) {
  // One byte must stay free for the terminator, so a path of 4096 bytes is refused while one of
  // 4095 fits. An embedded NUL is refused because the system would read the name as ending there.
  // On refusal, ok_ stays false.
  if (path.size() >= sizeof buf_ || path.find('\0') != std::string_view::npos) {
    return;
  }
  // The copy is skipped for an empty view, whose data() may be null.
  if (!path.empty()) {
    std::memcpy(buf_, path.data(), path.size());
  }
  buf_[path.size()] = '\0';
  ok_ = true;
}

// -------------------------------------------------------- file attributes

FileAttrResult GetFileAttr(std::string_view path) {
  FileAttrResult out;
  const SysPath name(path);
  struct stat st {};
  // An empty path and a path that SysPath refuses both keep the default result, kDosFileNotFound.
  if (!name.ok() || path.empty()) {
    return out;
  }
  if (::stat(name.c_str(), &st) != 0) {
    // A missing name gives 2 and a non-directory used as a directory in the path gives 3. Every
    // other failure, not only a permission failure, gives 5.
    out.result = errno == ENOENT    ? kDosFileNotFound
                 : errno == ENOTDIR ? kDosPathNotFound
                                    : kDosAccessDenied;
    return out;
  }
  out.result = kDosOk;
  // The hidden bit comes from the path's last name, so "dir/.x" is hidden while "./x" is not.
  out.attr = AttrOf(st, LastName(path));
  return out;
}

bool MakeDir(std::string_view path) {
  const SysPath name(path);
  // The mode 0777 is narrowed by the process umask, as mkdir always does.
  return name.ok() && ::mkdir(name.c_str(), 0777) == 0;
}

bool DeleteFile(std::string_view path) {
  const SysPath name(path);
  return name.ok() && ::unlink(name.c_str()) == 0;
}

// -------------------------------------------------------- wildcard search

bool MatchesMask(std::string_view name, std::string_view pattern) {
  // The match is greedy with one backtrack point. On a mismatch after a '*', the pattern resumes
  // just behind that star and the star takes one more byte of the name. For "a*c" on "abbc", the
  // star first takes nothing, 'c' fails on 'b', and the star grows until 'c' meets the final 'c'.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starP = std::string_view::npos;  // pattern index behind the last '*'
  std::size_t starN = 0;                       // name index that '*' reached
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAscii(static_cast<unsigned char>(pattern[p])) ==
                                         FoldAscii(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  // Once the name is used up, only '*' may remain in the pattern, so "abc*" matches "abc" but
  // "abc?" does not, since '?' needs one byte.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

DirSearch::DirSearch(std::string_view mask, std::uint8_t attrMask) {
  FindFirst(mask, attrMask);
}

DirSearch::~DirSearch() {
  Close();
}

void DirSearch::Close() {
  // Close may be called any number of times. The descriptor belongs to dir_ and is released by
  // closedir, so here it is only reset.
  if (dir_ != nullptr) {
    closedir(dir_);
  }
  dir_ = nullptr;
  dirFd_ = -1;
}

int DirSearch::FindFirst(std::string_view mask, std::uint8_t attrMask) {
  // Closing first lets a search restarted on the same object release the old directory. A mask
  // without '/' searches ".", and "/x" gives the directory "/". A mask such as "dir/" leaves an
  // empty pattern, which matches no entry name.
  Close();
  name_.Clear();
  attr_ = 0;
  attrMask_ = attrMask;
  const std::size_t slash = mask.rfind('/');
  std::string_view dir = ".";
  if (slash != std::string_view::npos) {
    dir = slash == 0 ? "/" : mask.substr(0, slash);
  }
  const std::string_view pattern = slash == std::string_view::npos ? mask : mask.substr(slash + 1);
  if (pattern.size() > String255::kCapacity) {
    // No entry name is longer than 255 bytes; such a pattern matches nothing.
    return result_ = kDosNoMoreFiles;
  }
  pattern_ = pattern;
  const SysPath name(dir);
  if (!name.ok()) {
    return result_ = kDosPathNotFound;
  }
  dir_ = opendir(name.c_str());
  if (dir_ == nullptr) {
    return result_ = kDosPathNotFound;
  }
  // The descriptor lets fstatat look up each entry relative to the open directory, so no path has
  // to be rebuilt from the directory and the entry name.
  dirFd_ = dirfd(dir_);
  return result_ = Scan();
}

int DirSearch::FindNext() {
  result_ = Scan();
  return result_;
}

int DirSearch::Scan() {
  while (dir_ != nullptr) {
    // errno is cleared because a null return from readdir means either the end or an error; both
    // end the scan here.
    errno = 0;
    const dirent* entry = readdir(dir_);
    if (entry == nullptr) {
      break;
    }
    const std::string_view entryName(entry->d_name);
    if (IsDotName(entryName) || !MatchesMask(entryName, pattern_.view())) {
      continue;
    }
    struct stat st {};
    std::uint8_t attr = kAttrSystem;  // a dangling link, or an entry gone meanwhile
    if (fstatat(dirFd_, entry->d_name, &st, 0) == 0) {
      attr = AttrOf(st, entryName);
    }
    constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory;
    // Only the hidden, system, volume and directory bits have to appear in attrMask_; the
    // read-only and archive bits never filter. With a mask of kAttrArchive, a directory (0x10) is
    // skipped while a read-only file (0x21) is offered.
    if ((attr & kSpecial & ~attrMask_) != 0) {
      continue;
    }
    name_ = entryName;
    attr_ = attr;
    return kDosOk;
  }
  // Reaching the end closes the directory at once, so a FindNext after that returns
  // kDosNoMoreFiles again without touching the system.
  Close();
  name_.Clear();
  attr_ = 0;
  return kDosNoMoreFiles;
}

const String255* DirSearch::First() {
  // First does not search; it reports what the last search left in result_.
  return result_ == kDosOk ? &name_ : nullptr;
}

const String255* DirSearch::Next() {
  // Next advances the search, and its pointer refers to name_, which the following call
  // overwrites.
  return FindNext() == kDosOk ? &name_ : nullptr;
}

// ----------------------------------------------------------------- clock

ClockReading ReadClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  ClockReading out;
  out.year = static_cast<std::int16_t>(local.tm_year + 1900);
  out.month = static_cast<std::int16_t>(local.tm_mon + 1);
  out.day = static_cast<std::int16_t>(local.tm_mday);
  out.dayOfWeek = static_cast<std::int16_t>(local.tm_wday);
  out.hour = static_cast<std::int16_t>(local.tm_hour);
  out.minute = static_cast<std::int16_t>(local.tm_min);
  // A leap second reads as second 59 of its minute.
  out.second = static_cast<std::int16_t>(std::min(local.tm_sec, 59));
  // Nanoseconds divided by 10,000,000 give hundredths; for example, 987,654,321 ns gives 98.
  out.hundredths = static_cast<std::int16_t>(now.tv_nsec / 10'000'000);
  return out;
}

// ---------------------------------------------------------------- numbers

std::int32_t Random(std::int32_t bound) {
  // A bound of 1 or less returns 0 without touching the generator, so the distribution never gets
  // a range that ends below its start.
  if (bound <= 1) {
    return 0;
  }
  // Readers on several threads complete headers, and so draw, at once.
  static std::mutex mutex;
  // The lock is needed even after the one-time construction, because each draw changes the
  // engine's state.
  const std::lock_guard<std::mutex> lock(mutex);
  return std::uniform_int_distribution<std::int32_t>(0, bound - 1)(Generator());
}

// ------------------------------------------------------------------ heap

std::int64_t FreeHeap() {
  std::int64_t free = MemAvailable();
  // When /proc/meminfo yields nothing, free physical pages times the page size are used, and 0
  // when that fails too.
  if (free < 0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    free = pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
  }
  rlimit limit{};
  // Under a finite RLIMIT_DATA, the limit minus the bytes HeapMonitor reports in use caps the
  // result, with a floor of 0. The limit is clamped to 2^62 first so that the cast to int64 stays
  // positive. A 100 MiB limit with 30 MiB in use caps the result at 70 MiB.
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const auto cap = static_cast<std::int64_t>(
        std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(std::int64_t{1} << 62)));
    free = std::min(free, std::max<std::int64_t>(0, cap - HeapMonitor::BytesInUse()));
  }
  return free;
}

// --------------------------------------------------------------- console

void ConsoleWrite(std::string_view text) {
  std::fflush(stdout);  // keeps order with anything written through stdio
  WriteOut(text);
}

void ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  // The line end goes straight to WriteOut, since ConsoleWrite has already flushed stdout.
  WriteOut("\n");
}

void Delay(std::int32_t ms) {
  if (ms <= 0) {
    return;
  }
  // The wait is split into seconds and nanoseconds, so 1500 ms gives 1 s and 500,000,000 ns.
  // nanosleep writes the remaining time back into left, so a wait cut short by a signal resumes
  // for what is left; any other error ends the wait.
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace quib
