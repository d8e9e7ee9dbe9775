/*
 * Describes the Squish format to the rest of the program as one descriptor. It holds the format's
 * letters, names, file extensions and flags, and the functions that list a base's files, create a
 * base object, open, pack, lock and repair it. The small functions here adapt the shared Squish
 * routines to the descriptor's signatures.
 */
#include "msgbase/formats/squish/squish_format.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/squish/squish_base.h"
#include "msgbase/formats/squish/squish_pack.h"
#include "msgbase/formats/squish/squish_repair.h"

namespace quib {
namespace {

// Every extension a Squish base's files may carry; the descriptor also hands this to PresentFiles.
constexpr std::array<std::string_view, 3> kFiles = {"sqd", "sqi", "sql"};
// Only these two of the three are given as naming extensions.
constexpr std::array<std::string_view, 2> kNaming = {"sqd", "sqi"};

std::vector<std::string> PresentFiles(std::string_view stem) {
  return FilesBesideStem(stem, kFiles);
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<SquishBase>();
}

// The renumber flag is dropped: PackSquishBase takes only the stem and dryRun.
PackResult Pack(std::string_view stem, bool dryRun, bool /*renumber*/) {
  return PackSquishBase(stem, dryRun);
}

}  // namespace

// The recognise, findLeftover and recoverLeftover hooks are left null for this format.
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
    .keepsReplyLinks = true,
    .echomailNeedsArea = false,
    .hasHeaderData = false,
    .recognise = nullptr,
    .presentFiles = PresentFiles,
    .make = Make,
    .openPath = FilePathForOpen,
    .packFiles = SquishPackFiles,
    .lockFile = SquishLockFile,
    .pack = Pack,
    .repair = RepairSquishBase,
    .findLeftover = nullptr,
    .recoverLeftover = nullptr,
};

}  // namespace quib
