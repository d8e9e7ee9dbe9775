/*
 * Registers the packet format in the format table. It recognises a file by the packet type in its
 * header bytes, whatever the file is called, and reports the path itself as the format's only
 * file. It creates a PktBase to open it. Packing, locking, repair and leftover recovery are left
 * null.
 */
#include "msgbase/formats/pkt/pkt_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/platform/utils.h"

namespace quib {
namespace {

// Serves as both the file extensions and the naming extensions of the descriptor.
constexpr std::array<std::string_view, 1> kExtensions = {"pkt"};

// True when path is a regular file whose first bytes are a packet header
// of packet type 2, whatever the file is called.
bool HoldsPacketHeader(std::string_view name) {
  const std::string path(name);
  if (!FileExists(path)) return false;
  // O_NONBLOCK keeps the open from blocking when the path names something other than a plain file,
  // such as a FIFO with no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<unsigned char, 20> head{};
  // A file shorter than 20 bytes, or a failed read, leaves got different from 20 and so gives
  // false. Bytes 18 and 19 hold the little-endian type word, so type 2 reads as 0x02 then 0x00.
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  close(fd);
  constexpr std::size_t kTypeOffset = 18;
  return got == static_cast<ssize_t>(head.size()) && head[kTypeOffset] == 2 &&
         head[kTypeOffset + 1] == 0;
}

std::vector<std::string> PresentFiles(std::string_view path) {
  // A packet is a single file, so the path itself is the one file present, or there is none when
  // the path is absent.
  if (PathPresent(path)) return {std::string(path)};
  return {};
}

std::unique_ptr<MsgBase> Make() {
  return std::make_unique<PktBase>();
}

}  // namespace

const FormatDescriptor kPacketFormat = {
    .letter = 'P',
    .symbol = '\0',
    .scheme = "pkt",
    .name = "packet",
    .noun = "packet",
    .fileExtensions = kExtensions,
    .namingExtensions = kExtensions,
    .namedByStem = false,
    .stemMark = "",
    .directory = false,
    .keepsReplyLinks = false,
    .echomailNeedsArea = true,
    .hasHeaderData = true,
    .recognise = HoldsPacketHeader,
    .presentFiles = PresentFiles,
    .make = Make,
    .openPath = FilePathForOpen,
    .packFiles = nullptr,
    .lockFile = nullptr,
    .pack = nullptr,
    .repair = nullptr,
    .findLeftover = nullptr,
    .recoverLeftover = nullptr,
};

}  // namespace quib
