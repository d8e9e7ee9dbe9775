/*
 * Assembles the three files of a JAM base in memory from fixture structs, and moves them to and
 * from disk. BuildJamBase puts the base header into the .jhr string. Then, for each message, it
 * appends the fixed header and subfield area to .jhr, the text to .jdt and an eight-byte record to
 * the .jdx index. Offsets are read from the growing strings before each append. Lengths and
 * offsets default to the sizes of the parts, and a message's optional overrides let a test write
 * inconsistent bytes on purpose.
 */
#include "testing/jam_builder.h"

#include "testing/byte_builder.h"
#include "testing/fixtures.h"

namespace quib::testing {

bool JamFiles::WriteTo(const std::string& stem) const {
  // The && chain stops at the first failed write, so a false result can leave the earlier files
  // written and the later ones untouched.
  return WriteFile(stem + ".jhr", jhr) && WriteFile(stem + ".jdt", jdt) &&
         WriteFile(stem + ".jdx", jdx);
}

JamFiles JamFiles::ReadFrom(const std::string& stem) {
  return {ReadFile(stem + ".jhr"), ReadFile(stem + ".jdt"), ReadFile(stem + ".jdx")};
}

std::string JamBaseHeaderBytes(const JamFixtureBase& base) {
  ByteBuilder b;
  // The four signature bytes and five 32-bit fields make 24 bytes, and Fill(1000) brings the total
  // to the 1024 that the header declares.
  b.Bytes(std::string_view("JAM\0", 4))
      .U32(base.dateCreated)
      .U32(base.modCounter)
      .U32(base.activeMsgs)
      .U32(base.passwordCrc)
      .U32(base.baseMsgNum)
      .Fill(1000);
  return b.str();
}

std::string JamMessageHeaderBytes(const JamFixtureMessage& m, std::uint32_t subfieldLen,
                                  std::uint32_t txtOffset, std::uint32_t txtLen) {
  ByteBuilder b;
  // Four signature bytes, two 16-bit words and seventeen 32-bit fields make the 76 bytes. The two
  // CRCs and msgNum are always written as zero, whatever the fixture holds.
  b.Fixed(m.signature, 4)
      .U16(m.revision)
      .U16(0)
      .U32(subfieldLen)
      .U32(m.timesRead)
      .U32(0)  // msgIdCrc
      .U32(0)  // replyCrc
      .U32(m.replyTo)
      .U32(m.reply1st)
      .U32(m.replyNext)
      .U32(m.dateWritten)
      .U32(m.dateReceived)
      .U32(m.dateProcessed)
      .U32(0)  // msgNum
      .U32(m.attribute)
      .U32(m.attribute2)
      .U32(txtOffset)
      .U32(txtLen)
      .U32(m.passwordCrc)
      .U32(m.cost);
  return b.str();
}

std::string JamSubfieldBytes(const std::vector<JamFixtureSubfield>& subfields) {
  ByteBuilder b;
  for (const JamFixtureSubfield& s : subfields) {
    // Each subfield is a 16-bit id, a zero word, a 32-bit length and the data. With dataLen set,
    // the length can disagree with the data: data "All" with dataLen 10 writes length 10, then
    // only three bytes.
    b.U16(s.id).U16(0).U32(s.dataLen.value_or(static_cast<std::uint32_t>(s.data.size())));
    b.Bytes(s.data);
  }
  return b.str();
}

JamFiles BuildJamBase(const std::vector<JamFixtureMessage>& messages, const JamFixtureBase& base) {
  JamFiles files;
  files.jhr = JamBaseHeaderBytes(base);
  ByteBuilder index;
  for (const JamFixtureMessage& m : messages) {
    const std::string area = JamSubfieldBytes(m.subfields);
    // Offsets are taken before appending, so the first header sits at 1024 and its text at 0. The
    // second header follows at 1024 + 76 + the size of the first subfield area.
    const auto hdrOffset = static_cast<std::uint32_t>(files.jhr.size());
    const auto txtOffset = static_cast<std::uint32_t>(files.jdt.size());
    files.jhr +=
        JamMessageHeaderBytes(m, m.subfieldLen.value_or(static_cast<std::uint32_t>(area.size())),
                              m.txtOffset.value_or(txtOffset),
                              m.txtLen.value_or(static_cast<std::uint32_t>(m.text.size())));
    files.jhr += area;
    files.jdt += m.text;
    // A deleted message still has its header and text in .jhr and .jdt; only its index record
    // marks it.
    if (m.deleted) {
      index.U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    } else {
      index.U32(m.toCrc).U32(m.hdrOffset.value_or(hdrOffset));
    }
  }
  files.jdx = index.str();
  return files;
}

JamFixtureMessage SampleJamMessage(int n) {
  const std::string number = std::to_string(n);
  JamFixtureMessage m;
  // Each step of n adds 60, so the samples' written dates rise with n.
  m.dateWritten = 1700000000 + static_cast<std::uint32_t>(n) * 60;
  m.attribute = 0x01000001;  // echomail, local
  m.subfields = {
      {0, "2:5020/1", std::nullopt},
      {2, "Sender " + number, std::nullopt},
      {3, "All", std::nullopt},
      {4, "2:5020/1 0000000" + number, std::nullopt},
      {6, "Subject " + number, std::nullopt},
  };
  m.text = "Hello " + number + "\r";
  return m;
}

}  // namespace quib::testing
