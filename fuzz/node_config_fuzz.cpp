// Arbitrary bytes as a node configuration: the first byte chooses quib's
// areas file, a husky fidoconfig or an areas.bbs, the rest is its text. A
// fidoconfig's include files read the same text again, so that nesting and
// loops are reached. Parsing must not misbehave, and every area it gives
// must have a tag and a base and keep the rules of rights.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/quib/node_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  quib::cli::NodeConfig config;
  std::string error;
  bool ok = false;
  switch (data[0] % 3) {
    case 0:
      ok = quib::cli::ParseAreasText(text, "areas", config, error);
      break;
    case 1:
      ok = quib::cli::ParseFidoconfigText(
          text, "/etc/fido/config", config, error,
          [text](const std::string&, std::string& included, std::string&) {
            included = text;
            return true;
          });
      break;
    default:
      ok = quib::cli::ParseAreasBbsText(text, "areas.bbs", config, error);
      break;
  }
  if (!ok) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const quib::cli::Area& area : config.areas) {
    if (area.tag.empty() || area.baseName.empty()) std::abort();
    if (area.post.anonymous) std::abort();
    if (area.kind == quib::cli::AreaKind::kNetmail && area.read.anonymous) std::abort();
    if (!quib::cli::MayRead(area, "", {}) && area.read.anonymous &&
        area.kind != quib::cli::AreaKind::kNetmail) {
      std::abort();
    }
  }
  return 0;
}
