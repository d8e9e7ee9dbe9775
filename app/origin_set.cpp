#include "app/origin_set.h"

#include <algorithm>
#include <compare>
#include <cstring>

#include "msgbase/run_error.h"
#include "msgbase/short_string.h"

namespace kip {

bool OriginSet::Insert(std::string_view text) {
  text = text.substr(0, kMaxLength);
  if (index_.find(text) != index_.end()) return false;
  if (index_.size() >= maxEntries_) quib::RunError(quib::kErrCollectionOverflow);
  index_.insert(Store(text));
  return true;
}

bool OriginSet::Contains(std::string_view text) const {
  return index_.find(text.substr(0, kMaxLength)) != index_.end();
}

std::vector<std::string_view> OriginSet::Sorted() const {
  std::vector<std::string_view> entries(index_.begin(), index_.end());
  std::sort(entries.begin(), entries.end(), [](std::string_view a, std::string_view b) {
    return std::is_lt(quib::CompareBytes(a, b));
  });
  return entries;
}

void OriginSet::Clear() {
  decltype(index_)().swap(index_);
  decltype(blocks_)().swap(blocks_);
  blockUsed_ = kBlockSize;
}

std::string_view OriginSet::Store(std::string_view text) {
  if (text.empty()) return {};
  if (kBlockSize - blockUsed_ < text.size()) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, text.data(), text.size());
  blockUsed_ += text.size();
  return {at, text.size()};
}

}  // namespace kip
