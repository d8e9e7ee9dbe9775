/*
 * Lowers the soft file-size limit for the object's lifetime and ignores SIGXFSZ meanwhile,
 * restoring both on destruction.
 */
#include "testing/file_size_limit.h"

#include <csignal>

namespace quib::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &previous_);
  // Keeps the hard limit as it was.
  rlimit limit = previous_;
  limit.rlim_cur = bytes;
  set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace quib::testing
