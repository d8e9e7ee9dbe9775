// quib origins: kip's job over any bases, through the code kip uses.
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "tools/common/open_failure.h"
#include "tools/common/origin_collect.h"
#include "tools/common/origin_merge.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

// quib's part of the merge: each base opened in turn and read for its
// origins; a base that cannot be opened is reported and skipped.
class BaseSteps final : public kip::MergeSteps {
 public:
  // bases is borrowed for the life of the object.
  explicit BaseSteps(const std::vector<std::string>& bases) : bases_(bases) {}

  bool Collect(kip::OriginSet& set) override {
    loaded_ = set.size();
    for (const std::string& argument : bases_) {
      OpenedBase opened = OpenNamed(argument, Use::kRead);
      if (opened.base == nullptr) {
        code_ = opened.code;
        continue;
      }
      // A message that is locked now is reported and the run ends with 75
      // once the list holds the others: running it again adds the rest.
      const MsgBase& base = *opened.base;
      kip::AddOrigins(*opened.base, set, [&](std::int32_t n) {
        code_ = Fail(argument, LockedMessageText(base, n) + ": its origin is not in the list",
                     kip::kExTempFail);
      });
    }
    collected_ = set.size();
    return true;
  }

  // The exit code of the last base that could not be opened or of the last
  // message that could not be read for a lock, or 0.
  [[nodiscard]] int code() const { return code_; }
  // The size of the set before and after the bases were read.
  [[nodiscard]] std::size_t loaded() const { return loaded_; }
  [[nodiscard]] std::size_t collected() const { return collected_; }

 private:
  const std::vector<std::string>& bases_;
  int code_ = kip::kExOk;
  std::size_t loaded_ = 0;
  std::size_t collected_ = 0;
};

// ": REASON" when the merge knows why it failed, else nothing.
std::string Because(const kip::MergeOutcome& outcome) {
  return outcome.failure.empty() ? std::string() : ": " + outcome.failure;
}

}  // namespace

int RunOrigins(const OriginsOptions& options) {
  // Every base must be there before the list is touched.
  std::vector<std::string> inputFiles;
  for (const std::string& argument : options.bases) {
    const BaseName name = NameBase(argument);
    if (!name.present) return Fail(argument, "no such base", kip::kExNoInput);
    for (std::string& file : PresentFiles(name))
      inputFiles.push_back(std::move(file));
  }
  BaseSteps steps(options.bases);
  const kip::MergeOutcome outcome = kip::MergeOrigins(options.list, kip::IdsOf(inputFiles), steps);
  switch (outcome.result) {
    case kip::MergeResult::kStored:
      break;
    case kip::MergeResult::kListIsInput:
      return Fail(options.list, "the origin list is one of the bases", kip::kExUsage);
    case kip::MergeResult::kListBusy:
      return Fail(options.list, "locked by another run", kip::kExTempFail);
    case kip::MergeResult::kListUnusable:
      return Fail(options.list, "cannot open or create the origin list" + Because(outcome),
                  kip::kExCantCreat);
    case kip::MergeResult::kLoadFailed:
      return Fail(options.list,
                  "cannot read the origin list" + Because(outcome) + "; it is left as it was",
                  kip::kExIoErr);
    case kip::MergeResult::kCollectFailed:
    case kip::MergeResult::kStoreFailed:
      return Fail(options.list, "cannot store the origin list" + Because(outcome), kip::kExIoErr);
  }
  Print(options.list + ": " + std::to_string(steps.collected()) + " origins, " +
        std::to_string(steps.collected() - steps.loaded()) + " new\n");
  return FinishOutput(steps.code());
}

}  // namespace quib::cli
