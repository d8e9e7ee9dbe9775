#include "app/origin_set.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "msgbase/run_error.h"

namespace kip {
namespace {

// Where an empty text points: a slot needs a non-null pointer to be taken.
constexpr char kEmptyText[] = "";

// One text while Sorted() orders the set: the 8 bytes of the text from
// `depth` on as a big-endian number (zeros past its end), and how many bytes
// the text has from `depth` on, counted up to 9 ("more than the key").
struct SortEntry {
  std::uint64_t key;
  std::uint32_t rest;
  std::string_view text;
};

std::uint64_t KeyAt(std::string_view text, std::size_t depth) {
  std::uint64_t key = 0;
  const std::size_t end = std::min(text.size(), depth + 8);
  for (std::size_t i = depth; i < end; ++i) {
    key = key << 8U | static_cast<unsigned char>(text[i]);
  }
  // Zeros stand in for the bytes past the end of the text.
  const std::size_t missing = depth + 8 - std::max(end, depth);
  return missing == 8 ? 0 : key << (8 * missing);
}

// Sorts texts that agree on their first `depth` bytes: by the next 8 bytes,
// a text that ends within them before a longer one that agrees with it
// there; texts that agree on all 8 bytes and go on are then sorted by what
// follows. This is unsigned byte order, and each byte is looked at about
// once instead of at every comparison.
void SortFrom(SortEntry* first, SortEntry* last, std::size_t depth) {
  for (SortEntry* e = first; e != last; ++e) {
    e->key = KeyAt(e->text, depth);
    const std::size_t left = e->text.size() > depth ? e->text.size() - depth : 0;
    e->rest = static_cast<std::uint32_t>(std::min<std::size_t>(left, 9));
  }
  std::sort(first, last, [](const SortEntry& a, const SortEntry& b) {
    return a.key != b.key ? a.key < b.key : a.rest < b.rest;
  });
  for (SortEntry* run = first; run != last;) {
    SortEntry* end = run + 1;
    while (end != last && end->key == run->key && end->rest == run->rest) {
      ++end;
    }
    if (end - run > 1 && run->rest > 8) {
      SortFrom(run, end, depth + 8);
    }
    run = end;
  }
}

}  // namespace

std::uint32_t OriginSet::Hash(std::string_view text) {
  const std::size_t h = std::hash<std::string_view>{}(text);
  return static_cast<std::uint32_t>(h ^ (h >> 32U));
}

std::size_t OriginSet::Probe(std::string_view text, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (true) {
    const Slot& slot = slots_[at];
    if (slot.data == nullptr) return at;
    if (slot.hash == hash && slot.size == text.size() &&
        (text.empty() || std::memcmp(slot.data, text.data(), text.size()) == 0)) {
      return at;
    }
    at = (at + 1) & mask;
  }
}

void OriginSet::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);  // slots_ is now the larger, empty index
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.data == nullptr) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].data != nullptr) {
      at = (at + 1) & mask;
    }
    slots_[at] = slot;
  }
}

bool OriginSet::Insert(std::string_view text) {
  text = text.substr(0, kMaxLength);
  if (slots_.empty()) slots_.resize(kFirstSlots);
  const std::uint32_t hash = Hash(text);
  const std::size_t at = Probe(text, hash);
  if (slots_[at].data != nullptr) return false;
  if (count_ >= maxEntries_) quib::RunError(quib::kErrCollectionOverflow);
  const std::string_view stored = Store(text);
  slots_[at] = Slot{stored.data(), static_cast<std::uint32_t>(stored.size()), hash};
  ++count_;
  if (count_ * 2 > slots_.size()) Grow();
  return true;
}

bool OriginSet::Contains(std::string_view text) const {
  if (slots_.empty()) return false;
  text = text.substr(0, kMaxLength);
  return slots_[Probe(text, Hash(text))].data != nullptr;
}

std::vector<std::string_view> OriginSet::Sorted() const {
  std::vector<SortEntry> entries;
  entries.reserve(count_);
  for (const Slot& slot : slots_) {
    if (slot.data != nullptr) entries.push_back({0, 0, std::string_view(slot.data, slot.size)});
  }
  SortFrom(entries.data(), entries.data() + entries.size(), 0);
  std::vector<std::string_view> sorted;
  sorted.reserve(entries.size());
  for (const SortEntry& entry : entries) {
    sorted.push_back(entry.text);
  }
  return sorted;
}

void OriginSet::Clear() {
  decltype(slots_)().swap(slots_);
  count_ = 0;
  decltype(blocks_)().swap(blocks_);
  blockUsed_ = kBlockSize;
}

std::string_view OriginSet::Store(std::string_view text) {
  if (text.empty()) return std::string_view(kEmptyText);
  if (kBlockSize - blockUsed_ < text.size()) {
    // Not zeroed: only the copied bytes are ever read.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, text.data(), text.size());
  blockUsed_ += text.size();
  return {at, text.size()};
}

}  // namespace kip
