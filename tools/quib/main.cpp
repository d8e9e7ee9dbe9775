// quib: one tool to inspect, convert, check and edit FidoNet message bases.
#include <csignal>

#include "tools/quib/quib_cli.h"

int main(int argc, char** argv) {
  // A write beyond the file size limit is then an ordinary write error that
  // the command reports, instead of a signal that kills it halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  return quib::cli::RunQuib(argc, argv);
}
