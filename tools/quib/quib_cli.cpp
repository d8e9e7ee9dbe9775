/*
 * Builds the quib command line with CLI11 and runs the chosen command. AddCommands points each
 * command's options at one shared Options value and gives each command a callback that, during
 * parsing, stores a runner in run; RunQuib calls that runner only after a parse succeeds. Before
 * parsing, a first word that is not an option and not a known command is rejected, with
 * EditDistance and NearestCommand supplying a suggestion. Every command line error returns the
 * usage exit code, while help and version leave through CLI11's own exit.
 */
#include "tools/quib/quib_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "msgbase/version.h"
#include "tools/common/exit_codes.h"
#include "tools/quib/cmd_serve.h"
#include "tools/quib/commands.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

constexpr const char* kBaseHelp =
    "pkt:FILE, msg:DIR, jam:PATH, squish:PATH, or a path whose extension or content tells the "
    "format";
constexpr const char* kRangeHelp = "N, N-M, N- or a comma list of them";
constexpr const char* kCharsetHelp =
    "code page of messages without a CHRS or CODEPAGE kludge (CP437, CP866, CP850, LATIN-1, "
    "UTF-8, KOI8-R, CP1251, CP1252)";

// One value holds the parsed options of every command; the runners that the callbacks store keep
// references into it, so it must live until the runner has returned, as it does in RunQuib.
struct Options {
  InfoOptions info;
  ListOptions list;
  ShowOptions show;
  CopyOptions copy;
  DeleteOptions remove;
  CheckOptions check;
  OriginsOptions origins;
  PurgeOptions purge;
  LinkOptions link;
  DupesOptions dupes;
  PackOptions pack;
  // What --from, --to and --password of copy give, before they become
  // CopyOptions' optional fields.
  std::string copyFrom;
  std::string copyTo;
  std::string copyPassword;
  PostOptions post;
  PasswdOptions passwd;
};

// A whole number from 0 to the most that an int holds, such as DAYS or N. The
// error names the value, where CLI11's own range check prints a bound of
// hundreds of digits.
CLI::Validator WholeNumber() {
  // CLI11 takes an empty string as success and any other text as the error message.
  return {[](const std::string& text) -> std::string {
            int value = 0;
            const char* end = text.data() + text.size();
            const auto [at, error] = std::from_chars(text.data(), end, value);
            // from_chars stops at a sign such as "+5", fails on empty text and reports an overflow
            // as an error; at == end rejects trailing text such as "5x", and value >= 0 rejects
            // "-1".
            if (error == std::errc() && at == end && value >= 0) return {};
            return "'" + text + "' is not a whole number from 0 to " +
                   std::to_string(std::numeric_limits<int>::max());
          },
          ""};
}

// The number of single-letter edits (insert, delete, change, swap two
// neighbours) that turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i letters of a and the first j letters of b; the
  // first row and column count the inserts or deletes needed against an empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two neighbouring letters in swapped order cost one edit, so EditDistance("lsit", "list")
      // is 1 where plain inserts, deletes and changes would need 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command that word most likely misspells: the nearest within two
// edits, or the one word begins; "" when none is near.
std::string NearestCommand(std::string_view word, const std::vector<std::string>& commands) {
  constexpr std::size_t kMostEdits = 2;
  std::string nearest;
  // Starting best at kMostEdits + 1 means only a distance of 2 or less is accepted; on a tie the
  // first command in the list's order wins, because only a strictly smaller distance replaces it.
  std::size_t best = kMostEdits + 1;
  for (const std::string& command : commands) {
    const std::size_t distance = EditDistance(word, command);
    if (distance < best) {
      best = distance;
      nearest = command;
    }
  }
  // The prefix fallback applies only to words of two or more letters that nothing lies near: "ori"
  // is 4 edits from "origins", yet it still yields "origins" because "origins" begins with it.
  if (!nearest.empty() || word.size() < 2) return nearest;
  for (const std::string& command : commands) {
    if (command.starts_with(word)) return command;
  }
  return {};
}

// The command line after the program name, with "help [COMMAND]" turned
// into "[COMMAND] --help".
std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  // "help" alone becomes "--help", and "help show extra" becomes "show --help", because every word
  // after the command is dropped.
  if (!args.empty() && args.front() == "help") {
    args.erase(args.begin());
    args.resize(std::min<std::size_t>(args.size(), 1));
    args.emplace_back("--help");
  }
  return args;
}

void AddCharset(CLI::App& command, std::string& charset) {
  // When --charset is not given, the QUIB_CHARSET environment variable supplies the value, and the
  // help shows the field's initial value as the default.
  command.add_option("--charset", charset, kCharsetHelp)
      ->envname("QUIB_CHARSET")
      ->capture_default_str();
}

