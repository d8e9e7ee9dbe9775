// A structural check of a Squish base, for tools that check or repair bases
// and for tests: the message chain and the free chain are walked from the
// base header, each step checked and loops detected, and the message chain
// is compared with the index. The files are read through SquishFileView, a
// few bytes at a time: nothing holds a whole file.
#ifndef KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_
#define KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib {

// One file of a base as the check reads it: its size, and a reader that
// fills out with the bytes from offset on (false when they are not all
// there or cannot be read). The reader is only asked for bytes inside size.
struct SquishFileView {
  std::uint64_t size = 0;
  std::function<bool(std::uint64_t offset, std::span<std::byte> out)> read;

  // A view of bytes held in memory (borrowed; they must outlive the view).
  static SquishFileView Of(std::string_view bytes);
};

// Which file a finding is in.
enum class SquishFile : std::uint8_t { kData, kIndex };

// One problem: where it is (a phrase of base_report.h: "data file", "base
// header", "frame at offset X", "index entry N") and what is wrong, lower
// case without a full stop.
struct SquishFinding {
  SquishFile file = SquishFile::kData;
  // The byte offset in the data file (0 for the base header), or the index
  // entry's number: the key the findings are ordered by.
  std::uint64_t at = 0;
  std::string location;
  std::string text;
};

struct SquishCheckReport {
  // Every finding, in file order: the data file's (the base header first,
  // then by offset), then the index file's by entry. With a finding limit,
  // the first ones the check made, in file order, and unlisted counts the
  // others.
  std::vector<SquishFinding> findings;
  std::size_t unlisted = 0;
  // The first finding as "location: text"; empty when the base is sound.
  std::string problem;
  // Frame offsets of the message chain from beginFrame and of the free
  // chain from freeFrame, as far as they could be walked.
  std::vector<std::uint32_t> messageChain;
  std::vector<std::uint32_t> freeChain;

  [[nodiscard]] bool sound() const { return findings.empty() && unlisted == 0; }
};

// Checks a data file and an index file. Sound means: a whole base header of
// length 256 and frame header size 28; an index of whole records, numMsg
// of them counted and any behind those spares (frame offset 0, umsgid and
// hash 0xFFFFFFFF, as other Squish software leaves them); a message chain of message frames linked
// both ways, ending at lastFrame (0 for an empty base), that lists the frames of the index in index
// order; a free chain of free frames linked both ways from freeFrame to lastFreeFrame (both 0 when
// it is empty). Every frame header lies wholly inside the data file behind the base header and
// starts with the frame id; a message frame's lengths fit (238 <= msgLength <= frameLength, clen <=
// msgLength - 238, the message inside the file); no chain visits a frame twice.
//
// Findings, each once:
//   data file     shorter than the base header (then nothing else is read);
//                 bytes behind the end of the frame of either chain that
//                 ends last (only when both chains were walked whole): a
//                 frame that no chain holds, or garbage
//   base header   lengths other than 256 and 28; numMsg above the
//                 number of index records; a chain that does not end at the
//                 frame the header names; the first link of a chain that is
//                 broken
//   frame at X    a link to where no frame is (past the end of the file,
//                 into the base header, no frame id) or back to a frame the
//                 chain passed (a loop): the walk of that chain stops there;
//                 a frame of the other type in a chain (stops too); a
//                 previous link that does not point back; message lengths
//                 that do not fit; a message frame that no index record
//                 names (only when the message chain was walked whole)
//   index entry N a free frame; a frame not in the message chain (only when
//                 the message chain was walked whole); a frame at another
//                 place of the message chain; a record that the end of the
//                 index file cuts short; a record behind the numMsg
//                 counted ones that is not a spare
//
// findingLimit bounds the findings kept (the rest are counted), so that a
// caller who only asks whether the base is sound holds a few findings, not
// one for each frame of a base damaged everywhere.
SquishCheckReport CheckSquishBase(const SquishFileView& data, const SquishFileView& index,
                                  std::size_t findingLimit = SIZE_MAX);
// The same over both files' bytes in memory.
SquishCheckReport CheckSquishBase(std::string_view data, std::string_view index,
                                  std::size_t findingLimit = SIZE_MAX);

// The frames of the free chain from freeFrame, as far as the walk of the
// check goes; none when the base header cannot be read.
std::vector<std::uint32_t> SquishFreeChain(const SquishFileView& data);

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_SQUISH_SQUISH_CHECK_H_
