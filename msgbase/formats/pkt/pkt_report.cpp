// PktBase::Describe and PktBase::Check (base_report.h).
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "msgbase/base_report.h"
#include "msgbase/formats/pkt/pkt_base.h"

namespace quib {
namespace {

constexpr std::int32_t kHeaderSize = static_cast<std::int32_t>(PktHeader::kSize);
constexpr std::int32_t kHeaderBlockSize = static_cast<std::int32_t>(PktHeaderBlock::kSize);
constexpr std::int32_t kNameCount = 3;

std::string DateText(const PktHeader& h) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04u-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned>(h.year), static_cast<unsigned>(h.month) + 1U,
                static_cast<unsigned>(h.day), static_cast<unsigned>(h.hour),
                static_cast<unsigned>(h.minute), static_cast<unsigned>(h.second));
  return text.data();
}

std::string Revision(const PktHeader& h) {
  return std::to_string(h.majorRevision) + "." + std::to_string(h.minorRevision);
}

std::uint16_t WordAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1]))
                                        << 8U);
}

// Reports what follows the last message's text NUL at file offset nul: the
// two bytes of the end mark and nothing behind them.
void CheckEndMark(std::string_view tail, std::int64_t nul, BaseProblems& problems) {
  const std::int64_t markAt = nul + 1;
  const std::string_view mark = tail.substr(0, 2);
  if (mark.find_first_not_of('\0') != std::string_view::npos || mark.empty()) {
    AddProblem(problems, OffsetLocation(markAt), "missing end mark");
  } else if (mark.size() == 1) {
    AddProblem(problems, OffsetLocation(markAt), "end mark cut short (1 of 2 bytes)");
  } else if (tail.size() > 2) {
    AddProblem(problems, OffsetLocation(markAt + 2),
               std::to_string(tail.size() - 2) + " bytes behind the end mark");
  }
}

}  // namespace

void PktBase::Describe(BaseFacts& facts) {
  AddFact(facts, "format", "packet");
  if (name != nullptr) {
    AddFileFact(facts, *name);
  }
  AddFact(facts, "messages", count);
  AddFact(facts, "live", count);
  AddFact(facts, "deleted", 0);
  const PktHeader& h = headerBlock.header;
  AddFact(facts, "origin", GetOrigAddr().view());
  AddFact(facts, "destination", GetDestAddr().view());
  AddFact(facts, "date", DateText(h));
  AddFact(facts, "product code",
          HexWord(static_cast<std::uint16_t>(h.productCodeHigh << 8U | h.productCodeLow)));
  AddFact(facts, "revision", Revision(h));
  AddFact(facts, "capability", HexWord(h.capability));
  AddSecretFact(facts, "password", GetPassword().view());
}

bool PktBase::Check(BaseProblems& problems) {
  if (stream == nullptr) {
    return true;
  }
  const std::int32_t size = stream->GetSize();
  if (size < kHeaderSize) {
    AddProblem(problems, OffsetLocation(0),
               "packet header cut short (" + std::to_string(size) + " of 58 bytes)");
    return true;
  }
  if (count == 0) {
    // The word behind the header is the end mark, or the type word of a
    // message that the file ends behind.
    std::string tail(static_cast<std::size_t>(size - kHeaderSize), '\0');
    stream->Seek(kHeaderSize);
    stream->Read(tail.data(), static_cast<std::int32_t>(tail.size()));
    stream->Reset();
    if (size == kHeaderBlockSize && WordAt(tail, 0) == kPktType) {
      AddProblem(problems, MessageLocation(1, kHeaderSize),
                 "truncated message: the file ends inside its header");
    } else {
      CheckEndMark(tail, kHeaderSize - 1, problems);
    }
    return true;
  }
  for (std::int32_t n = 1; n <= count; ++n) {
    CheckMessage(n, problems);
  }
  return true;
}

void PktBase::CheckMessage(std::int32_t n, BaseProblems& problems) {
  Stream& s = *stream;
  const bool last = n == count;
  const std::int32_t start = OffsetAt(n - 1) + 1;
  // A message that another follows ends with the NUL of the boundary; the
  // last one runs to the end of the file, end mark included.
  const std::int32_t limit = last ? s.GetSize() : OffsetAt(n) + 1;
  std::string bytes(static_cast<std::size_t>(limit - start), '\0');
  DropWindow();
  s.Seek(start);
  s.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  s.Reset();
  const std::string location = MessageLocation(n, start);
  const std::string_view all(bytes);

  if (all.size() < static_cast<std::size_t>(kPktMessageFixedSize)) {
    AddProblem(problems, location, "truncated message: the file ends inside its header");
    return;
  }
  if (const std::uint16_t type = WordAt(all, 0); type != kPktType) {
    AddProblem(problems, location, "message type " + std::to_string(type) + ", not 2");
  }
  std::size_t at = kPktMessageFixedSize;
  for (std::int32_t i = 0; i < kNameCount; ++i) {
    const std::size_t nul = all.find('\0', at);
    // Without a further message the names may end at the very end of the
    // file only if a text follows, so a NUL must be found before the end.
    if (nul == std::string_view::npos || (!last && nul + 1 == all.size())) {
      AddProblem(problems, location,
                 last ? "truncated message: the file ends inside its names"
                      : "names run into the next message");
      return;
    }
    at = nul + 1;
  }
  const std::size_t textNul = all.find('\0', at);
  if (!last) {
    if (textNul + 1 < all.size()) {
      AddProblem(problems, location,
                 std::to_string(all.size() - textNul - 1) +
                     " bytes between the end of its text and the next message");
    }
    return;
  }
  if (textNul == std::string_view::npos) {
    AddProblem(problems, location, "truncated message: the file ends inside its text");
    return;
  }
  CheckEndMark(all.substr(textNul + 1), start + static_cast<std::int64_t>(textNul), problems);
}

}  // namespace quib
