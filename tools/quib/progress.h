// A progress bar on standard error for long runs: shown only when standard
// error is a terminal, only once a run has taken longer than a moment, and
// redrawn a few times a second at most.
#ifndef KIP_TOOLS_QUIB_PROGRESS_H_
#define KIP_TOOLS_QUIB_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace quib::cli {

class ProgressBar {
 public:
  // What the bar counts ("copying"), and the total; enabled false (quiet)
  // never draws.
  ProgressBar(std::string what, std::int64_t total, bool enabled);
  // Clears the bar when it was drawn.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // done of total are finished.
  void Update(std::int64_t done);
  // Removes the bar from the terminal when it was drawn; a later Update
  // may draw it again.
  void Clear();

 private:
  void Draw(std::int64_t done);

  std::string what_;
  std::int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_PROGRESS_H_
