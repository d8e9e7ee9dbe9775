#include "msgbase/platform/text_io.h"

#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/platform/strings.h"

namespace quib {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Forward windows grow from this size up to kMaxWindow while no terminator
// is found, so that a short line costs a short copy.
constexpr std::int32_t kFirstWindow = 128;
constexpr std::int32_t kMaxWindow = 4096;

// The reader's answer to the end of the stream: the status is cleared and
// the position moved to the end.
void AtEndOfStream(Stream& stream) {
  stream.Reset();
  stream.Seek(stream.GetSize());
}

// Lends the bytes [from, from + count) of a stream: straight from the memory
// of a MemoryStream, otherwise read into scratch (at least count bytes).
// The caller keeps the range inside the stream. An empty view with the
// status set means the read failed.
class ByteSource {
 public:
  explicit ByteSource(Stream& stream)
      : stream_(stream), memory_(dynamic_cast<MemoryStream*>(&stream)) {}

  std::string_view Fetch(std::int32_t from, std::int32_t count, char* scratch) {
    if (memory_ != nullptr) {
      // Clamped to the stream's bytes: substr would throw.
      const std::string_view all = memory_->view();
      const std::size_t start = std::min(static_cast<std::size_t>(from), all.size());
      return {all.data() + start, std::min(static_cast<std::size_t>(count), all.size() - start)};
    }
    stream_.Seek(from);
    stream_.Read(scratch, count);
    if (!stream_.ok()) {
      return {};
    }
    return {scratch, static_cast<std::size_t>(count)};
  }

 private:
  Stream& stream_;
  MemoryStream* memory_;  // the same stream when it is in memory, else null
};

// Index of the first CR or LF (or NUL or CR for a C string) in bytes, or npos.
std::size_t FindTerminator(std::string_view bytes, bool cString) {
  const char other = cString ? '\0' : kLf;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == kCr || c == other) {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when b completes the line break that a started: CR LF or LF CR.
bool IsBreakPair(char a, char b) {
  return (a == kCr && b == kLf) || (a == kLf && b == kCr);
}

// Reads up to a terminator into text; a line break may be a pair of bytes.
void ReadTerminated(Stream& stream, String255& text, bool cString) {
  text.Clear();
  if (!stream.ok()) {
    AtEndOfStream(stream);
    return;
  }
  const std::int32_t size = stream.GetSize();
  std::int32_t pos = stream.GetPos();
  ByteSource source(stream);
  std::array<char, kMaxWindow> scratch;
  std::int32_t want = kFirstWindow;
  while (pos < size) {
    const std::int32_t count = std::min(want, size - pos);
    const std::string_view window = source.Fetch(pos, count, scratch.data());
    if (window.empty()) {
      break;  // the read failed
    }
    const std::size_t k = FindTerminator(window, cString);
    if (k == std::string_view::npos) {
      text.Append(window);
      pos += count;
      want = std::min(want * 2, kMaxWindow);
      continue;
    }
    text.Append(window.substr(0, k));
    const char terminator = window[k];
    std::int32_t next = pos + static_cast<std::int32_t>(k) + 1;
    if (!cString && next < size) {
      char following = 0;
      if (k + 1 < window.size()) {
        following = window[k + 1];
      } else {
        char scratchByte = 0;
        const std::string_view one = source.Fetch(next, 1, &scratchByte);
        if (one.empty()) {
          break;
        }
        following = one[0];
      }
      if (IsBreakPair(terminator, following)) {
        ++next;
      }
    }
    stream.Seek(next);
    return;
  }
  AtEndOfStream(stream);
}

// Search of pattern in bytes; the offset of the first match lying wholly
// inside bytes, or npos. upper is UpperStr of the pattern for the
// case-insensitive search.
class PatternSearch {
 public:
  PatternSearch(std::string_view pattern, bool exact) : pattern_(pattern), exact_(exact) {
    if (!exact_) {
      upper_.resize(pattern.size());
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        upper_[i] = UpCase866(pattern[i]);
      }
      for (std::size_t b = 0; b < upTable_.size(); ++b) {
        upTable_[b] = UpCase866(static_cast<char>(b));
      }
    }
  }

  [[nodiscard]] std::size_t In(std::string_view bytes) const {
    const std::size_t n = pattern_.size();
    if (bytes.size() < n) {
      return std::string_view::npos;
    }
    if (exact_) {
      const void* hit = memmem(bytes.data(), bytes.size(), pattern_.data(), n);
      return hit == nullptr
                 ? std::string_view::npos
                 : static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    }
    const char first = upper_[0];
    const std::size_t last = bytes.size() - n;
    for (std::size_t i = 0; i <= last; ++i) {
      if (Up(bytes[i]) != first) {
        continue;
      }
      std::size_t k = 1;
      while (k < n && Up(bytes[i + k]) == upper_[k]) {
        ++k;
      }
      if (k == n) {
        return i;
      }
    }
    return std::string_view::npos;
  }

 private:
  [[nodiscard]] char Up(char c) const { return upTable_[static_cast<unsigned char>(c)]; }

  std::string_view pattern_;
  bool exact_;
  std::string upper_;
  std::array<char, 256> upTable_{};
};

}  // namespace

