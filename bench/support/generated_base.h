// A JAM or Squish base filled with generated echomail for the read
// benchmarks: the messages of corpus.h's packets (20 to 60 body lines, no
// netmail), copied through the library as a tosser would.
#ifndef KIP_BENCH_SUPPORT_GENERATED_BASE_H_
#define KIP_BENCH_SUPPORT_GENERATED_BASE_H_

#include <cstdint>
#include <string>

namespace kip::bench {

// Creates the base named by identifier (a library base identifier such as
// "!/tmp/x/echo") and appends messages generated messages to it, read from
// packets of messagesPerPacket each. A failure ends the program, as a
// benchmark without its input measures nothing.
void WriteGeneratedBase(const std::string& identifier, std::int32_t messages,
                        int messagesPerPacket);

}  // namespace kip::bench

#endif  // KIP_BENCH_SUPPORT_GENERATED_BASE_H_
