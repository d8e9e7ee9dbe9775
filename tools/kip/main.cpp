// kip: collects the origin lines of FidoNet packets into a sorted list file.
#include <malloc.h>

#include <csignal>

#include "msgbase/platform/heap_monitor.h"
#include "tools/kip/collector.h"

int main(int argc, char** argv) {
  // A write beyond the file size limit is then an ordinary write error that
  // the run reports and cleans up after, instead of a signal that kills it
  // with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The packet readers' buffers (up to a whole packet each) stay in the
  // allocator when freed and serve the next packet on that thread, instead
  // of going back to the system and being faulted in again.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  quib::HeapMonitor::Start();
  const int code = kip::RunCollector(argc, argv);
  quib::HeapMonitor::Stop();
  return code;
}
