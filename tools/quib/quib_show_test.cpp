// quib show on a terminal: control characters that mail carries are shown
// escaped, never written, unless --raw asks for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "msgbase/formats/pkt/pkt_base.h"
#include "msgbase/msg_record.h"
#include "testing/fixtures.h"
#include "testing/run_program.h"
#include "tools/quib/message_view.h"

namespace quib::cli {
namespace {

using testing::ProgramResult;
using testing::RunQuib;
using testing::TempDir;

// True when text holds a control byte other than LF and TAB.
bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    // The cast keeps bytes of 0x80 and above from turning negative, so UTF-8 lead and continuation
    // bytes never count as control bytes.
    const auto byte = static_cast<unsigned char>(c);
    // CR counts as a control byte here, so the shown output passes only if CR was turned into a
    // line break or escaped.
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

TEST(TerminalSafeTest, ShowsControlCharactersInCaretFormAndC1AsCodePoints) {
  // Caret form adds 0x40 to the byte, so ESC (0x1B) becomes ^[ and BEL (0x07) becomes ^G.
  EXPECT_EQ(TerminalSafe("a\x1b]0;t\x07z"), "a^[]0;t^Gz");
  EXPECT_EQ(TerminalSafe("\x1b[2J\n\tx\x7f\r"), "^[[2J\n\tx^?^M");
  // The sequence C2 9B is UTF-8 for the C1 control U+009B and is shown as a code point; the other
  // two-byte sequences are printable and pass through unchanged.
  EXPECT_EQ(TerminalSafe("\xc2\x9b"
                         "2J \xc2\xa0 \xd0\x9f"),
            "<U+009B>2J \xc2\xa0 \xd0\x9f");
  // The explicit length of 1 keeps the NUL byte from ending the literal as a terminator.
  EXPECT_EQ(TerminalSafe(std::string_view("\0", 1)), "^@");
}

TEST(QuibShowTest, ControlCharactersOfMailAreEscapedUnlessRaw) {
  TempDir dir;
  {
    PktBase packet;
    ASSERT_EQ(packet.Create(dir.File("mail.pkt"), kDenyWrite), kStatusOk);
    MsgRecord r;
    r.fromName = "Eve\x07";
    r.toName = "All";
    r.subject = "\x1b]0;owned\x07 title";
    r.dateText = "05 Mar 99  14:02:32";
    r.origZone = r.destZone = 2;
    r.origNet = r.destNet = 5020;
    r.origNode = 1;
    r.destNode = 2;
    r.origPoint = r.destPoint = 0;
    // CR ends each body line, so at 63 the CRs show as line breaks, while backspace and form feed
    // become ^H and ^L.
    r.text->Assign("Hi\x1b[2J\rtab\there\x08\x0c\r");
    ASSERT_EQ(packet.AppendMsg(&r), kStatusOk);
  }
  const ProgramResult shown = RunQuib({"show", "mail.pkt", "1"}, dir.path());
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_FALSE(HasControlByte(shown.out)) << shown.out;
  EXPECT_NE(shown.out.find("Subject:  ^[]0;owned^G title\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Hi^[[2J\ntab\there^H^L\n"), std::string::npos) << shown.out;

  const ProgramResult raw = RunQuib({"show", "--raw", "mail.pkt", "1"}, dir.path());
  EXPECT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_NE(raw.out.find("Subject:  \x1b]0;owned\x07 title\n"), std::string::npos);
  EXPECT_NE(raw.out.find("Hi\x1b[2J\n"), std::string::npos);

  // JSON escapes them as JSON does.
  const ProgramResult json = RunQuib({"show", "--json", "mail.pkt", "1"}, dir.path());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_FALSE(HasControlByte(json.out.substr(0, json.out.size() - 1)));
  EXPECT_NE(json.out.find(R"("subject":"\u001b]0;owned\u0007 title")"), std::string::npos);
}

}  // namespace
}  // namespace quib::cli
