// A structural check of a Squish base, for tools that check or repair bases
// and for tests: the message chain and the free chain are walked from the
// base header, each step checked and loops detected, and the message chain
// is compared with the index.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

struct SquishCheckReport {
  // The first problem found; empty when the base is sound.
  std::string problem;
  // Frame offsets of the message chain from beginFrame and of the free
  // chain from freeFrame, as far as they could be walked.
  std::vector<std::uint32_t> messageChain;
  std::vector<std::uint32_t> freeChain;

  [[nodiscard]] bool sound() const { return problem.empty(); }
};

// Checks the bytes of a data file and an index file. Sound means: a whole
// base header of length 256 and frame header size 28; an index of whole
// records, as many as numMsg; a message chain of message frames linked both
// ways, ending at lastFrame (0 for an empty base), that lists the frames of
// the index in index order; a free chain of free frames linked both ways
// from freeFrame to lastFreeFrame (both 0 when it is empty). Every frame
// header lies wholly inside the data file behind the base header and starts
// with the frame id; a message frame's lengths fit (238 <= msgLength <=
// frameLength, clen <= msgLength - 238, the message inside the file); no
// chain visits a frame twice.
SquishCheckReport CheckSquishBase(std::string_view data, std::string_view index);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_
