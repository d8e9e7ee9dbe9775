// Arbitrary bytes as one stored message file: ReadMsg decodes the 190-byte
// header and parses the text behind it; the record is then written back as
// another message and read again, so that anything a read gives must also
// survive a write.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "msgbase/formats/msgdir/msgdir_base.h"
#include "msgbase/platform/stream.h"

namespace {

// One scratch directory and one open base for the whole run.
struct Harness {
  std::string directory;
  quib::MsgDirBase base;
  quib::MsgRecord record;

  Harness() {
    // In memory where the system has a tmpfs there: each write syncs its
    // message file, which costs nothing there.
    char shmTemplate[] = "/dev/shm/msgdir_fuzz.XXXXXX";
    char dirTemplate[] = "/tmp/msgdir_fuzz.XXXXXX";
    const char* made = ::mkdtemp(shmTemplate);
    if (made == nullptr) {
      made = ::mkdtemp(dirTemplate);
    }
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    directory = made;
    if (base.Open(directory + "/*.msg", quib::kNoShareMode) != quib::kStatusOk) {
      std::abort();
    }
  }
  ~Harness() {
    for (const char* name : {"/1.msg", "/2.msg"}) {
      ::unlink((directory + name).c_str());
    }
    ::rmdir(directory.c_str());
  }
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) {
    return 0;
  }
  Harness& h = TheHarness();
  {
    quib::FileStream file(h.directory + "/1.msg", quib::kCreate);
    file.Write(data, static_cast<std::int32_t>(size));
  }
  if (h.base.ReadMsg(&h.record, 1) != quib::kStatusOk) {
    std::abort();  // the file exists: reading must succeed
  }
  if (h.base.WriteMsg(&h.record, 2) != quib::kStatusOk) {
    std::abort();
  }
  if (h.base.ReadMsg(&h.record, 2) != quib::kStatusOk) {
    std::abort();
  }
  return 0;
}
