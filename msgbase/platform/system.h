// System services other than streams: the command line, the wildcard search,
// file attributes, directories and deletion, the clock, pseudo-random
// numbers, the free heap, console output and a delay.
//
// Names are byte strings; paths use '/'. Every service reports failure by its
// result and never stops the program.
#ifndef KIP_MSGBASE_PLATFORM_SYSTEM_H_
#define KIP_MSGBASE_PLATFORM_SYSTEM_H_

#include <dirent.h>

#include <cstdint>
#include <string_view>

#include "msgbase/platform/short_string.h"

namespace quib {

// ------------------------------------------------------------ command line

// The number of arguments after the program name. The arguments are taken
// from the process at start-up; SetCommandLine replaces them.
std::int32_t ParamCount();
// Argument i (0 is the program name) as a short string; empty when i is out
// of range. An argument longer than 255 bytes is cut.
String255 ParamStr(std::int32_t i);
// Replaces the arguments that ParamCount and ParamStr report. The strings are
// borrowed and must outlive every later call.
void SetCommandLine(int argc, const char* const* argv);

// ---------------------------------------------------- names for the system

// A path as a NUL-terminated name for the system calls, kept on the stack.
// ok() is false when the path holds a NUL byte or does not fit.
class SysPath final {
 public:
  explicit SysPath(std::string_view path);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const char* c_str() const { return buf_; }

 private:
  bool ok_ = false;
  char buf_[4096] = {};
};

// -------------------------------------------------------- file attributes

// DOS attribute bits as the system services report them.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;  // no write permission bit set
inline constexpr std::uint8_t kAttrHidden = 0x02;    // the name begins with '.'
inline constexpr std::uint8_t kAttrSystem = 0x04;    // neither regular file nor directory
inline constexpr std::uint8_t kAttrVolume = 0x08;    // never set on Linux
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;  // a regular file
inline constexpr std::uint8_t kAttrAny = 0x3F;

// Result codes of the attribute and search services (DOS error numbers).
inline constexpr int kDosOk = 0;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosNoMoreFiles = 18;

struct FileAttrResult {
  int result = kDosFileNotFound;  // kDosOk when attr is valid
  std::uint8_t attr = 0;
};

// The attributes of a name. Symbolic links are followed (stat), here and in
// every other service, so a link counts as what it points to.
FileAttrResult GetFileAttr(std::string_view path);

// Creates one directory; false when that fails (it exists already, the
// parent is missing, ...).
bool MakeDir(std::string_view path);
// Deletes one file (not a directory); false when that fails.
bool DeleteFile(std::string_view path);

// -------------------------------------------------------- wildcard search

// Lists the entries of a directory whose names match a mask, in the order the
// file system returns them. The mask is a directory part (up to the last
// '/'; none means the current directory) and a name pattern where '*' stands
// for any run of bytes and '?' for one byte, ASCII letters matching without
// regard to case. "." and ".." are never offered. A directory that does not
// exist simply yields nothing.
//
// The attribute mask works as in DOS: plain files are always offered;
// directories, hidden entries (a name beginning with '.') and system entries
// (FIFOs, sockets, devices) only when their bit is in the mask.
class DirSearch final {
 public:
  DirSearch() = default;
  // Starts a search at once; First() then gives its first entry.
  explicit DirSearch(std::string_view mask, std::uint8_t attrMask = kAttrAny);
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Find first: starts a new search. Result kDosOk when an entry was found
  // (name(), attr()), kDosPathNotFound when the directory cannot be read,
  // kDosNoMoreFiles when nothing matches.
  int FindFirst(std::string_view mask, std::uint8_t attrMask = kAttrAny);
  // Find next: kDosOk when a further entry was found, else kDosNoMoreFiles.
  int FindNext();
  // Releases the directory; also done by the destructor and at the end.
  void Close();

  // The entry found by the constructor's search, or null when there is none.
  // Pointers stay valid until the next call.
  const String255* First();
  // The next entry, or null at the end.
  const String255* Next();

  [[nodiscard]] int result() const { return result_; }
  [[nodiscard]] const String255& name() const { return name_; }
  [[nodiscard]] std::uint8_t attr() const { return attr_; }

 private:
  int Scan();

  DIR* dir_ = nullptr;
  int dirFd_ = -1;
  std::uint8_t attrMask_ = kAttrAny;
  String255 pattern_;
  String255 name_;
  std::uint8_t attr_ = 0;
  int result_ = kDosNoMoreFiles;
};

// True when name matches pattern ('*', '?', ASCII case folded).
bool MatchesMask(std::string_view name, std::string_view pattern);

// ----------------------------------------------------------------- clock

struct ClockReading {
  std::int16_t year = 0;
  std::int16_t month = 0;      // 1..12
  std::int16_t day = 0;        // 1..31
  std::int16_t dayOfWeek = 0;  // 0 Sunday .. 6 Saturday
  std::int16_t hour = 0;
  std::int16_t minute = 0;
  std::int16_t second = 0;
  std::int16_t hundredths = 0;  // 0..99
};

// The current local date and time.
ClockReading ReadClock();

// ---------------------------------------------------------------- numbers

// A pseudo-random whole number in 0 .. bound - 1; 0 when bound is 1 or less.
// The generator is seeded once from the clock and the process id; calls
// from several threads take turns.
std::int32_t Random(std::int32_t bound);

// ------------------------------------------------------------------ heap

// Bytes the program could still take from the heap: the memory the system
// reports available (MemAvailable), and no more than the data-size limit
// (RLIMIT_DATA) leaves beside the bytes already held through operator new.
std::int64_t FreeHeap();

// --------------------------------------------------------------- console

// Writes text to standard output at once, byte for byte.
void ConsoleWrite(std::string_view text);
// The same followed by a line end.
void ConsoleWriteLine(std::string_view text);

// Waits ms milliseconds (nothing for 0 or less).
void Delay(std::int32_t ms);

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_SYSTEM_H_
