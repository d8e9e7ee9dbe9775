#include "bench/support/scratch_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kip::bench {

ScratchFile::ScratchFile(std::string_view stem, std::string_view bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" +
                        std::string(stem) + "-XXXXXX.pkt";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    std::perror("mkstemps");
    std::exit(1);
  }
  path_ = name.data();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

ScratchFile::~ScratchFile() {
  ::unlink(path_.c_str());
}

}  // namespace kip::bench
