#include "tools/common/origin_set.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "msgbase/platform/run_error.h"

namespace kip {
namespace {

constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMul2 = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t kMul3 = 0xC4CEB9FE1A85EC53ULL;

std::uint64_t Load64(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Load32(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 8 bytes as a big-endian number: the first byte is the most significant.
std::uint64_t LoadBigEndian64(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// What a SortItem holds while Sorted() orders the set.
//
// key: the 7 bytes of the text from the current depth on, as a big-endian
// number (zeros past the end of the text), then one byte with how many bytes
// the text has from the depth on, counted up to 8 ("more than the 7"). Two
// keys compare as their texts do on those bytes, a text that ends there
// before a longer one with the same bytes; equal keys with a last byte of 8
// need the bytes after the 7.
//
// ref: the offset of the entry in the arena, then one byte with the length
// of the text.
constexpr std::size_t kKeyBytes = 7;
constexpr std::uint64_t kGoesOn = kKeyBytes + 1;

std::uint64_t KeyAt(const char* text, std::size_t size, std::size_t depth) {
  if (size >= depth + kKeyBytes + 1) {
    // 8 bytes of the text are there: the last one makes room for the count.
    return (LoadBigEndian64(text + depth) & ~std::uint64_t{0xFF}) | kGoesOn;
  }
  const std::size_t rest = size > depth ? size - depth : 0;  // at most 7
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < rest; ++i) {
    key = key << 8U | static_cast<unsigned char>(text[depth + i]);
  }
  key <<= 8 * (kKeyBytes - rest);
  return key << 8U | rest;
}

// Below this many texts a range is sorted by insertion.
constexpr std::size_t kSmallRange = 48;

}  // namespace

// Sorts SortItems by their texts: MSD radix sort on the cached keys, 8 bits
// of the key per pass, skipping the bits on which a whole range agrees; the
// key is loaded again from the arena only when a range agrees on all of it.
// So each text is read about once per 7 bytes of the prefix that sets it
// apart, not at every comparison.
class OriginSet::ByteOrderSorter {
 public:
  // Room for this many items is enough: larger ranges are split in place.
  static constexpr std::size_t kSpareItems = 64 * 1024;

  // spare: room for min(size of the set, kSpareItems) items; borrowed.
  ByteOrderSorter(const OriginSet& set, SortItem* spare, std::size_t spareItems)
      : set_(set), spare_(spare), spareItems_(spareItems) {}

  // Sorts the n items at a, whose keys hold their texts from depth on.
  void Sort(SortItem* a, std::size_t n, std::size_t depth) {
    while (n > 1) {
      if (n <= kSmallRange) {
        SortSmall(a, n, depth);
        return;
      }
      const std::uint64_t first = a[0].key;
      std::uint64_t differ = 0;
      for (std::size_t i = 1; i < n; ++i) {
        differ |= a[i].key ^ first;
      }
      if (differ != 0) {
        // The 8 bits from the first one on which the items differ.
        Split(a, n, depth, std::max(0, 56 - std::countl_zero(differ)));
        return;
      }
      // Equal texts are never in the set, so these all go on.
      if ((first & 0xFFU) != kGoesOn) return;
      depth += kKeyBytes;
      Reload(a, n, depth);
    }
  }

 private:
  void Reload(SortItem* a, std::size_t n, std::size_t depth) const {
    for (std::size_t i = 0; i < n; ++i) {
      const char* entry = set_.EntryAt(a[i].ref >> 8U);
      a[i].key = KeyAt(entry + 1, a[i].ref & 0xFFU, depth);
    }
  }

  // One counting-sort pass on the 8 key bits at shift, then each group of
  // items with the same bits is sorted on.
  void Split(SortItem* a, std::size_t n, std::size_t depth, int shift) {
    const auto digit = [shift](const SortItem& item) {
      return static_cast<std::size_t>((item.key >> shift) & 0xFFU);
    };
    // Counts, then where each group starts, then (after the pass) where it
    // ends. 32 bits hold any count, as the set holds at most kMaxEntries.
    std::uint32_t next[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
      ++next[digit(a[i])];
    }
    std::uint32_t ends[256];
    std::uint32_t start = 0;
    for (std::size_t d = 0; d < 256; ++d) {
      const std::uint32_t count = next[d];
      next[d] = start;
      start += count;
      ends[d] = start;
    }
    if (n <= spareItems_) {
      // Through the spare room and back: the spare is free again before
      // the groups are sorted.
      for (std::size_t i = 0; i < n; ++i) {
        spare_[next[digit(a[i])]++] = a[i];
      }
      std::memcpy(a, spare_, n * sizeof(SortItem));
    } else {
      // In place: each item is swapped straight into its group, until the
      // item in hand belongs where it was taken from.
      for (std::size_t d = 0; d < 256; ++d) {
        while (next[d] < ends[d]) {
          SortItem item = a[next[d]];
          for (std::size_t to = digit(item); to != d; to = digit(item)) {
            std::swap(item, a[next[to]++]);
          }
          a[next[d]++] = item;
        }
      }
    }
    std::uint32_t begin = 0;
    for (const std::uint32_t end : ends) {
      if (end - begin > 1) Sort(a + begin, end - begin, depth);
      begin = end;
    }
  }

  void SortSmall(SortItem* a, std::size_t n, std::size_t depth) {
    for (std::size_t i = 1; i < n; ++i) {
      const SortItem item = a[i];
      std::size_t j = i;
      for (; j > 0 && a[j - 1].key > item.key; --j) {
        a[j] = a[j - 1];
      }
      a[j] = item;
    }
    for (std::size_t run = 0; run < n;) {
      std::size_t end = run + 1;
      while (end < n && a[end].key == a[run].key) {
        ++end;
      }
      if (end - run > 1 && (a[run].key & 0xFFU) == kGoesOn) {
        Reload(a + run, end - run, depth + kKeyBytes);
        Sort(a + run, end - run, depth + kKeyBytes);
      }
      run = end;
    }
  }

  const OriginSet& set_;
  SortItem* spare_;
  std::size_t spareItems_;
};

// Whole 8-byte words are mixed in one after another, the last word
// overlapping the one before; shorter texts take two 4-byte words or three
// single bytes. The final steps spread every input bit over the high bits,
// which make the tag.
std::uint64_t OriginSet::Hash(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = (n + 1) * kMul1;
  if (n >= 8) {
    const char* last = p + n - 8;
    for (; p < last; p += 8) {
      h = std::rotl((h ^ Load64(p)) * kMul2, 29);
    }
    h ^= Load64(last);
  } else if (n >= 4) {
    h ^= Load32(p) << 32U | Load32(p + n - 4);
  } else if (n > 0) {
    h ^= std::uint64_t{static_cast<unsigned char>(p[0])} << 16U |
         std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8U |
         static_cast<unsigned char>(p[n - 1]);
  }
  h *= kMul3;
  h ^= h >> 33U;
  h *= kMul2;
  h ^= h >> 29U;
  return h;
}

OriginSet::LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes < kHugePage) {
    data_ = ::operator new(bytes);
    size_ = bytes;
    return;
  }
  size_ = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  data_ = ::operator new (size_, std::align_val_t{kHugePage});
  huge_ = true;
  // Only a hint: without it (or where the system declines) the memory
  // comes in small pages as usual.
  madvise(data_, size_, MADV_HUGEPAGE);
}

OriginSet::LargeBuffer& OriginSet::LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    huge_ = std::exchange(other.huge_, false);
  }
  return *this;
}

