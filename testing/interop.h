// Independent FidoNet software that interop tests run as black boxes: Debian's
// crashmail tosser, the npm package fidonet-jam through the Node script
// testing/interop/read_jam.js, and husky's smapi through smapi-write. CMake passes where they are
// (KIP_CRASHMAIL, KIP_NODE, KIP_INTEROP_MODULES); .ci/run installs them.
#ifndef KIP_TESTING_INTEROP_H_
#define KIP_TESTING_INTEROP_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/fixtures.h"
#include "testing/run_program.h"

namespace quib::testing {

// Empty when crashmail can be run; otherwise a message that names what is
// missing and how to get it.
std::string MissingCrashmail();
// Empty when node and the installed fidonet-jam package are there; otherwise
// a message that names what is missing and how to get it.
std::string MissingFidonetJam();
// The smapi black box name (smapi-list or smapi-write) in
// ../shared/tools/smapi/bin beside the source tree.
std::string SmapiProgram(std::string_view name);
// Empty when smapi-write can be run; otherwise a message that names what is
// missing.
std::string MissingSmapi();
// True when the environment sets KIP_REQUIRE_INTEROP to 1: a missing tool is
// then an error of the test run rather than a reason to skip.
bool InteropRequired();

// One area of a generated crashmail configuration, stored as a JAM base.
struct CrashmailArea {
  std::string tag;       // echo area tag; empty for the netmail area
  std::string aka;       // the address crashmail uses in this area (zone:net/node)
  std::string pathStem;  // the JAM base, without extension
};

// Writes a crashmail configuration into dir (the file crashmail.prefs and the
// folders in/, out/ and tmp/ it names) with every address of areas as an
// AKA, the given areas, a BAD area at dir/bad (the .jhr file there shows that
// crashmail refused something), no duplicate check, no routing (all netmail
// is imported) and SEEN-BY lines imported. Then tosses each packet, one
// crashmail run per packet in the given order, without packet security;
// each packet is copied into in/ under an 8-digit hex name first, since
// crashmail takes no other names. Adds a gtest failure for a run that does
// not exit with 0 or leaves its packet behind. Returns what the runs printed.
std::string TossWithCrashmail(const TempDir& dir, const std::vector<CrashmailArea>& areas,
                              const std::vector<std::string>& packets);

// Tosses packet with crashmail set up as the node aka with packet security
// on: the packet must be addressed to aka and come from node (zone:net/node)
// with password, or crashmail renames it to *.bad in dir/in/. Netmail is
// imported into the JAM base dir/netmail, everything else goes to dir/bad.
// The packet is copied into in/ as 00000001.pkt first. Returns what
// crashmail printed; exitCode is its exit code.
ProgramResult TossSecurelyWithCrashmail(const TempDir& dir, const std::string& aka,
                                        const std::string& node, const std::string& password,
                                        const std::string& packet);

// Runs read_jam.js over the JAM base pathStem (the base path without
// extension): the live messages as fidonet-jam reads them, one JSON object
// per line (see the script).
ProgramResult ReadWithFidonetJam(const std::string& pathStem);

// The JSON string literal that JavaScript's JSON.stringify makes of the
// UTF-8 text s: quotes around it, '"' and '\' escaped, \b \t \n \f \r for
// those controls and \u00xx for the other characters below 0x20.
std::string JsonString(std::string_view s);
// The UTF-8 text of bytes read as Latin-1 (each byte one character).
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace quib::testing

// Ends the test when the interop tool that the expression missing (a
// std::string: empty when the tool is there) reports absent: skipped with
// that message, or failed when InteropRequired(). Returns from the enclosing
// function, like SKIP_WITHOUT_SAMPLES.
#define SKIP_WITHOUT_INTEROP(missing)                                                      \
  do {                                                                                     \
    if (const std::string kipMissingTool = (missing); !kipMissingTool.empty()) {           \
      if (::quib::testing::InteropRequired()) {                                            \
        FAIL() << kipMissingTool << " (KIP_REQUIRE_INTEROP=1 makes its absence an error)"; \
      }                                                                                    \
      GTEST_SKIP() << kipMissingTool;                                                      \
    }                                                                                      \
  } while (false)

#endif  // KIP_TESTING_INTEROP_H_
