// Arbitrary bytes as the text of one message: ReadText takes the kludges and
// control lines into a record, then the after-reading FLAGS conversion and the
// header completion finish it, as every format's ReadMsg does. The record is
// then converted back for writing. Beyond the sanitizers, the target checks
// what a completed header always promises, and that the origin found by the
// parser's walk alone equals the one the full parse took.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"
#include "msgbase/text/text_parser.h"

namespace {

// One base and one record for the whole run, reused like the collector
// reuses them for every message of a packet.
struct Harness {
  quib::MsgBase base;
  quib::MsgRecord record;
  Harness() { base.stream = std::make_unique<quib::MemoryStream>(); }
};

// A broken promise of the library: stop with a crash the fuzzer reports.
void Check(bool promiseKept) {
  if (!promiseKept) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Message texts are bounded by the 32-bit stream positions; keep the run
  // quick with far less.
  if (size > 1 << 20) return 0;
  static Harness* harness = new Harness();  // lives for the whole process
  auto& stream = static_cast<quib::MemoryStream&>(*harness->base.stream);
  quib::MsgRecord& record = harness->record;

  // The whole input is the message text. Its first 20 bytes also serve as
  // the header's date text, so that the date parser sees arbitrary bytes,
  // and its length picks the stored attribute bits, so that the flag
  // conversion meets header bits as well.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  stream.Assign(bytes);
  record.Reset();
  record.attr = static_cast<std::uint32_t>(size) * 2654435761u;
  record.dateText = bytes.substr(0, 20);
  record.origNet = 345;  // a packet header's net and node
  record.origNode = 6;
  harness->base.ReadText(&record, 0, static_cast<std::int32_t>(size));
  // The origin found alone is the one the full parse takes.
  Check(record.origin == quib::FindOriginText(bytes));
  quib::SyncFlags(record, true);
  Check(record.flagsText.empty());
  for (int i = 0; i < quib::kAttrFlagCount; ++i) {
    Check(record.flagSet[i] == quib::TestAttr(record, quib::kFlagMasks[i]));
  }
  quib::CompleteHeader(record);
  // Whatever the text held, a completed header has both zones, both points,
  // a MSGID and an INTL value.
  Check(record.origZone != 0 && record.origZone != quib::kUnsetAddress);
  Check(record.destZone != 0 && record.destZone != quib::kUnsetAddress);
  Check(record.origPoint != quib::kUnsetAddress && record.destPoint != quib::kUnsetAddress);
  Check(!record.msgId.empty() && !record.intl.empty() && !record.dateText.empty());
  quib::SyncFlags(record, false);
  return 0;
}
