// kip: collects the origin lines of FidoNet packets into a sorted list file.
#include "app/collector.h"
#include "msgbase/heap_monitor.h"

int main(int argc, char** argv) {
  quib::HeapMonitor::Start();
  const int code = kip::RunCollector(argc, argv);
  quib::HeapMonitor::Stop();
  return code;
}
