// kip: collects the origin lines of FidoNet packets into a sorted list file.
#include <csignal>

#include "msgbase/platform/heap_monitor.h"
#include "tools/kip/collector.h"

int main(int argc, char** argv) {
  // A write beyond the file size limit is then an ordinary write error that
  // the run reports and cleans up after, instead of a signal that kills it
  // with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  quib::HeapMonitor::Start();
  const int code = kip::RunCollector(argc, argv);
  quib::HeapMonitor::Stop();
  return code;
}
