// MemoryBase: a message base held in memory, for tests of the MsgBase
// interface and of the shared text reader and writer.
//
// Its main stream is a MemoryStream with the message texts back to back, each
// written by WriteText; a message is its stored header (the fields a packed
// packet message carries: names, subject, date text, attribute, cost, net
// and node, and the area tag) and the byte range of its text. ReadMsg resets the record,
// transfers the stored header and parses the range with ReadText; it runs
// neither the FLAGS conversion nor the header completion, so a test sees
// exactly what the text reader and writer do. Test code only.
#ifndef KIP_TESTING_MEMORY_BASE_H_
#define KIP_TESTING_MEMORY_BASE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "msgbase/msg_record.h"
#include "msgbase/msgbase.h"

namespace quib::testing {

class MemoryBase final : public TextMsgBase {
 public:
  // How Open and Create behave, for tests of the opening steps.
  struct Behaviour {
    bool exists = true;             // Open finds the base (else it fails)
    bool openLeavesClosed = false;  // Open reports success but leaves state 1
    bool createFails = false;       // Create fails
  };

  MemoryBase() = default;
  explicit MemoryBase(Behaviour behaviour) : behaviour_(behaviour) {}
  // Set *destroyed to true when the base is disposed of; destroyed is
  // borrowed and must outlive the base.
  MemoryBase(Behaviour behaviour, bool* destroyed) : behaviour_(behaviour), destroyed_(destroyed) {}
  ~MemoryBase() override;

  // The common preparation, then an empty stream; fails as Behaviour says.
  std::uint8_t Open(std::string_view path, std::uint16_t shareMode) override;
  std::uint8_t Create(std::string_view path, std::uint16_t shareMode) override;

  // Copies the stored header of the current message to or from record.
  void TransferHeader(MsgRecord* record, bool toRecord) override;

  std::uint8_t ReadMsg(MsgRecord* record, std::int32_t n) override;
  // Appends the message; a valid n replaces message n, any other n adds one.
  std::uint8_t WriteMsg(MsgRecord* record, std::int32_t n) override;
  // Removes message n; the numbers behind it move down by one.
  std::uint8_t DeleteMsg(std::int32_t n) override;

  // The bytes of the main stream; empty when there is none.
  [[nodiscard]] std::string_view bytes() const;
  // The stored text of message n (1-based), as WriteText wrote it.
  [[nodiscard]] std::string_view MessageText(std::int32_t n) const;

  int openCalls = 0;
  int createCalls = 0;

 private:
  struct Message {
    MsgHeader header;
    std::int32_t start = 0;
    std::int32_t stop = 0;
  };
  std::uint8_t Start(std::string_view path, std::uint16_t shareMode);

  Behaviour behaviour_;
  bool* destroyed_ = nullptr;  // borrowed
  MsgHeader current_;          // the header of the message last read or written
  std::vector<Message> messages_;
};

}  // namespace quib::testing

#endif  // KIP_TESTING_MEMORY_BASE_H_