void ReadLine(Stream* stream, String255& line) {
  if (stream != nullptr) {
    ReadTerminated(*stream, line, false);
  }
}

void ReadCString(Stream* stream, String255& text) {
  if (stream != nullptr) {
    ReadTerminated(*stream, text, true);
  }
}

void WriteLine(Stream* stream, std::string_view text, std::string_view terminator) {
  if (stream == nullptr) {
    return;
  }
  // One write for the usual short line.
  std::array<char, 2 * String255::kCapacity> joined;
  if (text.size() + terminator.size() <= joined.size()) {
    std::memcpy(joined.data(), text.data(), text.size());
    std::memcpy(joined.data() + text.size(), terminator.data(), terminator.size());
    stream->Write(joined.data(), static_cast<std::int32_t>(text.size() + terminator.size()));
    return;
  }
  stream->Write(text.data(), static_cast<std::int32_t>(text.size()));
  stream->Write(terminator.data(), static_cast<std::int32_t>(terminator.size()));
}

void ReadLineBackward(Stream* stream, String255& line) {
  line.Clear();
  if (stream == nullptr || !stream->ok()) {
    return;
  }
  const std::int32_t pos = stream->GetPos();
  const std::int32_t size = stream->GetSize();
  if (pos == 0) {
    return;
  }
  if (pos > size) {
    AtEndOfStream(*stream);  // the byte before the position cannot be read
    return;
  }
  ByteSource source(*stream);
  std::array<char, kMaxWindow> scratch;
  // Find the last line break before pos, window by window from the back.
  std::int32_t breakAt = -1;
  std::int32_t windowEnd = pos;
  while (windowEnd > 0 && breakAt < 0) {
    const std::int32_t start = std::max(0, windowEnd - kMaxWindow);
    const std::string_view window = source.Fetch(start, windowEnd - start, scratch.data());
    if (window.empty()) {
      AtEndOfStream(*stream);
      return;
    }
    const std::size_t k = window.find_last_of("\r\n");
    if (k != std::string_view::npos) {
      breakAt = start + static_cast<std::int32_t>(k);
    }
    windowEnd = start;
  }
  // The line is what lies between the break and pos; its first 255 bytes
  // are kept.
  const std::int32_t lineStart = breakAt + 1;
  const std::int32_t keep =
      std::min(pos - lineStart, static_cast<std::int32_t>(String255::kCapacity));
  if (keep > 0) {
    const std::string_view text = source.Fetch(lineStart, keep, scratch.data());
    if (text.empty()) {
      AtEndOfStream(*stream);
      return;
    }
    line = text;
  }
  std::int32_t newPos = 0;
  if (breakAt == 0) {
    newPos = 1;  // a single break at the very start: the line begins at 1
  } else if (breakAt > 0) {
    const std::string_view before = source.Fetch(breakAt - 1, 2, scratch.data());
    if (before.empty()) {
      AtEndOfStream(*stream);
      return;
    }
    newPos = IsBreakPair(before[1], before[0]) ? breakAt - 1 : breakAt;
  }
  stream->Seek(newPos);
}

std::int32_t FindPattern(Stream* stream, std::string_view pattern, bool exact) {
  if (stream == nullptr || pattern.empty() || !stream->ok()) {
    return -1;
  }
  const std::int32_t size = stream->GetSize();
  std::int32_t at = std::max(stream->GetPos(), 0);
  if (at >= size || pattern.size() > static_cast<std::size_t>(size - at)) {
    return -1;
  }
  const auto length = static_cast<std::int32_t>(pattern.size());
  const PatternSearch search(pattern, exact);
  if (auto* memory = dynamic_cast<MemoryStream*>(stream)) {
    const std::string_view all = memory->view();
    const std::size_t k = search.In(all.substr(std::min(static_cast<std::size_t>(at), all.size())));
    if (k == std::string_view::npos) {
      return -1;
    }
    const std::int32_t found = at + static_cast<std::int32_t>(k);
    stream->Seek(found + length);
    return found;
  }
  // One buffer for the whole search; successive chunks overlap by
  // length - 1 bytes so that a match across their boundary is found.
  std::vector<char> buffer(static_cast<std::size_t>(kFindChunk) + pattern.size());
  ByteSource source(*stream);
  while (true) {
    const std::int32_t count = static_cast<std::int32_t>(
        std::min<std::int64_t>(kFindChunk + std::int64_t{length}, size - at));
    const std::string_view chunk = source.Fetch(at, count, buffer.data());
    if (chunk.empty()) {
      return -1;  // the read failed; the status tells why
    }
    const std::size_t k = search.In(chunk);
    if (k != std::string_view::npos) {
      const std::int32_t found = at + static_cast<std::int32_t>(k);
      stream->Seek(found + length);
      return found;
    }
    if (at + count >= size) {
      return -1;
    }
    at += count - (length - 1);
  }
}

}  // namespace quib