// Adds the commands to app; run receives the chosen command's runner.
void AddCommands(CLI::App& app, Options& o, std::function<int()>& run) {
  CLI::App* info = app.add_subcommand("info", "Show the format, files and header facts of a base");
  info->add_option("BASE", o.info.base, kBaseHelp)->required();
  info->callback([&] { run = [&] { return RunInfo(o.info); }; });

  CLI::App* list = app.add_subcommand("list", "One line per message of a base");
  list->add_option("BASE", o.list.base, kBaseHelp)->required();
  list->add_option("RANGE", o.list.range, kRangeHelp);
  list->add_flag("--json", o.list.json, "one JSON object per line (NDJSON)");
  AddCharset(*list, o.list.charset);
  list->callback([&] { run = [&] { return RunList(o.list); }; });

  CLI::App* show = app.add_subcommand("show", "Show whole messages");
  show->add_option("BASE", o.show.base, kBaseHelp)->required();
  show->add_option("N", o.show.numbers, "message numbers or ranges")->required();
  show->add_flag("--json", o.show.json, "every field as one JSON object per line");
  show->add_flag("--raw", o.show.raw,
                 "write the control characters of messages as they are (ESC, BEL, ...), not "
                 "escaped");
  AddCharset(*show, o.show.charset);
  show->callback([&] { run = [&] { return RunShow(o.show); }; });

  CLI::App* copy =
      app.add_subcommand("copy", "Copy messages into another base, created when missing");
  copy->add_option("SRC", o.copy.source, kBaseHelp)->required();
  copy->add_option("DST", o.copy.destination, kBaseHelp)->required();
  copy->add_option("RANGE", o.copy.range, kRangeHelp);
  copy->add_option("--area", o.copy.area,
                   "the echo area tag of every copied echomail message (needed to copy echomail "
                   "from a JAM, Squish or message-directory base into a packet)");
  copy->add_flag("-q,--quiet", o.copy.quiet, "no progress bar and no summary");
  copy->add_flag("--skip-existing", o.copy.skipExisting,
                 "leave out the messages DST holds already (the same MSGID, or without one the "
                 "same header and text): finishes an interrupted copy");
  CLI::Option* copyFrom =
      copy->add_option("--from", o.copyFrom,
                       "packet DST: the origin address of its header (zone:net/node[.point])")
          ->type_name("ADDR");
  CLI::Option* copyTo = copy->add_option("--to", o.copyTo,
                                         "packet DST: the destination address of its header "
                                         "(zone:net/node[.point])")
                            ->type_name("ADDR");
  CLI::Option* copyPassword =
      copy->add_option("--password", o.copyPassword,
                       "packet DST: the password of its header (at most 8 characters)")
          ->type_name("PW");
  // The option pointers are captured by value because they are locals of AddCommands, which has
  // returned by the time the parse fires this callback.
  copy->callback([&o, &run, copyFrom, copyTo, copyPassword] {
    // count() tells an option that was given apart from one left out, so an option given an empty
    // value still sets the field, and an omitted one leaves the optional field empty.
    if (copyFrom->count() > 0) o.copy.origAddress = o.copyFrom;
    if (copyTo->count() > 0) o.copy.destAddress = o.copyTo;
    if (copyPassword->count() > 0) o.copy.password = o.copyPassword;
    run = [&o] { return RunCopy(o.copy); };
  });

  CLI::App* remove = app.add_subcommand("delete", "Delete messages");
  remove->add_option("BASE", o.remove.base, kBaseHelp)->required();
  remove->add_option("N", o.remove.numbers, "message numbers or ranges")->required();
  remove->add_flag("-n,--dry-run", o.remove.dryRun, "say what would be deleted, change nothing");
  remove->callback([&] { run = [&] { return RunDelete(o.remove); }; });

  CLI::App* check = app.add_subcommand("check", "Check every structure of a base");
  check->add_option("BASE", o.check.base, kBaseHelp)->required();
  check->add_flag("--repair", o.check.repair,
                  "finish an interrupted pack, or remove the files of one that did not switch");
  check->callback([&] { run = [&] { return RunCheck(o.check); }; });

  CLI::App* origins =
      app.add_subcommand("origins", "Merge the origin lines of bases into an origin list file");
  // BASE is bound to a list here, so it takes every remaining positional word.
  origins->add_option("BASE", o.origins.bases, kBaseHelp)->required();
  origins->add_option("--into", o.origins.list, "the origin list file (kip's format)")->required();
  origins->callback([&] { run = [&] { return RunOrigins(o.origins); }; });

  CLI::App* purge = app.add_subcommand("purge", "Delete old messages");
  purge->add_option("BASE", o.purge.base, kBaseHelp)->required();
  CLI::Option* older =
      purge->add_option("--older-than", o.purge.olderThanDays, "delete messages older than DAYS")
          ->check(WholeNumber());
  // Giving both --keep and --older-than is a parse error, which RunQuib turns into the usage exit
  // code.
  purge->add_option("--keep", o.purge.keep, "delete all but the N newest messages")
      ->check(WholeNumber())
      ->excludes(older);
  purge->add_flag("--by-arrival", o.purge.byArrival, "age by arrival, not by writing");
  purge->add_flag("-n,--dry-run", o.purge.dryRun, "list what would be deleted, change nothing");
  purge->callback([&] { run = [&] { return RunPurge(o.purge); }; });

  CLI::App* pack =
      app.add_subcommand("pack", "Rewrite a JAM or Squish base without its deleted messages");
  pack->add_flag("--renumber", o.pack.renumber,
                 "message directory: number the messages 1..n, reply numbers following");
  pack->add_option("BASE", o.pack.base, kBaseHelp)->required();
  pack->add_flag("-n,--dry-run", o.pack.dryRun, "say what would be packed, change nothing");
  pack->callback([&] { run = [&] { return RunPack(o.pack); }; });

  CLI::App* link = app.add_subcommand("link", "Rebuild the reply links from MSGID and REPLY");
  link->add_option("BASE", o.link.base, kBaseHelp)->required();
  link->add_flag("--by-subject", o.link.bySubject, "link a message without REPLY by its subject");
  link->add_flag("-n,--dry-run", o.link.dryRun,
                 "say how many replies would be linked, change nothing");
  link->callback([&] { run = [&] { return RunLink(o.link); }; });

  CLI::App* dupes = app.add_subcommand("dupes", "Find duplicate messages within and across bases");
  dupes->add_option("BASE", o.dupes.bases, kBaseHelp)->required();
  dupes->add_flag("--delete", o.dupes.remove, "delete every duplicate but the first");
  dupes->callback([&] { run = [&] { return RunDupes(o.dupes); }; });

  CLI::App* post = app.add_subcommand("post", "Write a new message into an area from a text");
  post->add_option("AREA", o.post.area,
                   "an area tag of the configuration, or without one a base name (" +
                       std::string(kBaseHelp) + ")")
      ->required();
  CLI::Option* areas = post->add_option("--areas", o.post.areasFile, "quib's areas file (quib(5))");
  // --fidoconfig and --areas cannot be given together.
  post->add_option("--fidoconfig", o.post.fidoconfig, "a husky fidoconfig file")->excludes(areas);
  post->add_option("--from", o.post.fromName, "the sender's name")->required();
  post->add_option("--to", o.post.toName, "the recipient's name")->capture_default_str();
  post->add_option("--subject", o.post.subject, "the subject")->required();
  post->add_option("--reply", o.post.reply, "the number of the message this one answers")
      ->check(WholeNumber());
  post->add_option("--charset", o.post.charset,
                   "code page to store the message in (default: the area's)");
  post->add_option("--address", o.post.address, "the node's address Z:N/F[.P]");
  post->add_option("--to-address", o.post.toAddress, "netmail: the recipient's address");
  post->add_option("--origin", o.post.origin,
                   "the origin line's text (default: the configuration's, else the host name)");
  post->add_option("--file", o.post.file, "read the text from FILE, not standard input");
  post->add_flag("-n,--dry-run", o.post.dryRun, "print the message as show would, write nothing");
  post->callback([&] { run = [&] { return RunPost(o.post); }; });

  CLI::App* passwd =
      app.add_subcommand("passwd", "Make a users-file line from a password read on standard input");
  passwd->add_option("USER", o.passwd.user, "the user's name")->required();
  passwd->callback([&] { run = [&] { return RunPasswd(o.passwd); }; });

  AddServeCommand(app, run);
}

}  // namespace

