// Arbitrary bytes as the three files of a JAM base. The input is split into
// the header file, the text file and the index file:
//
//   offset  width  field
//        0      4  H, the header file's length (little-endian; cut to what is there)
//        4      4  T, the text file's length (likewise)
//        8      H  P.jhr
//      8+H      T  P.jdt
//    8+H+T   rest  P.jdx
//
// The base is opened through the factory, described and checked, every
// message is read whole and for its origin alone (the two must agree), then
// one message is written and read back, one is deleted, and a few more are
// deleted as one run (DeleteMsgs).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/stream.h"

namespace {

// One scratch directory for the whole run.
struct Harness {
  std::string directory;
  std::string stem;

  Harness() {
    char dirTemplate[] = "/tmp/jam_fuzz.XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    directory = dirTemplate;
    stem = directory + "/base";
  }
  ~Harness() {
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      ::unlink((stem + ext).c_str());
    }
    ::rmdir(directory.c_str());
  }
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

std::uint32_t TakeLength(std::string_view& input) {
  if (input.size() < 4) {
    input = {};
    return 0;
  }
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(input[static_cast<std::size_t>(i)]))
         << (8 * i);
  }
  input.remove_prefix(4);
  return v;
}

std::string_view TakeBytes(std::string_view& input, std::uint32_t length) {
  const std::string_view part = input.substr(0, std::min<std::size_t>(length, input.size()));
  input.remove_prefix(part.size());
  return part;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  quib::FileStream file(path, quib::kCreate);
  file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Describe and Check keep their contracts on any bytes: every position is
// live or deleted, and every problem says where and what.
void Report(quib::MsgBase& base) {
  quib::BaseFacts facts;
  base.Describe(facts);
  std::int64_t live = -1;
  std::int64_t deleted = -1;
  for (const quib::BaseFact& fact : facts) {
    if (fact.key == "live") live = std::stoll(fact.value);
    if (fact.key == "deleted") deleted = std::stoll(fact.value);
  }
  if (live < 0 || deleted < 0 || live + deleted != base.count) {
    std::abort();
  }
  quib::BaseProblems problems;
  if (!base.Check(problems)) {
    std::abort();
  }
  for (const quib::BaseProblem& problem : problems) {
    if (problem.location.empty() || problem.text.empty()) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) {
    return 0;
  }
  const Harness& h = TheHarness();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint32_t headerLength = TakeLength(input);
  const std::uint32_t textLength = TakeLength(input);
  WriteFile(h.stem + ".jhr", TakeBytes(input, headerLength));
  WriteFile(h.stem + ".jdt", TakeBytes(input, textLength));
  WriteFile(h.stem + ".jdx", input);

  std::unique_ptr<quib::MsgBase> base = quib::OpenBase("!" + h.stem, quib::kNoShareMode);
  if (base == nullptr) {
    return 0;
  }
  Report(*base);
  auto record = std::make_unique<quib::MsgRecord>();
  auto scratch = std::make_unique<quib::MsgRecord>();
  quib::String255 origin;
  bool haveRecord = false;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    const std::uint8_t status = base->ReadMsg(record.get(), n);
    if (base->ReadOrigin(scratch.get(), n, origin) != status) {
      std::abort();
    }
    if (status == quib::kStatusOk) {
      haveRecord = true;
      if (origin.view() != record->origin.view()) {
        std::abort();  // the origin alone must be what the whole read gives
      }
    }
  }
  // A scan in blocks reads every message as the reads one at a time did.
  {
    std::unique_ptr<quib::MsgBase> scan =
        quib::OpenBase("!" + h.stem, quib::kNoShareMode, quib::BaseAccess::kReadOnly);
    if (scan == nullptr || scan->count != base->count) {
      std::abort();
    }
    scan->SetReadRuns(true);
    auto blockRead = std::make_unique<quib::MsgRecord>();
    for (std::int32_t n = 1; n <= base->count; ++n) {
      const std::uint8_t status = base->ReadMsg(scratch.get(), n);
      if (scan->ReadMsg(blockRead.get(), n) != status) {
        std::abort();
      }
      if (status == quib::kStatusOk && (blockRead->subject.view() != scratch->subject.view() ||
                                        blockRead->text->view() != scratch->text->view())) {
        std::abort();
      }
    }
  }
  if (!haveRecord) {
    record = std::make_unique<quib::MsgRecord>();
    record->subject = "new";
  }
  // One write: the last message read replaces message 1 (or becomes it).
  if (base->WriteMsg(record.get(), 1) != quib::kStatusOk) {
    std::abort();
  }
  if (base->ReadMsg(scratch.get(), 1) != quib::kStatusOk ||
      scratch->subject.view() != record->subject.view() ||
      scratch->fromName.view() != record->fromName.view()) {
    std::abort();
  }
  base->DeleteMsg(base->count);
  // A few positions from the input's first bytes deleted as one run, each
  // read through the base when it is confirmed; every fifth is refused.
  std::vector<std::int32_t> numbers;
  for (std::size_t i = 8; i < 13 && i < size; ++i) {
    numbers.push_back(static_cast<std::int32_t>(data[i] % static_cast<unsigned>(base->count + 2)));
  }
  std::int32_t gone = 0;
  base->DeleteMsgs(
      numbers,
      [&](std::int32_t n) {
        base->ReadMsg(scratch.get(), n);
        return n % 5 != 4;
      },
      gone);
  if (gone < 0 || gone > static_cast<std::int32_t>(numbers.size())) {
    std::abort();
  }
  Report(*base);
  return 0;
}
