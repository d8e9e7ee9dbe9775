/*
 * Fills the JAM row of the format table: its four file extensions, and small adapters that list a
 * base's files, create a JamBase, and pack with the shared JAM packer, alongside the repair, lock
 * and pack-file helpers.
 */
#include "msgbase/formats/jam/jam_format.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/jam/jam_base.h"
#include "msgbase/formats/jam/jam_pack.h"
#include "msgbase/formats/jam/jam_repair.h"

namespace quib {
namespace {

// Every file a JAM base may have; the naming set below leaves out "jlr", so only the first three
// extensions count there.
constexpr std::array<std::string_view, 4> kFiles = {"jhr", "jdt", "jdx", "jlr"};
constexpr std::array<std::string_view, 3> kNaming = {"jhr", "jdt", "jdx"};

std::vector<std::string> PresentFiles(std::string_view stem) {
  return FilesBesideStem(stem, kFiles);
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<JamBase>();
}

// The renumber flag is dropped, because PackJamBase takes only the stem and the dry-run choice.
PackResult Pack(std::string_view stem, bool dryRun, bool /*renumber*/) {
  return PackJamBase(stem, dryRun);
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
    .keepsReplyLinks = true,
    .echomailNeedsArea = false,
    .hasHeaderData = false,
    .recognise = nullptr,
    .presentFiles = PresentFiles,
    .make = Make,
    .openPath = FilePathForOpen,
    .packFiles = JamPackFiles,
    .lockFile = JamLockFile,
    .pack = Pack,
    .repair = RepairJamBase,
    .findLeftover = nullptr,
    .recoverLeftover = nullptr,
};

}  // namespace quib