int RunQuib(int argc, const char* const* argv) {
  CLI::App app("quib: inspect, convert, check and edit FidoNet message bases", "quib");
  app.set_version_flag("--version", std::string("quib ") + kVersion);
  // Exactly one command must be given; a command line without one fails the parse.
  app.require_subcommand(1);
  app.footer(
      "quib help COMMAND (or quib COMMAND --help) shows a command's options.\n"
      "Exit status: 0 ok, 64 usage, 65 data error or problems found, 66 no such base, 73 cannot "
      "create, 74 I/O error, 75 locked, 130/143 copy stopped by SIGINT/SIGTERM. See quib(1).");
  Options options;
  std::function<int()> run;
  AddCommands(app, options, run);
  std::vector<std::string> args = Arguments(argc, argv);
  // The first word that is no option names the command: an unknown one is
  // reported as such, with the command it most likely misspells.
  std::vector<std::string> commands;
  // A filter that accepts every subcommand lists all registered commands, including serve, which
  // AddServeCommand added.
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
    commands.push_back(command->get_name());
  // The check runs only when the first word is no option, so a line such as "--version" or
  // "--help" still reaches CLI11.
  if (!args.empty() && !args.front().starts_with('-') &&
      std::find(commands.begin(), commands.end(), args.front()) == commands.end()) {
    const std::string nearest = NearestCommand(args.front(), commands);
    Report("usage", "unknown command '" + args.front() + "'" +
                        (nearest.empty() ? std::string(" (quib --help shows the commands)")
                                         : ", did you mean '" + nearest + "'?"));
    return kip::kExUsage;
  }
  // CLI11 takes the arguments last to first.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    Report("usage", what + " (quib --help shows the commands)");
    return kip::kExUsage;
  }
  // run stays empty only if no command's callback fired; that case is treated as a usage error
  // rather than calling an empty function.
  return run ? run() : kip::kExUsage;
}

}  // namespace quib::cli
