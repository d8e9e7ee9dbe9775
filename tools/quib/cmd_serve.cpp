/*
 * Registers the serve subcommand with CLI11, binding each flag to a single static ServeOptions.
 * Parsing fills those options, and choosing serve makes the subcommand's callback store a runner
 * in run. The caller invokes that runner after parsing; it hands the same options to RunServe, so
 * nothing is read before parsing ends.
 */
#include "tools/quib/cmd_serve.h"

#include <CLI/CLI.hpp>

#include "tools/quib/nntp_server.h"

namespace quib::cli {

void AddServeCommand(CLI::App& app, std::function<int()>& run) {
  // The options live as long as the program: the runner reads them after
  // parsing.
  static ServeOptions options;
  CLI::App* serve = app.add_subcommand("serve", "Serve the areas of a node to news readers (NNTP)");
  serve->add_option("--areas", options.areas, "quib's areas file: TAG BASE-NAME [description]");
  serve->add_option("--fidoconfig", options.fidoconfig, "a husky fidoconfig file");
  serve->add_option("--areas-bbs", options.areasBbs, "an areas.bbs file");
  serve->add_option("--users", options.users, "the users file (quib passwd makes its lines)");
  serve->add_option("--listen", options.listen,
                    "ADDR:PORT to listen on, repeatable (default 127.0.0.1:1119; port 0: any "
                    "free port, printed)");
  serve->add_option("--tls-listen", options.tlsListen,
                    "ADDR:PORT to listen on with TLS from the first byte, repeatable");
  serve->add_option("--tls-cert", options.tlsCert, "certificate chain (PEM) for TLS");
  serve->add_option("--tls-key", options.tlsKey, "private key (PEM) for TLS");
  serve->add_option("--address", options.address, "the node's address Z:N/F.P for new messages");
  serve->add_option("--origin", options.origin, "the origin line text of new messages");
  // The connection and timeout limits are range-checked by CLI11 while parsing, so a value such as
  // 0 is refused before RunServe sees it; capture_default_str shows the field's starting value as
  // the default in help.
  serve->add_option("--max-connections", options.maxConnections, "connections in all")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  serve
      ->add_option("--max-per-address", options.maxPerAddress,
                   "connections from one client address")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  serve->add_option("--idle-timeout", options.idleSeconds, "seconds a client may stay silent")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  // run is captured by reference, so it must outlive app.parse; the stored runner captures nothing
  // and reads the static options when called.
  serve->callback([&run] { run = [] { return RunServe(options); }; });
}

}  // namespace quib::cli
