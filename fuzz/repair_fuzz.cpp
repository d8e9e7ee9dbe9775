// Fuzz target: arbitrary bytes as the files of a JAM or a Squish base,
// repaired. The input's first byte chooses the format (even: JAM, odd:
// Squish); then come little-endian 32-bit lengths and the files: for JAM
// L1, L2, L1 bytes of the header file, L2 bytes of the index file and the
// rest as the text file; for Squish L1, L1 bytes of the data file and the
// rest as the index file (a length past the end gives all the rest). A
// repair that succeeds must keep every message that read before it (but
// as many as it names as dropped) and leave a base whose check finds
// nothing and that packs. A crash, a hang or any of these broken is what
// the fuzzer reports.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/base_pack.h"
#include "msgbase/base_report.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"

namespace {

const std::string& Stem() {
  static const std::string stem = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/repair_fuzz-" +
           std::to_string(getpid());
  }();
  return stem;
}

bool WriteWhole(const std::string& path, std::string_view bytes) {
  quib::FileStream out(path, quib::kCreate);
  if (!out.ok()) return false;
  out.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  out.Flush();
  return out.ok();
}

// Takes a length and that many bytes (or all that is left) off the front.
std::string_view TakeFile(std::string_view& rest, bool& ok) {
  if (rest.size() < 4) {
    ok = false;
    return {};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
  const std::uint32_t length =
      p[0] | (p[1] << 8U) | (p[2] << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
  rest.remove_prefix(4);
  const std::size_t split = std::min<std::size_t>(length, rest.size());
  const std::string_view file = rest.substr(0, split);
  rest.remove_prefix(split);
  return file;
}

// The text, subject and sender of every message that reads.
std::vector<std::string> Readable(const std::string& identifier) {
  std::vector<std::string> read;
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(identifier, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
  if (base == nullptr) return read;
  quib::MsgRecord r;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    if (base->ReadMsg(&r, n) != quib::kStatusOk) continue;
    std::string image(r.fromName.view());
    image += '\n';
    image += r.subject.view();
    image += '\n';
    image += r.text->view();
    read.push_back(std::move(image));
  }
  std::sort(read.begin(), read.end());
  read.erase(std::unique(read.begin(), read.end()), read.end());
  return read;
}

bool Sound(const std::string& identifier) {
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(identifier, quib::kDenyWrite, quib::BaseAccess::kReadOnly);
  quib::BaseProblems problems(1);
  return base != nullptr && base->Check(problems) && problems.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1U << 20)) return -1;
  const bool jam = (data[0] & 1U) == 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool ok = true;
  const std::string& stem = Stem();
  if (jam) {
    const std::string_view jhr = TakeFile(rest, ok);
    const std::string_view jdx = TakeFile(rest, ok);
    if (!ok || !WriteWhole(stem + ".jhr", jhr) || !WriteWhole(stem + ".jdx", jdx) ||
        !WriteWhole(stem + ".jdt", rest)) {
      return 0;
    }
  } else {
    const std::string_view sqd = TakeFile(rest, ok);
    if (!ok || !WriteWhole(stem + ".sqd", sqd) || !WriteWhole(stem + ".sqi", rest)) return 0;
  }
  const std::string identifier = (jam ? "J" : "S") + stem;
  const std::vector<std::string> before = Readable(identifier);
  const quib::PackResult repaired = quib::RepairBase(identifier);
  if (repaired.outcome == quib::PackOutcome::kDone) {
    if (!Sound(identifier)) __builtin_trap();
    const std::vector<std::string> after = Readable(identifier);
    // Every message that read is still there but the ones named (a repair
    // may add messages that only the walk over the file found).
    std::vector<std::string> lost;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(lost));
    if (lost.size() > repaired.dropped.size()) __builtin_trap();
    if (quib::PackBase(identifier, false).outcome != quib::PackOutcome::kDone) __builtin_trap();
  }
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr", ".sqd", ".sqi"}) {
    unlink((stem + ext).c_str());
  }
  return 0;
}
