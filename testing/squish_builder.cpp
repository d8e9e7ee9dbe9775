/*
 * Assembles Squish data and index bytes directly from the layout. A first pass fixes each frame's
 * offset. Then the base header is written from those offsets, and each frame is laid down with its
 * chain links, message header, control information and text, while the index gets one 12-byte
 * entry of offset, umsgid and hash 0 per frame.
 */
#include "testing/squish_builder.h"

#include "testing/byte_builder.h"

namespace quib::testing {
namespace {

constexpr std::uint32_t kFrameIdValue = 0xAFAE4453;
constexpr std::uint32_t kHeaderSize = 256;

std::string BaseHeader(std::uint32_t numMsg, std::uint32_t nextUid, std::uint32_t highWater,
                       std::uint32_t beginFrame, std::uint32_t lastFrame, std::uint32_t endFrame) {
  ByteBuilder b;
  b.U16(256).U16(0).U32(numMsg).U32(numMsg).U32(0).U32(highWater).U32(nextUid).Fill(80);
  b.U32(beginFrame).U32(lastFrame).U32(0).U32(0).U32(endFrame).U32(0).U16(0).U16(28).Fill(124);
  return b.str();
}

std::string MessageHeader(const SquishMessage& m, std::uint32_t umsgid) {
  ByteBuilder b;
  b.U32(m.attributes).Fixed(m.from, 36).Fixed(m.to, 36).Fixed(m.subject, 72);
  b.U16(m.origZone).U16(m.origNet).U16(m.origNode).U16(m.origPoint);
  b.U16(m.destZone).U16(m.destNet).U16(m.destNode).U16(m.destPoint);
  b.U32(m.dateWritten).U32(0).U16(0).U32(0).Fill(36).U32(umsgid).Fixed(m.dateText, 20);
  return b.str();
}

// 238 + the control information and text with their closing NULs.
std::uint32_t MsgLength(const SquishMessage& m) {
  // The control information and the text each get one NUL when closed, hence 2: the default
  // 27-byte control and 47-byte text give 238 + 27 + 47 + 2 = 314.
  const std::size_t closing = m.closed ? 2 : 0;
  return static_cast<std::uint32_t>(238 + m.control.size() + m.text.size() + closing);
}

}  // namespace

SquishFiles BuildSquishBase(const std::vector<SquishMessage>& messages) {
  std::vector<std::uint32_t> offsets;
  std::uint32_t end = kHeaderSize;
  for (const SquishMessage& m : messages) {
    // Unless at places it, a frame starts where the previous one ends: its offset plus the 28-byte
    // frame header plus the message length. One default message ends at 256 + 28 + 314 = 598.
    const std::uint32_t at = m.at != 0 ? m.at : end;
    offsets.push_back(at);
    end = at + 28 + MsgLength(m);
  }
  ByteBuilder data;
  ByteBuilder index;
  const auto count = static_cast<std::uint32_t>(messages.size());
  // With no messages, beginFrame points at the end of the header and lastFrame is 0.
  data.Bytes(BaseHeader(count, count + 1, 0, count == 0 ? kHeaderSize : offsets.front(),
                        count == 0 ? 0 : offsets.back(), end));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const SquishMessage& m = messages[i];
    const std::uint32_t umsgid = m.umsgid != 0 ? m.umsgid : static_cast<std::uint32_t>(i + 1);
    const std::uint32_t msgLength = MsgLength(m);
    const std::size_t closing = m.closed ? 1 : 0;
    // Zero bytes fill the gap up to a frame placed with at; without at the gap is zero.
    data.Fill(offsets[i] - data.size());
    data.U32(kFrameIdValue)
        .U32(i + 1 < messages.size() ? offsets[i + 1] : 0)
        .U32(i > 0 ? offsets[i - 1] : 0)
        .U32(msgLength)
        .U32(msgLength)
        .U32(static_cast<std::uint32_t>(m.control.size() + closing))
        .U16(0)
        .U16(0);
    data.Bytes(MessageHeader(m, umsgid)).Bytes(m.control).Fill(closing);
    data.Bytes(m.text).Fill(closing);
    index.U32(offsets[i]).U32(umsgid).U32(0);
  }
  return {data.str(), index.str()};
}

// Unlike BuildSquishBase with no messages, this header has nextUid 2 and highWater 1.
std::string EmptySquishHeader() {
  return BaseHeader(0, 2, 1, kHeaderSize, 0, kHeaderSize);
}

}  // namespace quib::testing
