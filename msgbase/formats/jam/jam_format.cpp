#include "msgbase/formats/jam/jam_format.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_pack.h"
#include "msgbase/formats/jam/jam_repair.h"
#include "msgbase/platform/paths.h"

namespace quib {
namespace {

constexpr std::array<std::string_view, 4> kFiles = {"jhr", "jdt", "jdx", "jlr"};
constexpr std::array<std::string_view, 3> kNaming = {"jhr", "jdt", "jdx"};

std::vector<std::string> PresentFiles(const std::string& stem) {
  return FilesBesideStem(stem, kFiles);
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<JamBase>();
}

std::string OpenPath(std::string_view stem) {
  return AddTrailingSlash(DirOf(stem)) + FileNameOf(stem);
}

std::vector<std::string> PackFiles(const std::string& stem) {
  return JamPackFiles(stem);
}

std::string LockFile(const std::string& stem) {
  return JamLockFile(stem);
}

PackResult Pack(const std::string& stem, bool dryRun, bool /*renumber*/) {
  return PackJamBase(stem, dryRun);
}

PackResult Repair(const std::string& stem) {
  return RepairJamBase(stem);
}

}  // namespace

const FormatDescriptor kJamFormat = {
    .letter = 'J',
    .symbol = '!',
    .scheme = "jam",
    .name = "JAM",
    .noun = "JAM base",
    .fileExtensions = kFiles,
    .namingExtensions = kNaming,
    .namedByStem = true,
    .stemMark = "jhr",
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
