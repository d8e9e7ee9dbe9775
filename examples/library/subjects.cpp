// subjects: prints one line per message of each base it is given: number,
// sender, sender's address and subject.
//
//   subjects BASE...
//
// BASE is named as the quib tool names it: pkt:FILE, msg:DIR, jam:PATH or
// squish:PATH, or a path whose extension, directory or content tells the
// format (a packet "x.pkt", a *.msg directory, a JAM or Squish base by its
// path with or without extension).
//
// Exits with 0 when every base was read, 1 when one could not be opened, 2
// on a wrong command line.
#include <quib/base_name.h>
#include <quib/msgbase.h>
#include <quib/text/address.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

std::string_view Reason(quib::OpenFailure failure) {
  switch (failure) {
    case quib::OpenFailure::kNone:
      return "opened";
    case quib::OpenFailure::kUnknownFormat:
      return "not a base of a known format";
    case quib::OpenFailure::kMissing:
      return "no such base";
    case quib::OpenFailure::kLocked:
      return "locked by another program";
    case quib::OpenFailure::kDamaged:
      return "damaged";
    case quib::OpenFailure::kUnreadable:
      return "unreadable";
    case quib::OpenFailure::kNotCreated:
      return "cannot be created";
  }
  return "cannot be opened";
}

// Prints the subjects of the base that argument names; false when it could
// not be opened.
bool PrintSubjects(const char* argument) {
  // NameBase tells the format from the name; a name that tells none opens
  // nothing (kUnknownFormat). Read-only: nothing is created or changed, and
  // a program that is writing the base is waited for briefly.
  const quib::BaseName name = quib::NameBase(argument);
  quib::OpenFailure failure = quib::OpenFailure::kNone;
  std::unique_ptr<quib::MsgBase> base =
      quib::OpenBase(name, quib::kDenyWrite, quib::BaseAccess::kReadOnly, &failure);
  if (base == nullptr) {
    const std::string_view reason = Reason(failure);
    std::fprintf(stderr, "subjects: %s: %.*s\n", argument, static_cast<int>(reason.size()),
                 reason.data());
    return false;
  }
  std::printf("%s: %d messages\n", argument, static_cast<int>(base->count));
  quib::MsgRecord record;
  for (std::int32_t n = 1; n <= base->count; ++n) {
    record.Reset();
    if (base->ReadMsg(&record, n) != quib::kStatusOk) {
      std::printf("%5d  (unreadable)\n", static_cast<int>(n));
      continue;
    }
    const quib::String255 from = quib::OrigAddrText(record);
    const std::string_view name = record.fromName.view();
    const std::string_view address = from.view();
    const std::string_view subject = record.subject.view();
    std::printf("%5d  %-20.*s %-16.*s %.*s\n", static_cast<int>(n), static_cast<int>(name.size()),
                name.data(), static_cast<int>(address.size()), address.data(),
                static_cast<int>(subject.size()), subject.data());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: subjects BASE...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    ok = PrintSubjects(argv[i]) && ok;
  }
  return ok ? 0 : 1;
}
