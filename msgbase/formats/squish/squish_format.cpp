#include "msgbase/formats/squish/squish_format.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_pack.h"
#include "msgbase/formats/squish/squish_repair.h"
#include "msgbase/platform/paths.h"

namespace quib {
namespace {

constexpr std::array<std::string_view, 3> kFiles = {"sqd", "sqi", "sql"};
constexpr std::array<std::string_view, 2> kNaming = {"sqd", "sqi"};

std::vector<std::string> PresentFiles(const std::string& stem) {
  return FilesBesideStem(stem, kFiles);
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<SquishBase>();
}

std::string OpenPath(std::string_view stem) {
  return AddTrailingSlash(DirOf(stem)) + FileNameOf(stem);
}

std::vector<std::string> PackFiles(const std::string& stem) {
  return SquishPackFiles(stem);
}

std::string LockFile(const std::string& stem) {
  return SquishLockFile(stem);
}

PackResult Pack(const std::string& stem, bool dryRun, bool /*renumber*/) {
  return PackSquishBase(stem, dryRun);
}

PackResult Repair(const std::string& stem) {
  return RepairSquishBase(stem);
}

}  // namespace

const FormatDescriptor kSquishFormat = {
    .letter = 'S',
    .symbol = '$',
    .scheme = "squish",
    .name = "Squish",
    .noun = "Squish base",
    .fileExtensions = kFiles,
    .namingExtensions = kNaming,
    .namedByStem = true,
    .stemMark = "sqd",
    .directory = false,
    .recognise = nullptr,
    .presentFiles = PresentFiles,
    .make = Make,
    .openPath = OpenPath,
    .packFiles = PackFiles,
    .lockFile = LockFile,
    .pack = Pack,
    .repair = Repair,
    .findLeftover = nullptr,
    .recoverLeftover = nullptr,
};

}  // namespace quib
