// Fuzz target: arbitrary bytes as the two files of a Squish base. The input
// is a little-endian 32-bit length L, then L bytes of the data file (.sqd),
// then the index file (.sqi); a length past the end gives all the rest to
// the data file. The base is opened through OpenBase (a writer, which
// finishes a data file of 0 bytes beside an empty index), described and checked
// (Check finds problems exactly when CheckSquishBase does), every message is read
// whole and for its origin alone (which must give the same origin), one
// message is written and one deleted, a few more are deleted as one run
// (DeleteMsgs), and every message is read again. A base that was sound
// before must still be sound afterwards and read whole; a crash, a hang or
// a broken sound base is what the fuzzer reports.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_check.h"
#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"
#include "msgbase/platform/short_string.h"
#include "msgbase/platform/stream.h"

namespace {

const std::string& Stem() {
  static const std::string stem = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/squish_fuzz-" +
           std::to_string(getpid());
  }();
  return stem;
}

bool WriteWhole(const std::string& path, std::string_view bytes) {
  quib::FileStream out(path, quib::kCreate);
  if (!out.ok()) return false;
  out.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  out.Flush();
  return out.ok();
}

std::string ReadWhole(const std::string& path) {
  quib::FileStream in(path, quib::kOpenRead);
  std::string bytes(static_cast<std::size_t>(in.ok() ? in.GetSize() : 0), '\0');
  in.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

bool Sound() {
  return quib::CheckSquishBase(ReadWhole(quib::SquishBase::DataPath(Stem())),
                               ReadWhole(quib::SquishBase::IndexPath(Stem())))
      .sound();
}

// Reads every message whole, for its origin alone and, through a second
// read-only base, in blocks. With mustRead, every message must read.
void ReadAll(quib::MsgBase& base, bool mustRead) {
  quib::MsgRecord record;
  quib::MsgRecord scratch;
  quib::String255 origin;
  std::unique_ptr<quib::MsgBase> scan =
      quib::OpenBase("S" + Stem(), quib::kNoShareMode, quib::BaseAccess::kReadOnly);
  if (scan != nullptr) scan->SetReadRuns(true);
  for (std::int32_t n = 1; n <= base.count; ++n) {
    const std::uint8_t whole = base.ReadMsg(&record, n);
    const std::uint8_t alone = base.ReadOrigin(&scratch, n, origin);
    if (whole != alone || (whole == quib::kStatusOk && !(record.origin == origin)) ||
        (mustRead && whole != quib::kStatusOk)) {
      __builtin_trap();
    }
    if (scan != nullptr && scan->count == base.count &&
        (scan->ReadMsg(&scratch, n) != whole ||
         (whole == quib::kStatusOk && (scratch.subject.view() != record.subject.view() ||
                                       scratch.text->view() != record.text->view())))) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1U << 20)) return -1;
  const std::uint32_t length =
      data[0] | (data[1] << 8U) | (data[2] << 16U) | (static_cast<std::uint32_t>(data[3]) << 24U);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::size_t split = length < rest.size() ? length : rest.size();
  const std::string dataPath = quib::SquishBase::DataPath(Stem());
  const std::string indexPath = quib::SquishBase::IndexPath(Stem());
  if (!WriteWhole(dataPath, rest.substr(0, split)) || !WriteWhole(indexPath, rest.substr(split))) {
    return 0;
  }
  {
    std::unique_ptr<quib::MsgBase> base = quib::OpenBase("S" + Stem(), quib::kDenyWrite);
    // An index whose last record names no frame is another program's write
    // in progress, which a change waits for: here nobody will finish it, so
    // the wait is kept short.
    if (auto* squish = dynamic_cast<quib::SquishBase*>(base.get())) squish->lockWaitMs = 50;
    // Taken after the open: a writer finishes empty files that a creation
    // left into an empty base.
    const bool soundBefore = Sound();
    if (base != nullptr) {
      // Check finds a problem exactly when the structural check does.
      quib::BaseProblems problems;
      quib::BaseFacts facts;
      base->Describe(facts);
      if (!base->Check(problems) || problems.empty() != soundBefore) __builtin_trap();
      ReadAll(*base, soundBefore);
      quib::MsgRecord record;
      if (base->count > 0) base->ReadMsg(&record, base->count);
      record.area = "FUZZ.AREA";
      record.origin = "Fuzz ";
      // Replace the last or the first message, or append, as the input's
      // size says.
      const std::int32_t count = base->count;
      const std::size_t how = rest.size() % 3;
      const std::int32_t n = how == 0 ? count : how == 1 ? count + 1 : 1;
      const std::uint8_t wrote = base->WriteMsg(&record, n);
      const std::int32_t written = base->count;
      const std::uint8_t deleted = base->DeleteMsg(1);
      if (soundBefore &&
          (wrote != quib::kStatusOk || (written > 0 && deleted != quib::kStatusOk) || !Sound())) {
        __builtin_trap();
      }
      ReadAll(*base, soundBefore);
      // A few numbers from the input's last bytes (0 and count + 1 among
      // the possible ones) deleted as one run, each read through the base
      // when it is confirmed; every fifth is refused.
      const std::int32_t before = base->count;
      std::vector<std::int32_t> numbers;
      bool valid = true;
      for (std::size_t i = 0; i < 5 && i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[rest.size() - 1 - i]);
        numbers.push_back(static_cast<std::int32_t>(byte % static_cast<unsigned>(before + 2)));
        valid = valid && numbers.back() >= 1 && numbers.back() <= before;
      }
      std::int32_t gone = 0;
      const quib::DeleteOutcome outcome = base->DeleteMsgs(
          numbers,
          [&](std::int32_t n) {
            quib::MsgRecord read;
            if (soundBefore && base->ReadMsg(&read, n) != quib::kStatusOk) __builtin_trap();
            return n % 5 != 4;
          },
          gone);
      if (gone < 0 || gone > static_cast<std::int32_t>(numbers.size())) {
        __builtin_trap();
      }
      if (soundBefore && (!Sound() || base->count != before - gone ||
                          (valid && outcome == quib::DeleteOutcome::kFailed) ||
                          (!valid && (outcome != quib::DeleteOutcome::kFailed || gone != 0)))) {
        __builtin_trap();
      }
      ReadAll(*base, soundBefore);
    }
  }
  std::remove(dataPath.c_str());
  std::remove(indexPath.c_str());
  return 0;
}
