// The cost of turning one stored echomail text into a finished record: the
// work every format's ReadMsg does after reading its own header, and the
// collector's inner loop. Reports bytes/s of message text and messages/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"
#include "msgbase/text/flags.h"
#include "msgbase/text/header_completion.h"

namespace {

// About 2 KB of echomail as a tosser stores it: kludges, a body of quoted and
// plain lines, tear line, origin line, three SEEN-BY lines and a PATH line,
// every line ended by CR, the text ended by one NUL.
std::string TypicalEchomail() {
  std::string text;
  text += "\x01MSGID: 2:5020/1042.7 6f3a91c2\r";
  text += "\x01REPLY: 2:5020/400 5e21b7d0\r";
  text += "\x01PID: GoldED+/LNX 1.1.5-b20240306\r";
  text += "\x01TID: hpt/lnx 1.9.0-cur 2024-01-14\r";
  text +=
      "\x01"
      "CHRS: CP866 2\r";
  text += "\x01TZUTC: 0300\r";
  text += "Hello, All!\r\r";
  const char* const kLines[] = {
      " AB> Does anybody still run a point system under OS/2 with Squish bases?\r",
      " AB> Mine has been up since the last century and I would like to move it.\r",
      "Yes, I do. The bases convert to JAM without trouble if the tosser is told\r",
      "to keep the MSGID kludges; the SEEN-BY lines come across as they were.\r",
      "The only thing I had to redo was the area list and the routing of netmail\r",
      "through the boss node, which used to be done by a batch file at night.\r",
  };
  while (text.size() < 1500) {
    for (const char* line : kLines)
      text += line;
    text += "\r";
  }
  text += "With best regards, Pavel.\r\r";
  text += "--- GoldED+/LNX 1.1.5-b20240306\r";
  text += " * Origin: The Old Point Station, Moscow (2:5020/1042.7)\r";
  text += "SEEN-BY: 50/109 221/0 230/150 240/1120 292/854 301/1 335/364 341/66 423/81\r";
  text += "SEEN-BY: 450/1024 463/68 467/888 469/122 4500/1 5000/111 5001/100 5005/49\r";
  text += "SEEN-BY: 5019/40 5020/101 400 545 715 848 1042 4441 5030/115 5053/51\r";
  text += "\x01PATH: 5020/1042 4441 545 400\r";
  text.push_back('\0');
  return text;
}

void BM_ReadCompleteMessageText(benchmark::State& state) {
  const std::string text = TypicalEchomail();
  quib::MsgBase base;
  auto stream = std::make_unique<quib::MemoryStream>();
  stream->Assign(text);
  base.stream = std::move(stream);
  quib::MsgRecord record;
  const auto size = static_cast<std::int32_t>(text.size());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    record.Reset();
    record.origNet = 5020;
    record.origNode = 1042;
    record.dateText = "17 Dec 26  21:58:54";
    base.ReadText(&record, 0, size);
    quib::SyncFlags(record, true);
    quib::CompleteHeader(record);
    benchmark::DoNotOptimize(record.origin.data());
  }
  if (record.origin.view() != "The Old Point Station, Moscow ") {
    state.SkipWithError("the origin was not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(std::to_string(size) + " bytes per message");
}
BENCHMARK(BM_ReadCompleteMessageText);

// The header completion alone, for a record as ReadText leaves it.
void BM_CompleteHeader(benchmark::State& state) {
  quib::MsgRecord record;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    record.ClearHeader();
    record.origNet = 5020;
    record.origNode = 1042;
    record.msgId = "2:5020/1042.7 6f3a91c2";
    record.origin = "The Old Point Station, Moscow (2:5020/1042.7)";
    record.dateText = "17 Dec 26  21:58:54";
    quib::SyncFlags(record, true);
    quib::CompleteHeader(record);
    benchmark::DoNotOptimize(record.intl.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CompleteHeader);

// The header completion of a netmail message as a stored-message base
// leaves it: INTL, FMPT and TOPT read, a FLAGS value with switch words and
// an unknown one, and a packed date to write the date text from.
void BM_CompleteNetmailHeader(benchmark::State& state) {
  quib::MsgRecord record;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    record.ClearHeader();
    record.origNet = 5020;
    record.origNode = 1042;
    record.destNet = 5030;
    record.destNode = 115;
    record.origPoint = 7;
    record.destPoint = 2;
    record.attr = 0x0101;
    record.intl = "2:5030/115 2:5020/1042";
    record.msgId = "2:5020/1042.7 6f3a91c2";
    record.flagsText = "DIR IMM XYZ";
    record.dateWritten = 0x5B917C5A;
    quib::SyncFlags(record, true);
    quib::CompleteHeader(record);
    benchmark::DoNotOptimize(record.dateText.data());
  }
  if (record.otherFlags.view() != "XYZ") state.SkipWithError("the FLAGS value was not read");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CompleteNetmailHeader);

}  // namespace

int main(int argc, char** argv) {
#ifdef NDEBUG
  benchmark::AddCustomContext("kip build", "optimised (NDEBUG)");
#else
  benchmark::AddCustomContext("kip build", "debug (assertions on)");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