void OriginSet::LargeBuffer::Release() {
  if (data_ == nullptr) return;
  if (huge_) {
    ::operator delete (data_, std::align_val_t{kHugePage});
  } else {
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  huge_ = false;
}

std::size_t OriginSet::Probe(std::string_view text, std::uint64_t tag) const {
  const std::size_t mask = slotCount_ - 1;
  const std::uint8_t mark = MarkOf(tag);
  std::size_t at = (tag >> kOffsetBits) & mask;
  while (true) {
    const std::uint8_t seen = marks_[at];
    if (seen == 0) return at;
    if (seen == mark && (slots_[at] & ~kOffsetMask) == tag) {
      const char* entry = EntryAt(slots_[at] & kOffsetMask);
      if (static_cast<unsigned char>(entry[0]) == text.size() &&
          (text.empty() || std::memcmp(entry + 1, text.data(), text.size()) == 0)) {
        return at;
      }
    }
    at = (at + 1) & mask;
  }
}

void OriginSet::NewIndex(std::size_t slots) {
  // Only the marks need zeros: a word is read only under its mark.
  slotMemory_ = LargeBuffer(slots * sizeof(std::uint64_t));
  markMemory_ = LargeBuffer(slots);
  slots_ = static_cast<std::uint64_t*>(slotMemory_.data());
  marks_ = static_cast<std::uint8_t*>(markMemory_.data());
  slotCount_ = slots;
  std::fill_n(marks_, slots, 0);
}

void OriginSet::Grow() {
  const LargeBuffer oldSlotMemory = std::move(slotMemory_);
  const LargeBuffer oldMarkMemory = std::move(markMemory_);
  const auto* oldSlots = static_cast<const std::uint64_t*>(oldSlotMemory.data());
  const auto* oldMarks = static_cast<const std::uint8_t*>(oldMarkMemory.data());
  const std::size_t oldCount = slotCount_;
  NewIndex(oldCount * 2);
  const std::size_t mask = slotCount_ - 1;
  for (std::size_t i = 0; i < oldCount; ++i) {
    if (oldMarks[i] == 0) continue;
    const std::uint64_t slot = oldSlots[i];
    std::size_t at = (slot >> kOffsetBits) & mask;
    while (marks_[at] != 0) {
      at = (at + 1) & mask;
    }
    slots_[at] = slot;
    marks_[at] = oldMarks[i];
  }
}

bool OriginSet::Insert(std::string_view text) {
  text = text.substr(0, kMaxLength);
  return InsertTagged(text, Hash(text) & ~kOffsetMask);
}

void OriginSet::Merge(const OriginSet& other) {
  // In the other set's slot order: the texts come in the order of their
  // tags, so that the probes here walk this index forwards as well.
  for (std::size_t i = 0; i < other.slotCount_; ++i) {
    if (other.marks_[i] == 0) continue;
    const std::uint64_t slot = other.slots_[i];
    const char* entry = other.EntryAt(slot & kOffsetMask);
    InsertTagged({entry + 1, static_cast<unsigned char>(entry[0])}, slot & ~kOffsetMask);
  }
}

bool OriginSet::InsertTagged(std::string_view text, std::uint64_t tag) {
  if (slotCount_ == 0) NewIndex(kFirstSlots);
  const std::size_t at = Probe(text, tag);
  if (marks_[at] != 0) return false;
  if (count_ >= maxEntries_) quib::RunError(quib::kErrCollectionOverflow);
  slots_[at] = tag | Store(text);
  marks_[at] = MarkOf(tag);
  ++count_;
  if (count_ * 2 > slotCount_) Grow();
  return true;
}

bool OriginSet::Contains(std::string_view text) const {
  if (slotCount_ == 0) return false;
  text = text.substr(0, kMaxLength);
  return marks_[Probe(text, Hash(text) & ~kOffsetMask)] != 0;
}

OriginSet::SortedView OriginSet::SortedTexts() const {
  // The items are taken in arena order, which reads the arena straight
  // through for the first keys.
  LargeBuffer memory(count_ * sizeof(SortItem));
  auto* items = static_cast<SortItem*>(memory.data());
  std::size_t n = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const char* bytes = blocks_[b].bytes;
    for (std::size_t pos = 0; pos < blocks_[b].used;) {
      const std::size_t size = static_cast<unsigned char>(bytes[pos]);
      const std::uint64_t offset = (b << kBlockBits) | pos;
      items[n++] = SortItem{KeyAt(bytes + pos + 1, size, 0), offset << 8U | size};
      pos += 1 + size;
    }
  }
  {
    const std::size_t spareItems = std::min(n, ByteOrderSorter::kSpareItems);
    std::unique_ptr<SortItem[]> spare = std::make_unique_for_overwrite<SortItem[]>(spareItems);
    ByteOrderSorter(*this, spare.get(), spareItems).Sort(items, n, 0);
  }
  return SortedView(*this, std::move(memory), n);
}

