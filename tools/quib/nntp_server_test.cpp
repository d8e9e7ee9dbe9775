/*
 * Runs an NntpServer inside the test process and drives it over real loopback sockets.
 * RunningServer starts the server and runs Run on its own thread, and its destructor stops and
 * joins it. Client speaks raw bytes from a chosen source address. Node and SampleNode build
 * temporary areas and users files, and their Options feed the server. The tests cover hostile
 * input, the per-address cap, timeouts, reload, outside Python and Perl clients over sample bases,
 * and TLS. Some tests compare descriptor counts before and after to show that the server closed
 * everything it opened.
 */
#include "tools/quib/nntp_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/text/flags.h"
#include "testing/fixtures.h"
#include "testing/interop.h"
#include "testing/run_program.h"
#include "testing/tool_bases.h"
#include "tools/quib/users.h"

namespace quib::cli {
namespace {

using testing::TempDir;

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor that opendir
// itself holds. That overhead is the same on every call, so two counts can still be compared.
// Without /proc both calls return -1 and compare equal.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr)
    ++count;
  closedir(dir);
  return count;
}

// A server of the test process on a free loopback port, run by a thread.
class RunningServer {
 public:
  // Run goes to a thread only when Start succeeded, so a failed start leaves nothing for the
  // destructor to join.
  explicit RunningServer(ServeOptions options) : server_(std::move(options)) {
    std::string error;
    started_ = server_.Start(error);
    EXPECT_TRUE(started_) << error;
    if (started_) thread_ = std::thread([this] { server_.Run(); });
  }
  // Stop has to come before join, because Run returns only after Stop.
  ~RunningServer() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  // The first plain listener, since ports() lists plain sockets before TLS ones; the TLS test
  // reads ports()[1] for its implicit-TLS socket.
  [[nodiscard]] int port() const { return server_.ports().front(); }
  NntpServer& server() { return server_; }

