/*
 * Fills a message base with generated echomail for the read benchmarks. Each corpus packet is
 * written to a scratch file, opened as a packet base through the library, and its messages are
 * copied one at a time into the target base. This repeats until the target holds the requested
 * count, and one record is reused for every copy.
 */
#include "bench/support/generated_base.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/support/corpus.h"
#include "bench/support/scratch_file.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"

namespace kip::bench {

void WriteGeneratedBase(const std::string& identifier, std::int32_t messages,
                        int messagesPerPacket) {
  CorpusOptions options;
  options.messagesPerPacket = messagesPerPacket;
  // No netmail, so every generated message is echomail with an origin line.
  options.netmailPercent = 0;
  options.minBodyLines = 20;
  options.maxBodyLines = 60;
  CorpusGenerator generator(options);
  std::unique_ptr<quib::MsgBase> base = quib::OpenBase(identifier, quib::kDenyWrite);
  if (base == nullptr) {
    std::fprintf(stderr, "cannot create %s\n", identifier.c_str());
    std::exit(1);
  }
  auto record = std::make_unique<quib::MsgRecord>();
  // The inner loop also stops at messages, so the last packet may be copied only in part.
  while (base->count < messages) {
    std::string packet;
    generator.NextPacket(packet, nullptr);
    const ScratchFile file("bench-source", packet);
    // The "p" prefix opens the scratch file as a packet. Because source is declared after file, it
    // is closed before the file is unlinked at the end of each pass.
    std::unique_ptr<quib::MsgBase> source =
        quib::OpenBase("p" + file.path(), quib::kDenyWrite, quib::BaseAccess::kReadOnly);
    if (source == nullptr) {
      std::fprintf(stderr, "cannot read the generated packet %s\n", file.path().c_str());
      std::exit(1);
    }
    for (std::int32_t n = 1; n <= source->count && base->count < messages; ++n) {
      if (source->ReadMsg(record.get(), n) != quib::kStatusOk ||
          base->AppendMsg(record.get()) != quib::kStatusOk) {
        std::fprintf(stderr, "cannot copy message %d into %s\n", n, identifier.c_str());
        std::exit(1);
      }
    }
  }
}

}  // namespace kip::bench
