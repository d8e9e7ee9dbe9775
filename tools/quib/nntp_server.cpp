/*
 * Serves NNTP over TCP, plain or with TLS, with one thread per client. Start loads the
 * configuration, builds the TLS context, opens a self-wake pipe and binds the listeners. Run then
 * polls the listeners and that pipe on the calling thread, accepting clients and joining finished
 * ones. Each client thread runs Serve, which splits input into lines for an NntpSession and
 * buffers its replies. The configuration is a shared_ptr that DoReload swaps under configMutex_,
 * so sessions keep whatever copy they hold, while connection counts are guarded by
 * connectionsMutex_. Signal handlers only write a byte to the pipe, 't' to stop or 'h' to reload,
 * and Run acts on it.
 */
#include "tools/quib/nntp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "tools/common/exit_codes.h"

namespace quib::cli {
namespace {

// Replies are buffered until they reach this size or until the current input line has been
// handled.
constexpr std::size_t kOutputFlush = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kListenBacklog = 128;
// The poll timeout, which bounds how late idle and line timeouts and stopping_ are noticed to
// about a second.
constexpr int kPollMs = 1000;

// Monotonic seconds, so durations and timeouts ignore changes to the wall clock.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives "host:port" for IPv4, "[host]:port" for IPv6 and "?" for any other family.
std::string PeerText(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> host{};
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host.data(), host.size());
    port = ntohs(in->sin_port);
    return std::string(host.data()) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host.data(), host.size());
    port = ntohs(in6->sin6_port);
    std::string text = "[";
    text.append(host.data()).append("]:").append(std::to_string(port));
    return text;
  }
  return "?";
}

// Drops the port after the last ':', so an IPv6 peer keeps its brackets, as in "[::1]". The result
// keys the per-address counts.
std::string HostOf(const std::string& peer) {
  const std::size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace

// One client connection and the thread that serves it.
struct NntpServer::Connection {
  int fd = -1;
  std::string peer;
  bool implicitTls = false;
  // Null until TLS starts, either at accept for implicitTls or after STARTTLS. Serve frees it
  // before it ends.
  SSL* ssl = nullptr;
  std::thread thread;
  // Set by Serve as its very last step; Reap(false) takes only connections where it is set.
  std::atomic<bool> done{false};
};

// The sources load into the same node in a fixed order: fidoconfig, then areas.bbs, then the areas
// file. After that, --address and --origin override. previous is handed to the new GroupSet. At
// least one of the three sources must be given.
bool LoadServerConfig(const ServeOptions& options, ServerConfig& config, const GroupSet* previous,
                      std::string& error) {
  if (options.areas.empty() && options.fidoconfig.empty() && options.areasBbs.empty()) {
    error = "no areas: give --areas or --fidoconfig";
    return false;
  }
  if (!options.fidoconfig.empty() && !LoadFidoconfig(options.fidoconfig, config.node, error)) {
    return false;
  }
  if (!options.areasBbs.empty() && !LoadAreasBbs(options.areasBbs, config.node, error)) {
    return false;
  }
  if (!options.areas.empty() && !LoadAreasFile(options.areas, config.node, error)) return false;
  if (!options.address.empty()) config.node.address = options.address;
  if (!options.origin.empty()) config.node.origin = options.origin;
  if (!options.users.empty() && !LoadUsers(options.users, config.users, error)) return false;
  // TLS counts as configured from the certificate option alone; Start separately checks that the
  // key is given with it.
  config.tlsConfigured = !options.tlsCert.empty();
  config.maxArticle = options.maxArticle;
  config.loadedAt = static_cast<std::int64_t>(std::time(nullptr));
  config.groups = std::make_unique<GroupSet>(config.node, previous);
  return true;
}

NntpServer::NntpServer(ServeOptions options) : options_(std::move(options)) {}

// Stop only writes a wake byte, and Reap(true) then joins every remaining client thread, so this
// blocks until they have all ended. After Run, listeners_ is empty and the loop closes nothing.
NntpServer::~NntpServer() {
  Stop();
  Reap(true);
  for (const Listener& listener : listeners_)
    close(listener.fd);
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Serializes lines from all client threads and flushes each one.
void NntpServer::Log(const std::string& peer, std::string_view text) {
  const std::scoped_lock lock(logMutex_);
  std::fprintf(stderr, "quib serve: %s: %.*s\n", peer.c_str(), static_cast<int>(text.size()),
               text.data());
  std::fflush(stderr);
}

// Returns a copy of the pointer taken under the lock. The caller keeps that configuration alive
// even after a reload replaces it.
std::shared_ptr<const ServerConfig> NntpServer::Current() {
  const std::scoped_lock lock(configMutex_);
  return config_;
}

// Splits at the last ':' so "[::1]:119" works. Brackets are removed, and an empty host binds all
// addresses through AI_PASSIVE. Only numeric hosts and ports are accepted, and only the first
// address found is used.
bool NntpServer::Bind(const std::string& where, bool tls, std::string& error) {
  std::string host = where;
  std::string port;
  const std::size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    error = "--listen " + where + ": not ADDR:PORT";
    return false;
  }
  host = where.substr(0, colon);
  port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "--listen " + where + ": not a numeric address and port";
    return false;
  }
  // Non-blocking, so an accept4 after a wakeup that finds no client returns at once instead of
  // stalling Run.
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    error = "--listen " + where + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  freeaddrinfo(found);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // With port 0 the kernel picks the port. getsockname reports it, and ports_ records the number
  // after the last ':' of the formatted address.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  // listeners_ keeps bind order, which Run relies on to map poll slots back to listeners.
  listeners_.push_back({fd, tls});
  bound_.push_back(PeerText(local));
  const std::string text = bound_.back();
  ports_.push_back(std::stoi(text.substr(text.rfind(':') + 1)));
  return true;
}

