/*
 * Out-of-line parts of the owning lists: the list error turns a code into a run-time error, and
 * StringList recycles freed entries through a spare pool that AppendEntry draws from and FreeItem
 * refills.
 */
#include "msgbase/platform/ptr_list.h"

#include <memory>

#include "msgbase/platform/run_error.h"

namespace quib {

void PtrListError(std::int16_t code, std::int16_t /*info*/) {
  RunError(212 - code);
}

OffsetItem::~OffsetItem() = default;

RangeItem::~RangeItem() = default;

StringList::~StringList() = default;

void StringList::Insert(std::string_view text) {
  AppendEntry() = text;
}

String255& StringList::AppendEntry() {
  std::unique_ptr<String255> entry;
  if (spare_.empty()) {
    entry = std::make_unique<String255>();
  } else {
    entry = std::move(spare_.back());
    spare_.pop_back();
    entry->Clear();
  }
  // The reference is taken before Append moves entry away; the String255 itself stays on the heap,
  // so the reference remains valid while the list holds it.
  String255& text = *entry;
  Append(std::move(entry));
  return text;
}

void StringList::FreeItem(std::unique_ptr<String255> item) {
  if (item != nullptr && spare_.size() < kSpareEntries) spare_.push_back(std::move(item));
}

std::string_view StringList::Text(std::int32_t index) const {
  const String255* entry = At(index);
  return entry != nullptr ? entry->view() : std::string_view();
}

}  // namespace quib
