// A file or directory in the temporary directory that lives as long as its
// object: the benchmarks read generated packets and bases through the
// library's real file streams.
#ifndef KIP_BENCH_SUPPORT_SCRATCH_FILE_H_
#define KIP_BENCH_SUPPORT_SCRATCH_FILE_H_

#include <string>
#include <string_view>

namespace kip::bench {

class ScratchFile {
 public:
  // Writes bytes to a new file named after stem; a failure ends the program,
  // as a benchmark without its input measures nothing.
  ScratchFile(std::string_view stem, std::string_view bytes);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A new directory named after stem, removed with all it holds when the
// object goes; a failure to make it ends the program.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view stem);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kip::bench

#endif  // KIP_BENCH_SUPPORT_SCRATCH_FILE_H_
