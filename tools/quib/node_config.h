// The areas of a node as its configuration names them: quib's own areas
// file, a husky fidoconfig (with its include files) or an areas.bbs. Each
// area is a tag, the name of its base as quib names bases everywhere
// (base_name.h) and who may read and post in it.
//
// quib's areas file has one area a line, '#' starts a comment:
//
//   TAG BASE-NAME [OPTION...] [description]
//
// Its options and the rights they give are documented in quib(5).
#ifndef KIP_TOOLS_QUIB_NODE_CONFIG_H_
#define KIP_TOOLS_QUIB_NODE_CONFIG_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::cli {

enum class AreaKind : std::uint8_t { kEcho, kLocal, kNetmail };

// Who may do something in an area.
struct AreaRight {
  bool anonymous = false;           // anyone, without a user
  bool users = false;               // every user of the users file
  std::vector<std::string> groups;  // users in one of these groups
};

struct Area {
  std::string tag;          // as configured, case kept
  std::string baseName;     // a base name as OpenNamed takes it ("jam:/srv/fido/area")
  std::string description;  // may be empty
  AreaKind kind = AreaKind::kEcho;
  std::string charset;  // code page of its messages (charset.h table name); empty: none configured
  AreaRight read;       // netmail areas never grant anonymous reading
  AreaRight post;       // posting always needs a user: anonymous is never honoured
};

struct NodeConfig {
  std::vector<Area> areas;     // in the order of the configuration
  std::string address;         // the node's main address, Z:N/F[.P]; empty when not configured
  std::string origin;          // the node's origin text; empty when not configured
  std::string echoTossLog;     // path of the tosser's echo-toss log; empty when none
  std::string defaultCharset;  // code page of areas that configure none; empty: CP437
  // The file that keeps the last MSGID serial of the node (post.h); empty:
  // $QUIB_SERIAL_FILE, else $XDG_STATE_HOME/quib/msgid-serial, else
  // $HOME/.local/state/quib/msgid-serial.
  std::string serialFile;
};

// Each loader adds what the file configures to config. On failure it
// returns false and error holds "FILE:LINE: what is wrong" (or "FILE: why
// it cannot be read"); config is then unspecified.
bool LoadAreasFile(const std::string& path, NodeConfig& config, std::string& error);
bool LoadFidoconfig(const std::string& path, NodeConfig& config, std::string& error);
bool LoadAreasBbs(const std::string& path, NodeConfig& config, std::string& error);

// The same parsers over text already read, for file (the name error lines
// give and the directory that relative include files are found in). The
// text is untrusted: any bytes give a result or an error, never more.
bool ParseAreasText(std::string_view text, const std::string& file, NodeConfig& config,
                    std::string& error);
bool ParseAreasBbsText(std::string_view text, const std::string& file, NodeConfig& config,
                       std::string& error);

// Reads a whole configuration file into text (a regular file of at most
// 16 MB); false with "FILE: why" in why.
bool ReadConfigFile(const std::string& path, std::string& text, std::string& why);
using ConfigReader =
    std::function<bool(const std::string& path, std::string& text, std::string& why)>;

// A fidoconfig's text; its include files are read with read (a path
// relative to the including file's directory is made whole first). Include
// files nest at most 16 deep and at most 256 are read in all; one that is
// already being read is an error (a loop).
bool ParseFidoconfigText(std::string_view text, const std::string& file, NodeConfig& config,
                         std::string& error, const ConfigReader& read);

// The area whose tag equals tag, compared without regard to ASCII case;
// nullptr when there is none.
const Area* FindArea(const NodeConfig& config, std::string_view tag);

// True when a user (empty: anonymous) in groups may read, or post in, area.
bool MayRead(const Area& area, std::string_view user, const std::vector<std::string>& groups);
bool MayPost(const Area& area, std::string_view user, const std::vector<std::string>& groups);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NODE_CONFIG_H_
