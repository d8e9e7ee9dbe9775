#include "msgbase/platform/run_error.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgbase/version.h"

namespace quib {
namespace {

// Offset of an address from the load address of the image that holds it, so
// that `addr2line -e kip OFFSET` names the place for a position-independent
// executable as well.
std::uintptr_t ImageOffset(const void* address) {
  Dl_info info{};
  const auto raw = reinterpret_cast<std::uintptr_t>(address);
  if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return raw - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return raw;
}

void WriteAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void RunErrorAt(int code, const void* codeAddress) {
  // Of threads that fail at once, the first reports and ends the program;
  // the others wait for it to end.
  static std::atomic_flag reporting;
  if (reporting.test_and_set()) {
    for (;;)
      pause();
  }
  // Formatted into a fixed buffer with no allocation: the heap may be the
  // very thing that failed.
  char report[256];
  // The address is printed relative to the image; on 64-bit Linux the value
  // fits eight digits for any executable smaller than 4 GiB.
  const int n = std::snprintf(
      report, sizeof report, "\nWarning! Please report to %s!!!\nFound bug number %d at %08lX\n",
      kMakersAddress, code, static_cast<unsigned long>(ImageOffset(codeAddress) & 0xFFFFFFFFU));
  if (n > 0) WriteAll(report, std::min(static_cast<std::size_t>(n), sizeof report - 1));
  std::fflush(stdout);
  std::exit(code);
}

void RunError(int code) {
  // The return address points just behind the call; one byte back lies
  // inside the call instruction, which is what addr2line should be given.
  const auto* caller = static_cast<const char*>(__builtin_return_address(0)) - 1;
  RunErrorAt(code, caller);
}

}  // namespace quib
