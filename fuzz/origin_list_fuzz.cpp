// Arbitrary bytes as an origin list file: loading must not misbehave, every
// entry must be a clean line, and storing then loading again must give the
// same set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "msgbase/platform/stream.h"
#include "tools/common/origin_list.h"
#include "tools/common/origin_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  quib::MemoryStream in;
  in.Write(data, static_cast<std::int32_t>(size));
  in.Seek(0);
  kip::OriginSet set;
  kip::ReadOriginLines(in, set);

  for (const std::string_view entry : set.Sorted()) {
    if (entry.empty() || entry.size() > kip::OriginSet::kMaxLength) std::abort();
    if (entry.find_first_of("\r\n") != std::string_view::npos) std::abort();
    const bool blankEnd = entry.front() == ' ' || entry.front() == '\t' || entry.back() == ' ' ||
                          entry.back() == '\t';
    if (blankEnd && entry != " ") std::abort();
  }

  quib::MemoryStream stored;
  kip::WriteOriginLines(set, stored);
  stored.Seek(0);
  kip::OriginSet again;
  kip::ReadOriginLines(stored, again);
  if (again.Sorted() != set.Sorted()) std::abort();
  return 0;
}
