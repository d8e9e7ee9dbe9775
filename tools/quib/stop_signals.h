// Ctrl-C and kill during a long run: while a StopSignals is alive, SIGINT
// and SIGTERM only record that they came, and the run stops where it asks
// (Received) between two units of its work, leaving what it wrote whole. A
// second such signal ends the program at once, as it would without this.
#ifndef KIP_TOOLS_QUIB_STOP_SIGNALS_H_
#define KIP_TOOLS_QUIB_STOP_SIGNALS_H_

#include <signal.h>

namespace quib::cli {

class StopSignals final {
 public:
  // Installs the recording handlers (system calls in progress are resumed,
  // not broken off) and forgets any signal recorded before.
  StopSignals();
  // Puts the handlers back that were there before.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The number of the first of the signals that came since construction,
  // or 0 when none did.
  [[nodiscard]] static int Received();
  // The exit status of a program ended by signal: 128 plus its number (130
  // for SIGINT, 143 for SIGTERM).
  [[nodiscard]] static int ExitCode(int signal) { return 128 + signal; }
  // "SIGINT", "SIGTERM", or "a signal" for another.
  [[nodiscard]] static const char* Name(int signal);

 private:
  struct sigaction previousInt_ = {};
  struct sigaction previousTerm_ = {};
};

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_STOP_SIGNALS_H_
