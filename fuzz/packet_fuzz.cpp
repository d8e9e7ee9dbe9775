// Fuzz target: arbitrary bytes as a packet file. The file is opened through
// OpenBase, described and checked (every problem with a location and a
// text, the password never handed out), every message is read, both whole
// and for its origin alone (which must give the same origin), then one
// message is written and one deleted, and the base is disposed of (which
// rewrites the file).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "msgbase/base_report.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/packet_fuzz-" +
           std::to_string(getpid()) + ".pkt";
  }();
  return path;
}

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  quib::FileStream out(path, quib::kCreate);
  if (!out.ok()) return false;
  out.Write(data, static_cast<std::int32_t>(size));
  out.Flush();
  return out.ok();
}

// Reads every message whole and for its origin alone; a different origin
// is a crash the fuzzer reports.
void ReadAll(quib::MsgBase& base, quib::MsgRecord& record) {
  quib::MsgRecord scratch;
  quib::String255 origin;
  for (std::int32_t n = 1; n <= base.count; ++n) {
    const std::uint8_t whole = base.ReadMsg(&record, n);
    const std::uint8_t alone = base.ReadOrigin(&scratch, n, origin);
    if (whole != alone || (whole == quib::kStatusOk && !(record.origin == origin))) {
      __builtin_trap();
    }
  }
}

// Describe and Check keep their contracts on any bytes.
void Report(quib::MsgBase& base) {
  quib::BaseFacts facts;
  base.Describe(facts);
  for (const quib::BaseFact& fact : facts) {
    if (fact.kind == quib::FactKind::kSecret && !fact.value.empty() && fact.value != "set") {
      __builtin_trap();
    }
  }
  quib::BaseProblems problems;
  if (!base.Check(problems)) __builtin_trap();
  for (const quib::BaseProblem& problem : problems) {
    if (problem.location.empty() || problem.text.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1U << 20)) return -1;
  const std::string& path = ScratchPath();
  if (!WriteInput(path, data, size)) return 0;
  {
    std::unique_ptr<quib::MsgBase> base = quib::OpenBase("p" + path, quib::kDenyWrite);
    if (base != nullptr) {
      Report(*base);
      quib::MsgRecord record;
      ReadAll(*base, record);
      // Write back what was read last (or an empty record) as a new message,
      // and remove the first one.
      record.area = "FUZZ.AREA";
      record.origin = "Fuzz ";
      base->WriteMsg(&record, 0);
      base->DeleteMsg(1);
      ReadAll(*base, record);
    }
  }
  std::remove(path.c_str());
  return 0;
}