bool NntpServer::Start(std::string& error) {
  auto config = std::make_shared<ServerConfig>();
  if (!LoadServerConfig(options_, *config, nullptr, error)) return false;
  config_ = std::move(config);
  if (options_.tlsCert.empty() != options_.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  if (!options_.tlsCert.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // Stored before it is checked, so the destructor also frees a context that failed to load.
    tls_ = context;
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, options_.tlsCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      std::array<char, 256> reason{};
      ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
      error = "TLS certificate " + options_.tlsCert + " or key " + options_.tlsKey + ": " +
              reason.data();
      return false;
    }
  } else if (!options_.tlsListen.empty()) {
    error = "--tls-listen needs --tls-cert and --tls-key";
    return false;
  }
  // The self-wake pipe is non-blocking, so a write to it from a signal handler never blocks.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> listen = options_.listen;
  if (listen.empty() && options_.tlsListen.empty()) listen.emplace_back("127.0.0.1:1119");
  for (const std::string& where : listen) {
    if (!Bind(where, false, error)) return false;
  }
  for (const std::string& where : options_.tlsListen) {
    if (!Bind(where, true, error)) return false;
  }
  return true;
}

void NntpServer::Stop() {
  // A write to a pipe may be made from a signal handler, which lets OnSignal call Stop and Reload.
  // Run reads the byte.
  if (wake_[1] >= 0) {
    const char byte = 't';
    [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
  }
}

void NntpServer::Reload() {
  if (wake_[1] >= 0) {
    const char byte = 'h';
    [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
  }
}

// Runs on Run's thread. The new configuration is built outside the lock and swapped in only if it
// loaded; otherwise the old one stays in force and the error is logged.
void NntpServer::DoReload() {
  auto config = std::make_shared<ServerConfig>();
  std::string error;
  const std::shared_ptr<const ServerConfig> old = Current();
  if (!LoadServerConfig(options_, *config, old ? old->groups.get() : nullptr, error)) {
    Log("reload", "kept the configuration in force: " + error);
    return;
  }
  const std::size_t areas = config->node.areas.size();
  {
    const std::scoped_lock lock(configMutex_);
    config_ = std::move(config);
  }
  Log("reload", "configuration reloaded, " + std::to_string(areas) + " areas");
}

void NntpServer::Run() {
  std::vector<pollfd> watched;
  while (!stopping_) {
    watched.clear();
    // Slot 0 is the wake pipe; slot i > 0 is listeners_[i - 1].
    watched.push_back({wake_[0], POLLIN, 0});
    for (const Listener& listener : listeners_)
      watched.push_back({listener.fd, POLLIN, 0});
    const int ready = poll(watched.data(), watched.size(), kPollMs);
    // EINTR from a signal just starts another round; any other poll error ends the server.
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
      std::array<char, 64> bytes{};
      const ssize_t got = read(wake_[0], bytes.data(), bytes.size());
      // Bytes are handled in order, so "ht" reloads and then stops, and several 'h' bytes reload
      // several times.
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[static_cast<std::size_t>(i)] == 't') stopping_ = true;
        if (bytes[static_cast<std::size_t>(i)] == 'h') DoReload();
      }
    }
    if (stopping_) break;
    for (std::size_t i = 1; ready > 0 && i < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) != 0) Accept(listeners_[i - 1]);
    }
    // Joins, on every round, the threads whose connections have ended.
    Reap(false);
  }
  for (const Listener& listener : listeners_)
    close(listener.fd);
  listeners_.clear();
  {
    const std::scoped_lock lock(connectionsMutex_);
    for (const std::unique_ptr<Connection>& connection : connections_) {
      // Shutting down the socket wakes a client thread blocked in poll or a read, so it ends its
      // loop and can be joined.
      if (!connection->done) shutdown(connection->fd, SHUT_RDWR);
    }
  }
  Reap(true);
}