 private:
  NntpServer server_;
  bool started_ = false;
  std::thread thread_;
};

// A raw client connection from address (127.0.0.1, 127.0.0.2, ...).
class Client {
 public:
  // Binds the local end to `from` before connecting, so the server sees a distinct client address
  // such as 127.0.0.2. The socket and bind results are not checked; connected() reports only
  // whether connect succeeded.
  Client(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a write to a connection the server already closed fail with an error
      // instead of raising SIGPIPE in the test process.
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Reads until the received bytes end with terminator, the peer closes or
  // waitMs pass without data; what was received.
  std::string ReadUntil(std::string_view terminator, int waitMs = 10000) {
    // A poll timeout simply returns what has arrived so far. A zero or failed recv sets closed_,
    // and the timeout test uses that to tell a server close apart from waiting it out.
    std::string got;
    while (!got.ends_with(terminator)) {
      pollfd watched{fd_, POLLIN, 0};
      if (poll(&watched, 1, waitMs) <= 0) break;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string Line(int waitMs = 10000) { return ReadUntil("\r\n", waitMs); }
  // Sends a command and reads its answer: one line, or a block up to ".".
  std::string Ask(std::string_view command, bool block = false) {
    // Every command gets CRLF appended. A block answer is read up to the "." terminator line,
    // anything else up to the first CRLF.
    Send(std::string(command) + "\r\n");
    return ReadUntil(block ? "\r\n.\r\n" : "\r\n");
  }
  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The tool messages as a JAM base TEST, and a users file with alice.
struct Node {
  // Writes the tool messages as a JAM base from the "jam" entry of the tool formats. The areas tag
  // TEST becomes group "test", which holds 3 articles according to the "211 3 1 3 test" check
  // below. alice's password is stored through HashPassword.
  Node() {
    const testing::ToolFormat* jam = nullptr;
    for (const testing::ToolFormat& format : testing::ToolFormats()) {
      if (std::string_view(format.name) == "jam") jam = &format;
    }
    ok = jam != nullptr && jam->write(dir.File("test"));
    ok = ok && testing::WriteFile(dir.File("areas"),
                                  "@address 2:5020/1042\n"
                                  "TEST jam:" +
                                      dir.File("test") + " The test area\n");
    ok = ok && testing::WriteFile(dir.File("users"), "alice:" + HashPassword("secret") + "\n");
  }
  // authDelayMs 100 keeps the failed-password cases fast. maxArticle 8192 is smaller than the
  // 9000-odd byte post in the hostile table. maxPerAddress 8 is the figure the starvation test
  // counts refusals against.
  ServeOptions Options() const {
    ServeOptions options;
    options.areas = dir.File("areas");
    options.users = dir.File("users");
    options.listen = {"127.0.0.1:0"};
    options.authDelayMs = 100;
    options.maxPerAddress = 8;
    options.maxConnections = 40;
    options.maxArticle = 8192;
    return options;
  }
  TempDir dir;
  bool ok = false;
};

// Each case opens a fresh connection, reads the 200 greeting, then reads exactly one line per
// send. A DATE answer of 111 after an error shows that the session survived it. The binary case
// passes its length (11) explicitly because the literal holds a NUL byte. Both AUTHINFO failures
// must carry identical text, so a client cannot tell an unknown user from a wrong password.
// "test,test" names two groups and FinishPost rejects that. Three 3000-byte lines exceed the 8192
// limit, and the following DATE shows the post was read through to its dot.
TEST(NntpServer, HostileInputTable) {
  const int before = OpenDescriptors();
  {
    Node node;
    ASSERT_TRUE(node.ok);
    RunningServer running(node.Options());
    ASSERT_TRUE(running.started());
    const struct {
      const char* what;
      std::vector<std::string> sends;    // each followed by reading one answer line
      std::vector<std::string> answers;  // prefixes, one per send
    } kCases[] = {
        {"overlong line, then service goes on",
         {std::string(5000, 'A') + "\r\n", "DATE\r\n"},
         {"501 ", "111 "}},
        {"overlong line over several reads",
         {std::string(70000, 'B') + "\r\n", "DATE\r\n"},
         {"501 ", "111 "}},
        {"binary garbage",
         {std::string("\x00\xff\x01GROUP\x80\r\n", 11), "DATE\r\n"},
         {"500 ", "111 "}},
        {"commands before MODE READER", {"GROUP test\r\n", "MODE READER\r\n"}, {"211 ", "201 "}},
        {"POST without AUTHINFO", {"POST\r\n"}, {"480 "}},
        {"wrong user and wrong password answer alike",
         {"AUTHINFO USER bob\r\n", "AUTHINFO PASS secret\r\n", "AUTHINFO USER alice\r\n",
          "AUTHINFO PASS wrong\r\n"},
         {"381 ", "481 authentication failed\r\n", "381 ", "481 authentication failed\r\n"}},
        {"a path as group", {"GROUP ../test\r\n", "GROUP ../../etc/passwd\r\n"}, {"411 ", "411 "}},
        {"an article with 2 groups",
         {"AUTHINFO USER alice\r\n", "AUTHINFO PASS secret\r\n", "POST\r\n",
          "Newsgroups: test,test\r\nFrom: a@b\r\nSubject: s\r\n\r\nx\r\n.\r\n"},
         {"381 ", "281 ", "340 ", "441 "}},
        {"an article over the limit",
         {"AUTHINFO USER alice\r\n", "AUTHINFO PASS secret\r\n", "POST\r\n",
          "Newsgroups: test\r\nFrom: a@b\r\nSubject: s\r\n\r\n" + std::string(3000, 'x') + "\r\n" +
              std::string(3000, 'x') + "\r\n" + std::string(3000, 'x') + "\r\n.\r\n",
          "DATE\r\n"},
         {"381 ", "281 ", "340 ", "441 ", "111 "}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.what);
      Client client(running.port());
      ASSERT_TRUE(client.connected());
      EXPECT_TRUE(client.Line().starts_with("200 "));
      for (std::size_t i = 0; i < c.sends.size(); ++i) {
        client.Send(c.sends[i]);
        const std::string answer = client.Line();
        EXPECT_TRUE(answer.starts_with(c.answers[i]))
            << c.sends[i].substr(0, 40) << " -> " << answer;
      }
    }
    // Clients that go away in the middle of a command or an answer.
    for (const char* half : {"GRO", "GROUP test\r\nOVER 1-\r\n", "POST\r\n", "AUTHINFO USER"}) {
      // Each client is destroyed at the end of its iteration, so the server sees the peer vanish
      // halfway through a command, a listing or a POST.
      Client client(running.port());
      client.Send(half);
    }
    // A fresh client after those aborted ones must still be greeted and see all 3 articles of
    // test.
    Client after(running.port());
    EXPECT_TRUE(after.Line().starts_with("200 "));
    EXPECT_TRUE(after.Ask("GROUP test").starts_with("211 3 1 3 test"));
  }
  // Runs after the block has destroyed the server and every client, so any socket or pipe the
  // server leaked would show up as a higher count.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(NntpServer, IdleConnectionsFromOneAddressDoNotStarveOthers) {
  const int before = OpenDescriptors();
  {
    Node node;
    ASSERT_TRUE(node.ok);
    RunningServer running(node.Options());
    ASSERT_TRUE(running.started());
    std::vector<std::unique_ptr<Client>> idle;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
      idle.push_back(std::make_unique<Client>(running.port(), "127.0.0.2"));
      const std::string greeting = idle.back()->Line();
      if (greeting.starts_with("400 ")) ++refused;
      // A well-behaved client is served all along.
      if (i % 250 == 0) {
        Client good(running.port());
        EXPECT_TRUE(good.Line().starts_with("200 "));
        EXPECT_TRUE(good.Ask("GROUP test").starts_with("211 "));
        EXPECT_TRUE(good.Ask("OVER 1-3", true).starts_with("224 "));
      }
    }
    EXPECT_EQ(refused, 1000 - node.Options().maxPerAddress);
    // Allows one connection beyond the per-address cap of 8.
    EXPECT_LE(running.server().connections(), node.Options().maxPerAddress + 1);
    idle.clear();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// With both deadlines at 1 second, the silent client must receive a 400 line within the 10-second
// read. The slow client starts a line without its CRLF. ReadUntil on a terminator that never
// arrives returns only when the server closes the socket or 10 seconds pass, and closed() tells
// the two apart.
TEST(NntpServer, IdleAndSlowClientsTimeOut) {
  Node node;
  ASSERT_TRUE(node.ok);
  ServeOptions options = node.Options();
  options.idleSeconds = 1;
  options.lineSeconds = 1;
  RunningServer running(options);
  ASSERT_TRUE(running.started());
  Client idle(running.port());
  EXPECT_TRUE(idle.Line().starts_with("200 "));
  EXPECT_TRUE(idle.Line(10000).starts_with("400 "));
  Client slow(running.port());
  EXPECT_TRUE(slow.Line().starts_with("200 "));
  slow.Send("GROUP te");
  slow.ReadUntil("never", 10000);
  EXPECT_TRUE(slow.closed());
}

// SECOND points at the same JAM base as TEST. Reload only takes effect at the next turn of Run, so
// the test polls for up to 100 × 50 ms, about 5 seconds. It uses the connection that was already
// open, because HandleLine fetches the configuration again for every line.
TEST(NntpServer, ReloadTakesNewAreas) {
  Node node;
  ASSERT_TRUE(node.ok);
  RunningServer running(node.Options());
  ASSERT_TRUE(running.started());
  Client client(running.port());
  client.Line();
  EXPECT_TRUE(client.Ask("GROUP second").starts_with("411 "));
  ASSERT_TRUE(testing::WriteFile(
      node.dir.File("areas"),
      "TEST jam:" + node.dir.File("test") + "\nSECOND jam:" + node.dir.File("test") + "\n"));
  running.server().Reload();
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = client.Ask("GROUP second").starts_with("211 ");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
}

// The shared samples as a node: a Squish and a JAM copy of the Cyrillic
// CP866 area and the message-directory probe messages.
struct SampleNode {
  // Copies the Squish files (.sqd, .sqi), the JAM files (.jhr, .jdt, .jdx) and a message directory
  // of the same samples into the temporary directory. Both chainik areas are declared CP866 so
  // their text is converted. The password "pw 1" contains a blank, which exercises AuthInfo taking
  // the rest of the line as the password.
  SampleNode() {
    const auto copy = [this](const std::string& from, const std::string& to) {
      std::error_code error;
      std::filesystem::copy(testing::SamplePath(from), dir.File(to),
                            std::filesystem::copy_options::recursive, error);
      return !error;
    };
    ok = copy("squish/smapi/chainik150.sqd", "sq.sqd") &&
         copy("squish/smapi/chainik150.sqi", "sq.sqi");
    ok = ok && copy("jam/smapi/chainik150.jhr", "jm.jhr") &&
         copy("jam/smapi/chainik150.jdt", "jm.jdt") && copy("jam/smapi/chainik150.jdx", "jm.jdx");
    std::filesystem::create_directory(dir.File("md"));
    ok = ok && copy("msgdir/smapi", "md");
    ok = ok && testing::WriteFile(dir.File("areas"),
                                  "@address 2:5020/1042.7\n@origin Quib test node\n"
                                  "SQ.CHAINIK squish:" +
                                      dir.File("sq") +
                                      " charset=CP866 Linux, Squish copy\n"
                                      "JAM.CHAINIK jam:" +
                                      dir.File("jm") +
                                      " charset=CP866 Linux, JAM copy\n"
                                      "MSG.PROBE msg:" +
                                      dir.File("md") + " Probe messages\n");
    ok = ok && testing::WriteFile(dir.File("users"), "tester:" + HashPassword("pw 1") + "\n");
  }
  ServeOptions Options() const {
    ServeOptions options;
    options.areas = dir.File("areas");
    options.users = dir.File("users");
    options.listen = {"127.0.0.1:0"};
    return options;
  }
  TempDir dir;
  bool ok = false;
};

// The Python script reads all three groups and posts once; its output must show 150, 150 and 3
// articles, UTF-8 subjects and a 240 answer. The Perl run that follows must then see sq.chainik as
// 151 1 151, so the post landed in the Squish copy. After that, the test reads message 151
// straight from the base and checks its fields.
TEST(NntpServer, RealClientsReadAndPostOverTheSamples) {
  SKIP_WITHOUT_SAMPLES();
  SampleNode node;
  ASSERT_TRUE(node.ok);
  RunningServer running(node.Options());
  ASSERT_TRUE(running.started());
  const std::string port = std::to_string(running.port());

  const testing::ProgramResult python = testing::RunProgram(
      "/usr/bin/timeout",
      {"120", "/usr/bin/python3", testing::SourcePath("testing/nntp/read_and_post.py"), port,
       "tester", "pw 1", "sq.chainik", "jam.chainik", "msg.probe"});
  ASSERT_EQ(python.exitCode, 0) << python.out << python.err;
  EXPECT_NE(python.out.find("group sq.chainik 150"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find("group jam.chainik 150"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find("group msg.probe 3"), std::string::npos) << python.out;
  // CP866 subjects and bodies arrive as UTF-8.
  EXPECT_NE(python.out.find("over sq.chainik 1 Видео о Линуксе"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find("over jam.chainik 1 Видео о Линуксе"), std::string::npos) << python.out;
  EXPECT_NE(python.out.find("body msg.probe 1 Hello from message 1."), std::string::npos)
      << python.out;
  EXPECT_NE(python.out.find("posted 240 "), std::string::npos) << python.out;

  const testing::ProgramResult perl = testing::RunProgram(
      "/usr/bin/timeout", {"120", "/usr/bin/perl", testing::SourcePath("testing/nntp/read.pl"),
                           port, "sq.chainik", "jam.chainik", "msg.probe"});
  ASSERT_EQ(perl.exitCode, 0) << perl.out << perl.err;
  EXPECT_NE(perl.out.find("group sq.chainik 151 1 151"), std::string::npos) << perl.out;
  EXPECT_NE(perl.out.find("over jam.chainik 150"), std::string::npos) << perl.out;
  EXPECT_NE(perl.out.find("article msg.probe 4 <"), std::string::npos) << perl.out;

  // The reply as the library reads it.
  std::unique_ptr<MsgBase> base =
      OpenBase("squish:" + node.dir.File("sq"), kDenyNone, BaseAccess::kReadOnly);
  ASSERT_NE(base, nullptr);
  MsgRecord first;
  MsgRecord reply;
  ASSERT_EQ(base->ReadMsg(&first, 1), kStatusOk);
  ASSERT_EQ(base->ReadMsg(&reply, 151), kStatusOk);
  EXPECT_EQ(reply.fromName.view(), "Test User");
  // The reply's To comes from the author of the article it answers, which FinishPost finds through
  // the References header.
  EXPECT_EQ(reply.toName.view(), first.fromName.view());
  EXPECT_EQ(reply.subject.view(), "\x8E\xE2\xA2\xA5\xE2");  // "Ответ" in CP866
  EXPECT_TRUE(reply.hadMsgId);
  EXPECT_TRUE(reply.msgId.view().starts_with("2:5020/1042.7 "));
  EXPECT_EQ(reply.replyId.view(), first.msgId.view());
  EXPECT_FALSE(reply.tearLine.empty());
  EXPECT_NE(reply.origin.view().find("Quib test node"), std::string_view::npos);
  EXPECT_NE(reply.attr & kAttrLocal, 0U);
  EXPECT_EQ(reply.attr & kAttrSent, 0U);
  // The leading-dot body line must appear with a single dot after "\r", which shows that the dot
  // was unstuffed once and that stored lines end in CR.
  EXPECT_NE(reply.text->view().find("\x8F\xE0\xA8\xA2\xA5\xE2 \xA8\xA7 nntplib\r.leading dot"),
            std::string_view::npos)
      << reply.text->view();
  bool chrs = false;
  for (const KludgePair* pair : *reply.kludges)
    chrs = chrs || pair->value().starts_with("CHRS: CP866");
  EXPECT_TRUE(chrs);
  // Closes the base before another program opens the same files.
  base.reset();

  // And as another program's library reads it.
  if (const std::string missing = testing::MissingSmapi(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const testing::ProgramResult listed =
      testing::RunProgram(testing::SmapiProgram("smapi-list"), {"squish", node.dir.File("sq")});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::size_t at = listed.out.find("MSG 151\n");
  ASSERT_NE(at, std::string::npos);
  const std::string block = listed.out.substr(at);
  EXPECT_NE(block.find("CTRL: ^AMSGID: 2:5020/1042.7 "), std::string::npos) << block;
  EXPECT_NE(block.find("CTRL: ^AREPLY: " + std::string(first.msgId.view())), std::string::npos)
      << block;
  EXPECT_NE(block.find("CTRL: ^ACHRS: CP866"), std::string::npos) << block;
  EXPECT_NE(block.find("\n--- "), std::string::npos) << block;
  EXPECT_NE(block.find(" * Origin: Quib test node"), std::string::npos) << block;
}

}  // namespace
}  // namespace quib::cli

namespace quib::cli {
namespace {

// Makes a self-signed certificate and skips the test when the openssl program fails. Adding
// tlsListen gives two ports: [0] is plain with STARTTLS and [1] is TLS from the first byte. On the
// plain socket AUTHINFO is neither advertised nor accepted (483). The script must then log in both
// ways and print exactly the two expected lines.
TEST(NntpServer, TlsBeforeAuthentication) {
  Node node;
  ASSERT_TRUE(node.ok);
  const testing::ProgramResult made = testing::RunProgram(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
       "-keyout", node.dir.File("key.pem"), "-out", node.dir.File("cert.pem")});
  if (made.exitCode != 0) GTEST_SKIP() << "no openssl program to make a certificate: " << made.err;
  ServeOptions options = node.Options();
  options.tlsCert = node.dir.File("cert.pem");
  options.tlsKey = node.dir.File("key.pem");
  options.tlsListen = {"127.0.0.1:0"};
  RunningServer running(options);
  ASSERT_TRUE(running.started());

  // In the clear: STARTTLS is offered, AUTHINFO is not taken.
  Client client(running.port());
  client.Line();
  const std::string capabilities = client.Ask("CAPABILITIES", true);
  EXPECT_NE(capabilities.find("STARTTLS\r\n"), std::string::npos) << capabilities;
  EXPECT_EQ(capabilities.find("AUTHINFO"), std::string::npos) << capabilities;
  EXPECT_TRUE(client.Ask("AUTHINFO USER alice").starts_with("483 "));
  EXPECT_TRUE(client.Ask("POST").starts_with("480 "));

  const testing::ProgramResult python = testing::RunProgram(
      "/usr/bin/timeout",
      {"60", "/usr/bin/python3", testing::SourcePath("testing/nntp/tls_login.py"),
       std::to_string(running.server().ports()[0]), std::to_string(running.server().ports()[1]),
       node.dir.File("cert.pem"), "alice", "secret", "test"});
  EXPECT_EQ(python.exitCode, 0) << python.out << python.err;
  EXPECT_EQ(python.out, "starttls 3\nimplicit 3\n");
}

}  // namespace
}  // namespace quib::cli
