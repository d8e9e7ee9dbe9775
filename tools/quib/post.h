// Writing one new message into an area: what `quib post` and the news
// server's POST share. The message gets the kludges a FidoNet editor gives
// it (MSGID with a serial that never repeats for the node, REPLY and the
// reply link when it answers a message, PID, CHRS), a tear line and the
// origin line, is marked local and unsent, and is written under the base's
// writer lock. An echo-toss log, when the node keeps one, gets the area's
// tag so that the tosser scans the area.
#ifndef KIP_TOOLS_QUIB_POST_H_
#define KIP_TOOLS_QUIB_POST_H_

#include <cstdint>
#include <string>

#include "tools/quib/node_config.h"

namespace quib::cli {

struct PostRequest {
  std::string fromName;
  std::string toName = "All";
  std::string subject;  // UTF-8
  std::string text;     // UTF-8, lines ended by LF or CR LF
  // The message this one answers: its number in the area (0: none) or its
  // MSGID value (empty: none). The number wins when both are given.
  std::int32_t replyNumber = 0;
  std::string replyMsgId;
  // Code page to store the message in; empty: the area's (Area::charset,
  // else the CHRS of the area's last messages, else
  // NodeConfig::defaultCharset, else CP437).
  std::string charset;
  // Destination address of a netmail message (Z:N/F[.P]); empty elsewhere.
  std::string toAddress;
};

struct PostResult {
  int code = 0;             // exit code (exit_codes.h); 0 when written
  std::string error;        // the error line's text when code is not 0
  std::int32_t number = 0;  // number of the written message
  std::string msgId;        // its MSGID value
  std::string message;      // for a dry run: the message as it would be stored, shown
};

// Composes the message and, unless dryRun, appends it to the area's base
// (which must exist), opened for writing as quib's writers open a base: a
// base another program keeps locked is waited for, then refused with 75.
// A reply by number is linked to the message it answers where the format
// keeps links. An echo area's tag goes to NodeConfig::echoTossLog. A dry
// run reads the base only and keeps no serial. Thread-safe: the serial
// file and the echo-toss log are locked per call.
PostResult WritePost(const NodeConfig& node, const Area& area, const PostRequest& request,
                     bool dryRun);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_POST_H_
