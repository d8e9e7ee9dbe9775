// A limit on the size of the files this process writes (RLIMIT_FSIZE),
// held while the object lives: a write that reaches past the limit fails
// with EFBIG (SIGXFSZ is ignored meanwhile), whether it grows the file or
// rewrites bytes already there. Tests run as root, so permission bits make
// no file unwritable; this does, from a chosen offset on.
#ifndef KIP_TESTING_FILE_SIZE_LIMIT_H_
#define KIP_TESTING_FILE_SIZE_LIMIT_H_

#include <sys/resource.h>

namespace quib::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  // Restores the limit and the signal's handling from before.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  [[nodiscard]] bool set() const { return set_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
  bool set_ = false;
};

}  // namespace quib::testing

#endif  // KIP_TESTING_FILE_SIZE_LIMIT_H_