// Threads are joined outside the lock because each Serve takes connectionsMutex_ while finishing,
// and joining under the lock could deadlock. all takes every connection, done or not.
void NntpServer::Reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    const std::scoped_lock lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::unique_ptr<Connection>& connection : finished) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void NntpServer::Accept(const Listener& listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::string peer = PeerText(address);
  const std::string host = HostOf(peer);
  bool refused = false;
  {
    const std::scoped_lock lock(connectionsMutex_);
    // The limit check and the increments share one lock with Serve's decrements, so concurrent
    // accepts and exits cannot push the counts past maxConnections or maxPerAddress.
    if (active_.load() >= options_.maxConnections || perAddress_[host] >= options_.maxPerAddress) {
      refused = true;
    } else {
      ++perAddress_[host];
      ++active_;
    }
  }
  if (refused) {
    static constexpr std::string_view kBusy = "400 too many connections, try again later\r\n";
    // The refusal text goes only to plain listeners, since a TLS client expects a handshake first.
    // MSG_DONTWAIT keeps Run from blocking on it.
    if (!listener.tls) send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    Log(peer, "refused: too many connections");
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Backstops for blocking reads and writes inside TLS; plain reads wait in poll.
  timeval wait{};
  wait.tv_sec = options_.writeSeconds;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  wait.tv_sec = options_.lineSeconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connection->peer = peer;
  connection->implicitTls = listener.tls;
  // The thread is started while connectionsMutex_ is held, so Reap cannot take and free the
  // connection before its thread is set and joinable.
  Connection* borrowed = connection.get();
  const std::scoped_lock lock(connectionsMutex_);
  connections_.push_back(std::move(connection));
  borrowed->thread = std::thread([this, borrowed] { Serve(*borrowed); });
}

void NntpServer::Serve(Connection& c) {
  const std::int64_t started = NowSeconds();
  std::string outBuffer;
  bool broken = false;
  // Loops until every byte is sent. A failed or zero send latches broken, after which every later
  // write and flush fails at once.
  const auto sendAll = [&](std::string_view bytes) {
    while (!bytes.empty() && !broken) {
      ssize_t sent = 0;
      if (c.ssl != nullptr) {
        const int n = SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size()));
        sent = n > 0 ? n : -1;
      } else {
        sent = send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) {
        broken = true;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return !broken;
  };
  const auto flush = [&] {
    const bool ok = sendAll(outBuffer);
    outBuffer.clear();
    return ok;
  };
  // Returns false once the client is gone or the server is stopping, so the session can stop
  // producing output. A 70 KiB reply is sent as soon as it passes kOutputFlush, while a short one
  // waits for the flush after its line.
  const Writer out = [&](std::string_view bytes) {
    if (broken || stopping_) return false;
    outBuffer.append(bytes);
    return outBuffer.size() < kOutputFlush || flush();
  };
  // Handshakes on the blocking socket, bounded by the send and receive timeouts set at accept.
  const auto startTls = [&]() {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    if (c.ssl == nullptr || SSL_set_fd(c.ssl, c.fd) != 1 || SSL_accept(c.ssl) != 1) {
      broken = true;
      return false;
    }
    return true;
  };

  SessionEnvironment environment;
  environment.config = [this] { return Current(); };
  environment.post = [](const NodeConfig& node, const Area& area, const PostRequest& request) {
    return WritePost(node, area, request, false);
  };
  // Sleeps in 50 ms steps and checks stopping_ each time, so an authDelayMs of 2000 waits at most
  // 40 steps and ends early on shutdown.
  environment.authFailureDelay = [this] {
    for (int waited = 0; waited < options_.authDelayMs && !stopping_; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  environment.log = [this, &c](std::string_view text) { Log(c.peer, text); };
  NntpSession session(std::move(environment), c.peer, tls_ != nullptr, c.implicitTls);

  std::string in;
  std::array<char, kReadChunk> chunk{};
  bool discarding = false;  // the rest of an over-long line is dropped
  std::int64_t lastLine = NowSeconds();
  // Zero while no partial line is buffered; otherwise the time the pending line began to arrive.
  std::int64_t lineStarted = 0;
  int commands = 0;
  const char* why = "closed by the client";
  if (c.implicitTls && !startTls()) why = "TLS handshake failed";
  if (!broken) {
    out(session.Greeting());
    flush();
  }
  while (!broken && !stopping_) {
    // Every complete line in the buffer first.
    std::size_t eol;
    bool closing = false;
    // Every complete line already buffered is handled before more is read, and output is flushed
    // after each line.
    while (!closing && (eol = in.find('\n')) != std::string::npos) {
      std::string_view line(in.data(), eol);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      NntpSession::Next next = NntpSession::Next::kContinue;
      // A line longer than kMaxCommandLine, or the end of one whose start was dropped, goes to
      // HandleOverlongLine instead.
      if (discarding || line.size() > kMaxCommandLine) {
        discarding = false;
        next = session.HandleOverlongLine(out);
      } else {
        next = session.HandleLine(line, out);
      }
      ++commands;
      in.erase(0, eol + 1);
      lastLine = NowSeconds();
      // Leftover bytes are the start of the next line, so its timer starts now.
      lineStarted = in.empty() ? 0 : lastLine;
      if (!flush()) next = NntpSession::Next::kClose;
      if (next == NntpSession::Next::kClose) {
        closing = true;
        why = broken ? "client gone" : "closed";
      } else if (next == NntpSession::Next::kStartTls) {
        // Bytes buffered after the STARTTLS line arrived in plain text, so if any are there the
        // connection is closed instead of starting TLS.
        if (!in.empty() || !startTls()) {
          closing = true;
          why = "TLS negotiation failed";
        } else {
          session.TlsStarted();
        }
      }
    }
    if (closing) break;
    // A buffer still without a newline past kMaxCommandLine, plus room for CR LF, is dropped, and
    // later reads are skipped up to the next newline.
    if (in.size() > kMaxCommandLine + 2) {
      discarding = true;
      in.clear();
    }
    const std::int64_t now = NowSeconds();
    // Idle time counts from the last complete line.
    if (now - lastLine >= options_.idleSeconds) {
      out("400 idle timeout, closing\r\n");
      flush();
      why = "idle timeout";
      break;
    }
    // A partial line, or a line being dropped, must finish within lineSeconds of the later of its
    // start and the last complete line.
    if ((lineStarted != 0 || discarding) &&
        now - std::max(lineStarted, lastLine) >= options_.lineSeconds) {
      why = "line timeout";
      break;
    }
    // TLS may hold decrypted bytes that polling the socket cannot see, so poll is skipped while
    // SSL_pending reports any.
    if (c.ssl == nullptr || SSL_pending(c.ssl) == 0) {
      pollfd watched{c.fd, POLLIN, 0};
      const int ready = poll(&watched, 1, kPollMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
    }
    ssize_t got = 0;
    if (c.ssl != nullptr) {
      const int n = SSL_read(c.ssl, chunk.data(), static_cast<int>(chunk.size()));
      // SSL_ERROR_WANT_READ retries; any other failure or a close ends the loop, as 0.
      got = n > 0 ? n : (SSL_get_error(c.ssl, n) == SSL_ERROR_WANT_READ ? -2 : 0);
      if (got == -2) continue;
    } else {
      got = recv(c.fd, chunk.data(), chunk.size(), 0);
      // EAGAIN also comes from SO_RCVTIMEO expiring, which just returns to the timeout checks.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    }
    if (got <= 0) break;
    // The first bytes into an empty buffer start the line timer.
    if (in.empty()) lineStarted = NowSeconds();
    if (discarding) {
      const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
      const std::size_t newline = bytes.find('\n');
      if (newline == std::string_view::npos) continue;
      in.assign(1, '\n');  // ends the dropped line: handled as over-long above
      in.append(bytes.substr(newline + 1));
      continue;
    }
    in.append(chunk.data(), static_cast<std::size_t>(got));
  }
  // A connection that ended by itself (QUIT, a timeout, a failure) says
  // so even when the server is stopping too.
  if (stopping_ && std::string_view(why) == "closed by the client") why = "server stopping";
  if (c.ssl != nullptr) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
    c.ssl = nullptr;
  }
  std::string user = session.user().empty() ? "anonymous" : session.user();
  Log(c.peer, std::string(why) + " after " + std::to_string(NowSeconds() - started) + " s, " +
                  std::to_string(commands) + " lines, user " + user);
  {
    // Closing the fd and releasing the counts share the lock with Accept. A host's entry is erased
    // once its count reaches zero.
    const std::scoped_lock lock(connectionsMutex_);
    close(c.fd);
    const std::string host = HostOf(c.peer);
    if (--perAddress_[host] <= 0) perAddress_.erase(host);
    --active_;
  }
  c.done = true;
}

namespace {
// The server that OnSignal forwards to, set only while Run is running.
NntpServer* signalTarget = nullptr;

// SIGHUP reloads, and every other signal handled here stops the server.
void OnSignal(int signal) {
  if (signalTarget == nullptr) return;
  if (signal == SIGHUP) {
    signalTarget->Reload();
  } else {
    signalTarget->Stop();
  }
}
}  // namespace

int RunServe(const ServeOptions& options) {
  // With SIGPIPE ignored, a write to a closed socket returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // One malloc arena per connection thread would keep each thread's freed
  // memory; a few shared ones keep the server's memory near what it holds.
  mallopt(M_ARENA_MAX, 4);
  NntpServer server(options);
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "quib: serve: %s\n", error.c_str());
    // Any Start failure exits with the usage exit code.
    return kip::kExUsage;
  }
  for (const std::string& where : server.bound())
    std::fprintf(stderr, "quib serve: listening on %s\n", where.c_str());
  std::fflush(stderr);
  signalTarget = &server;
  // sa_flags stays zero, so without SA_RESTART a signal interrupts poll with EINTR, which Run and
  // Serve treat as a retry.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  server.Run();
  signalTarget = nullptr;
  std::fprintf(stderr, "quib serve: stopped\n");
  return kip::kExOk;
}

}  // namespace quib::cli
