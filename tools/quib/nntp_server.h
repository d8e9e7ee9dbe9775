// `quib serve`: the news server around the protocol engine (nntp_session.h).
//
// One thread per connection, up to a cap in all and per client address. A
// connection's thread blocks only on its own socket, with deadlines: a
// client that sends nothing for idleSeconds, takes longer than lineSeconds
// to finish a line it began, or does not take what is written within
// writeSeconds is closed. The protocol engine copies what it sends out of
// the shared groups before writing, so a slow reader holds no lock that
// another client waits for. Threads rather than an event loop: TLS, the
// delay after a failed password and a slow base read then block one
// client only, with plain blocking code; the cap bounds the threads.
//
// Listening sockets and a wake-up pipe are watched by the thread that runs
// Run; Stop (or SIGTERM through the pipe) ends the accept loop, shuts the
// open connections down and joins their threads; Reload (SIGHUP) reads
// the configuration again and later commands use it.
#ifndef KIP_TOOLS_QUIB_NNTP_SERVER_H_
#define KIP_TOOLS_QUIB_NNTP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/quib/nntp_session.h"

namespace quib::cli {

struct ServeOptions {
  std::string areas;                   // quib's areas file
  std::string fidoconfig;              // a husky fidoconfig
  std::string areasBbs;                // an areas.bbs
  std::string users;                   // the users file; empty: nobody may post
  std::vector<std::string> listen;     // ADDR:PORT, plain (STARTTLS when TLS is configured)
  std::vector<std::string> tlsListen;  // ADDR:PORT, TLS from the first byte
  std::string tlsCert;
  std::string tlsKey;
  std::string address;  // overrides the configuration's
  std::string origin;   // overrides the configuration's
  int maxConnections = 200;
  int maxPerAddress = 16;
  int idleSeconds = 600;
  int lineSeconds = 60;
  int writeSeconds = 60;
  int authDelayMs = 2000;
  std::size_t maxArticle = kDefaultMaxArticle;
};

// Loads the configuration that options name; false with a reason.
bool LoadServerConfig(const ServeOptions& options, ServerConfig& config, const GroupSet* previous,
                      std::string& error);

class NntpServer {
 public:
  explicit NntpServer(ServeOptions options);
  ~NntpServer();
  NntpServer(const NntpServer&) = delete;
  NntpServer& operator=(const NntpServer&) = delete;

  // Loads the configuration, sets TLS up and binds the listening sockets
  // (a port of 0 gets a free one); false with a reason in error.
  bool Start(std::string& error);
  // "ADDR:PORT" of each listening socket, in the order given (plain first).
  [[nodiscard]] const std::vector<std::string>& bound() const { return bound_; }
  [[nodiscard]] std::vector<int> ports() const { return ports_; }
  // Accepts and serves until Stop; returns once every connection is closed.
  void Run();
  // Ends Run. Async-signal-safe: it writes one byte to a pipe.
  void Stop();
  // Reloads the configuration at the next turn of Run. Async-signal-safe.
  void Reload();
  // Connections open now.
  [[nodiscard]] int connections() const { return active_.load(); }

 private:
  struct Connection;
  struct Listener {
    int fd = -1;
    bool tls = false;
  };
  bool Bind(const std::string& where, bool tls, std::string& error);
  void Accept(const Listener& listener);
  void Serve(Connection& connection);
  void Reap(bool all);
  void DoReload();
  void Log(const std::string& peer, std::string_view text);
  std::shared_ptr<const ServerConfig> Current();

  ServeOptions options_;
  std::vector<Listener> listeners_;
  std::vector<std::string> bound_;
  std::vector<int> ports_;
  int wake_[2] = {-1, -1};
  void* tls_ = nullptr;  // SSL_CTX*
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::mutex configMutex_;
  std::shared_ptr<const ServerConfig> config_;
  std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::map<std::string, int> perAddress_;
  std::mutex logMutex_;
};

// Runs the server of options in the foreground until SIGTERM or SIGINT;
// SIGHUP reloads. Returns the exit code.
int RunServe(const ServeOptions& options);

}  // namespace quib::cli

#endif  // KIP_TOOLS_QUIB_NNTP_SERVER_H_
