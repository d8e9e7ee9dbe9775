// quib list and quib show: messages read one at a time and printed as
// text or as JSON lines.
#include <memory>
#include <optional>
#include <string>

#include "tools/common/exit_codes.h"
#include "tools/quib/commands.h"
#include "tools/quib/message_json.h"
#include "tools/quib/message_view.h"
#include "tools/quib/range.h"
#include "tools/quib/session.h"

namespace quib::cli {
namespace {

std::string JsonLine(const nlohmann::ordered_json& object) {
  std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  return line;
}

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
  int code = kip::kExOk;
  range->ForEach(base.count, NextOf(base), [&](std::int32_t n, bool single) {
    if (n > base.count) return;
    if (!ReadLiveMessage(base, *record, n)) {
      if (base.lastReadLocked) {
        code = Fail(options.base, LockedMessageText(base, n), kip::kExTempFail);
      } else if (!single || base.IsValidIndex(n)) {
        // A position without a readable message; a number alone that the
        // base has no place for (a gap of a message directory) gives no line.
        Print(options.json ? JsonLine(DeletedJson(n)) : DeletedListLine(n));
      }
      return;
    }
    const RecordText text(decoder, *record, *fallback);
    Print(options.json ? JsonLine(ListJson(n, *record, text)) : ListLine(n, *record, text));
  });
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
  int code = kip::kExOk;
  bool first = true;
  range->ForEach(base.count, NextOf(base), [&](std::int32_t n, bool single) {
    if (!ReadLiveMessage(base, *record, n)) {
      // A span shows the messages it holds; a number alone must be one.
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
      Print(JsonLine(ShowJson(n, *record, text)));
      return;
    }
    if (!first) Print("\n");
    first = false;
    const std::string shown = ShowText(n, base.count, *record, text);
    Print(options.raw ? shown : TerminalSafe(shown));
  });
  return FinishOutput(code);
}

}  // namespace quib::cli
