// quib list and quib show: messages read one at a time and printed as
// text or as JSON lines.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/exit_codes.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_json.h"
#include "tools/quib/message_view.h"
#include "tools/quib/range.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

// Output gathered for standard output and handed on in large pieces; to a
// terminal, each message's lines as soon as they are whole.
class OutputBuffer {
 public:
  OutputBuffer() : eachMessage_(isatty(STDOUT_FILENO) == 1) {
    text_.reserve(kFlushAt + kFlushAt / 4);
  }
  ~OutputBuffer() { Flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // The buffer to append to; Done after each append.
  std::string& text() { return text_; }
  void Done() {
    if (eachMessage_ || text_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    Print(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1U << 16U;
  bool eachMessage_;
  std::string text_;
};

std::optional<std::string_view> Charset(const std::string& name) {
  const std::optional<std::string_view> charset = CanonicalCharset(name);
  if (!charset) Report(name, "unknown code page");
  return charset;
}

}  // namespace

int RunList(const ListOptions& options) {
  const std::optional<MessageRange> range =
      options.range.empty() ? MessageRange::All() : MessageRange::Parse(options.range);
  if (!range) return Fail(options.range, "not a message range", kip::kExUsage);
  const std::optional<std::string_view> fallback = Charset(options.charset);
  if (!fallback) return kip::kExUsage;
  OpenedBase opened = OpenNamed(options.base, Use::kRead);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  // A line of list shows no SEEN-BY or PATH address.
  base.readFields = kReadAll & ~kReadAddressLists;
  OutputBuffer out;
  int code = kip::kExOk;
  range->ForEach(base.count, NextOf(base), [&](std::int32_t n, bool single) {
    if (n > base.count) return;
    if (!ReadLiveMessage(base, *record, n)) {
      if (base.lastReadLocked) {
        out.Flush();
        code = Fail(options.base, LockedMessageText(base, n), kip::kExTempFail);
      } else if (!single || base.IsValidIndex(n)) {
        // A position without a readable message; a number alone that the
        // base has no place for (a gap of a message directory) gives no line.
        if (options.json) {
          AppendDeletedJson(out.text(), n);
        } else {
          out.text() += DeletedListLine(n);
        }
        out.Done();
      }
      return;
    }
    const RecordText text(decoder, *record, *fallback);
    if (options.json) {
      AppendListJson(out.text(), n, *record, text);
    } else {
      AppendListLine(out.text(), n, *record, text);
    }
    out.Done();
  });
  out.Flush();
  return FinishOutput(code);
}

int RunShow(const ShowOptions& options) {
  const std::optional<MessageRange> range = MessageRange::ParseAll(options.numbers);
  if (!range) {
    return Fail(MessageRange::FirstRefused(options.numbers), "not a message range", kip::kExUsage);
  }
  const std::optional<std::string_view> fallback = Charset(options.charset);
  if (!fallback) return kip::kExUsage;
  OpenedBase opened = OpenNamed(options.base, Use::kRead);
  if (opened.base == nullptr) return opened.code;
  MsgBase& base = *opened.base;
  Utf8Decoder decoder;
  auto record = std::make_unique<MsgRecord>();
  OutputBuffer out;
  int code = kip::kExOk;
  bool first = true;
  range->ForEach(base.count, NextOf(base), [&](std::int32_t n, bool single) {
    if (!ReadLiveMessage(base, *record, n)) {
      // A span shows the messages it holds; a number alone must be one.
      out.Flush();
      if (base.lastReadLocked) {
        code = Fail(options.base, LockedMessageText(base, n), kip::kExTempFail);
      } else if (single) {
        code = Fail(options.base, "message " + std::to_string(n) + ": no such message",
                    kip::kExDataErr);
      }
      return;
    }
    const RecordText text(decoder, *record, *fallback);
    if (options.json) {
      AppendShowJson(out.text(), n, *record, text);
      out.Done();
      return;
    }
    if (!first) out.text() += '\n';
    first = false;
    const std::string shown = ShowText(n, base.count, *record, text);
    out.text() += options.raw ? shown : TerminalSafe(shown);
    out.Done();
  });
  out.Flush();
  return FinishOutput(code);
}

}  // namespace quib::cli