std::vector<std::string_view> OriginSet::Sorted() const {
  const SortedView view = SortedTexts();
  std::vector<std::string_view> sorted;
  sorted.reserve(view.size());
  for (std::size_t i = 0; i < view.size(); ++i) {
    sorted.push_back(view[i]);
  }
  return sorted;
}

void OriginSet::Clear() {
  slotMemory_ = LargeBuffer();
  markMemory_ = LargeBuffer();
  slots_ = nullptr;
  marks_ = nullptr;
  slotCount_ = 0;
  count_ = 0;
  decltype(blocks_)().swap(blocks_);
  decltype(chunks_)().swap(chunks_);
  freeBlocks_ = 0;
}

std::uint64_t OriginSet::Store(std::string_view text) {
  const std::size_t need = text.size() + 1;
  if (blocks_.empty() || kBlockSize - blocks_.back().used < need) {
    if (freeBlocks_ > 0) {
      blocks_.push_back(Block{blocks_.back().bytes + kBlockSize, 0});
      --freeBlocks_;
    } else {
      // Not zeroed: only the copied bytes are ever read.
      const std::size_t blocks =
          chunks_.empty() ? 1 : std::min(2 * chunks_.back().size() / kBlockSize, kMaxChunkBlocks);
      chunks_.emplace_back(blocks * kBlockSize);
      blocks_.push_back(Block{static_cast<char*>(chunks_.back().data()), 0});
      freeBlocks_ = blocks - 1;
    }
  }
  Block& block = blocks_.back();
  char* at = block.bytes + block.used;
  at[0] = static_cast<char>(static_cast<unsigned char>(text.size()));
  if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
  const std::uint64_t offset = ((blocks_.size() - 1) << kBlockBits) | block.used;
  block.used += need;
  return offset;
}

}  // namespace kip
