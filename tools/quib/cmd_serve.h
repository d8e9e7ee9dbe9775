// The command line of `quib serve` (nntp_server.h).
#ifndef KIP_TOOLS_QUIB_CMD_SERVE_H_
#define KIP_TOOLS_QUIB_CMD_SERVE_H_

#include <functional>

namespace CLI {
class App;
}

namespace quib::cli {

// Adds the serve command to app; when it is chosen, run receives its runner.
void AddServeCommand(CLI::App& app, std::function<int()>& run);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_CMD_SERVE_H_
