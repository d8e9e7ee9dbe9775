/*
 * Locates the external interop tools and runs them as child processes through RunProgram. The
 * Missing* functions turn an absent tool into a message for SKIP_WITHOUT_INTEROP; the two toss
 * functions write a configuration made by CrashmailConfig into the test's TempDir, copy packets
 * into its in/ folder and run crashmail on them; ReadWithFidonetJam runs the Node reader script.
 * JsonString and Latin1ToUtf8 turn bytes into text in the form JavaScript produces.
 */
#include "testing/interop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace quib::testing {
namespace {

bool IsProgram(const std::string& path) {
  // An empty path counts as missing; access() grants X_OK on searchable directories too, hence the
  // directory check.
  return !path.empty() && access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

std::string FidonetJamPackage() {
  return std::string(KIP_INTEROP_MODULES) + "/fidonet-jam/package.json";
}

// A quoted string of crashmail's configuration; paths never hold quotes.
std::string Quoted(std::string_view s) {
  // Nothing inside s is escaped.
  return '"' + std::string(s) + "\"";
}

std::string CrashmailConfig(const TempDir& dir, const std::vector<CrashmailArea>& areas) {
  std::string config;
  const auto line = [&config](std::string_view text) { config.append(text).append("\n"); };
  line("SYSOP \"Interop Test\"");
  line("LOGFILE " + Quoted(dir.File("crashmail.log")));
  line("LOGLEVEL 3");
  line("DUPEFILE " + Quoted(dir.File("dupes")) + " 1000");
  line("DUPEMODE IGNORE");
  line("INBOUND " + Quoted(dir.File("in")));
  line("OUTBOUND " + Quoted(dir.File("out")));
  line("TEMPDIR " + Quoted(dir.File("tmp")));
  line("CREATEPKTDIR " + Quoted(dir.File("tmp")));
  line("PACKETDIR " + Quoted(dir.File("out")));
  line("STATSFILE " + Quoted(dir.File("stats")));
  line("NOROUTE");
  line("IMPORTSEENBY");
  std::set<std::string> akas;
  for (const CrashmailArea& area : areas) {
    // Each address becomes one AKA line, in the order it first appears; repeats are skipped.
    if (akas.insert(area.aka).second) line("AKA " + area.aka);
  }
  // With no areas there is no AKA yet, so 2:5020/1 is declared here; either way the BAD area below
  // uses the first area's address or this one.
  const std::string firstAka = areas.empty() ? "2:5020/1" : areas.front().aka;
  if (areas.empty()) line("AKA " + firstAka);
  line("AREA \"BAD\" " + firstAka + " JAM " + Quoted(dir.File("bad")));
  for (const CrashmailArea& area : areas) {
    // An empty tag turns the entry into crashmail's NETMAIL area instead of an echo AREA.
    if (area.tag.empty()) {
      line("NETMAIL \"NETMAIL\" " + area.aka + " JAM " + Quoted(area.pathStem));
    } else {
      line("AREA " + Quoted(area.tag) + " " + area.aka + " JAM " + Quoted(area.pathStem));
    }
  }
  return config;
}

}  // namespace

std::string MissingCrashmail() {
  if (IsProgram(KIP_CRASHMAIL)) return {};
  return "crashmail is not installed (apt-get install crashmail, then configure the build again)";
}

std::string MissingFidonetJam() {
  if (!IsProgram(KIP_NODE)) {
    return "node is not installed (apt-get install nodejs npm, then configure the build again)";
  }
  if (!std::filesystem::is_regular_file(FidonetJamPackage())) {
    return "the npm package fidonet-jam is not installed in " + std::string(KIP_INTEROP_MODULES) +
           " (run scripts/install_interop)";
  }
  return {};
}

std::string SmapiProgram(std::string_view name) {
  return SourcePath("../shared/tools/smapi/bin/" + std::string(name));
}

std::string MissingSmapi() {
  if (IsProgram(SmapiProgram("smapi-write"))) return {};
  return SmapiProgram("smapi-write") + " is not there (the smapi black boxes of the shared tools)";
}

bool InteropRequired() {
  const char* value = std::getenv("KIP_REQUIRE_INTEROP");
  return value != nullptr && std::string_view(value) == "1";
}

std::string TossWithCrashmail(const TempDir& dir, const std::vector<CrashmailArea>& areas,
                              const std::vector<std::string>& packets) {
  // create_directory returns false for a folder that already exists and throws on other failures,
  // since no error_code is passed.
  for (const char* folder : {"in", "out", "tmp"}) {
    std::filesystem::create_directory(dir.File(folder));
  }
  const std::string config = dir.File("crashmail.prefs");
  if (!WriteFile(config, CrashmailConfig(dir, areas))) {
    ADD_FAILURE() << "cannot write " << config;
    return {};
  }
  std::string printed;
  int serial = 0;
  for (const std::string& packet : packets) {
    char name[16];
    // serial counts from 1, so the first copy is in/00000001.pkt; 8 hex digits plus .pkt and the
    // NUL fit in name.
    std::snprintf(name, sizeof name, "%08x.pkt", ++serial);
    const std::string inbound = dir.File("in/") + name;
    if (!CopyFile(packet, inbound)) {
      ADD_FAILURE() << "cannot copy " << packet;
      continue;
    }
    // The copy gets owner read and write only, whatever permission bits copy_file brought from the
    // source.
    std::filesystem::permissions(
        inbound, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const ProgramResult run =
        RunProgram(KIP_CRASHMAIL, {"SETTINGS", config, "TOSSFILE", inbound, "NOSECURITY"});
    // Failed expectations do not stop the loop; later packets are still tossed.
    EXPECT_EQ(run.exitCode, 0) << packet << "\n" << run.out << run.err;
    EXPECT_FALSE(PathExists(inbound)) << "crashmail left " << packet << "\n" << run.out;
    printed += run.out + run.err;
  }
  return printed;
}

ProgramResult TossSecurelyWithCrashmail(const TempDir& dir, const std::string& aka,
                                        const std::string& node, const std::string& password,
                                        const std::string& packet) {
  for (const char* folder : {"in", "out", "tmp"}) {
    std::filesystem::create_directory(dir.File(folder));
  }
  const std::string config = dir.File("crashmail.prefs");
  const std::string inbound = dir.File("in/00000001.pkt");
  // The one configured area is netmail at dir/netmail, so echomail ends in the BAD area.
  std::string settings = CrashmailConfig(dir, {{"", aka, dir.File("netmail")}});
  // Appends packet-destination checking and a NODE line for node with an empty second field and
  // the quoted password.
  settings.append("CHECKPKTDEST\nNODE ").append(node).append(" \"\" ");
  settings.append(Quoted(password)).append(1, '\n');
  if (!WriteFile(config, settings) || !CopyFile(packet, inbound)) {
    ADD_FAILURE() << "cannot set up crashmail in " << dir.File("");
    return {};
  }
  return RunProgram(KIP_CRASHMAIL, {"SETTINGS", config, "TOSSFILE", inbound});
}

ProgramResult ReadWithFidonetJam(const std::string& pathStem) {
  // The script gets the module folder where fidonet-jam is installed and the base stem as
  // arguments.
  return RunProgram(KIP_NODE,
                    {SourcePath("testing/interop/read_jam.js"), KIP_INTEROP_MODULES, pathStem});
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  // Bytes are examined one at a time, so UTF-8 sequences and DEL pass through unchanged.
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Bytes 0x80 to 0xFF become a two-byte sequence: the lead is C2 or C3 from the top two bits,
      // the tail carries the low six; 0xE9 gives C3 A9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace quib::testing
