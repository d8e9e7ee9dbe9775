// OriginSet: the distinct origin texts collected by a kip run.
//
// Texts are unique and at most 255 bytes each. They are kept in an arena and
// found through an open-addressing hash index, so that an insertion costs the
// same whatever the size of the set; Sorted() gives them in unsigned byte
// order (a proper prefix first, every upper-case ASCII letter before every
// lower-case one), which is the order of the list file.
#ifndef KIP_TOOLS_COMMON_ORIGIN_SET_H_
#define KIP_TOOLS_COMMON_ORIGIN_SET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kip {

class OriginSet {
  // Memory for the set's large arrays, not zeroed. From kHugePage bytes on
  // it is taken in whole, aligned huge pages, and the system is asked to
  // back it with them (where it does, one page fault brings 2 MB instead of
  // 4 KB). Counted by the heap monitor like any operator new.
  class LargeBuffer {
   public:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20U;

    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer() { Release(); }
    LargeBuffer(LargeBuffer&& other) noexcept { *this = std::move(other); }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    [[nodiscard]] void* data() const { return data_; }
    // At least the bytes asked for.
    [[nodiscard]] std::size_t size() const { return size_; }

   private:
    void Release();

    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool huge_ = false;
  };

  // One text while the set is sorted (see origin_set.cpp).
  struct SortItem {
    std::uint64_t key;
    std::uint64_t ref;  // the entry's offset, then a byte with the text's length
  };

 public:
  // The most entries the set holds; one more is run-time error 214.
  static constexpr std::size_t kMaxEntries = 134'217'728;
  // The longest text kept; longer texts are cut.
  static constexpr std::size_t kMaxLength = 255;

  OriginSet() = default;
  // A set with a smaller limit than kMaxEntries (for tests of the limit).
  explicit OriginSet(std::size_t maxEntries) : maxEntries_(std::min(maxEntries, kMaxEntries)) {}
  OriginSet(const OriginSet&) = delete;
  OriginSet& operator=(const OriginSet&) = delete;

  // Adds a copy of text (cut to kMaxLength) unless an equal text is present.
  // Returns true when the text was new. A new text beyond the limit ends
  // the program through the fatal-error report with error 214.
  bool Insert(std::string_view text);
  // Inserts every text of other, as Insert does one at a time; other is
  // left as it is. Its texts are not hashed again.
  void Merge(const OriginSet& other);

  [[nodiscard]] bool Contains(std::string_view text) const;
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Every text, sorted by unsigned byte value. The views stay valid as long
  // as the set lives and is not cleared.
  [[nodiscard]] std::vector<std::string_view> Sorted() const;

  // The texts of Sorted(), taken one at a time by position; for a pass over
  // a large set without a view of every text held at once. It borrows the
  // set, which must outlive it and must not be cleared meanwhile.
  class SortedView {
   public:
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
      const std::uint64_t ref = items_[i].ref;
      return {set_->EntryAt(ref >> 8U) + 1, static_cast<std::size_t>(ref & 0xFFU)};
    }

   private:
    friend class OriginSet;
    SortedView(const OriginSet& set, LargeBuffer memory, std::size_t size)
        : set_(&set),
          memory_(std::move(memory)),
          items_(static_cast<const SortItem*>(memory_.data())),
          size_(size) {}

    const OriginSet* set_;  // borrowed
    LargeBuffer memory_;
    const SortItem* items_;  // in memory_
    std::size_t size_;
  };
  [[nodiscard]] SortedView SortedTexts() const;

  // Removes every text and releases the arena.
  void Clear();

 private:
  // The arena: blocks of kBlockSize bytes, each holding entries one after
  // the other. An entry is the length byte of a text and then its bytes; it
  // never crosses the end of a block. An entry's place is its offset
  // block * kBlockSize + position in the block. The blocks lie in chunks of
  // one block first, then twice as many each time up to kMaxChunkBlocks.
  struct Block {
    char* bytes;  // in one of chunks_
    std::size_t used = 0;
  };
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  static constexpr std::size_t kMaxChunkBlocks = LargeBuffer::kHugePage / kBlockSize;

  // One slot of the index is one 64-bit word, the high kTagBits bits of the
  // text's hash and then the entry's offset, and one mark byte: 0 for an
  // empty slot, else kTaken and the top 7 bits of the hash. The marks are
  // an eighth of the index, so the cache holds many more of them: a probe
  // reads them, and reads a word only where the mark matches. The tag also
  // gives the slot where the text belongs (its low bits, as many as the
  // index needs), so that the index grows without going back to the texts.
  static constexpr unsigned kOffsetBits = 36;
  static constexpr unsigned kTagBits = 64 - kOffsetBits;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
  static constexpr std::uint8_t kTaken = 0x80;
  static std::uint8_t MarkOf(std::uint64_t tag) {
    return static_cast<std::uint8_t>(kTaken | (tag >> 57U));
  }

  static std::uint64_t Hash(std::string_view text);
  // The slot that holds text, or the empty slot where it belongs; tag is
  // the hash with its low kOffsetBits bits clear.
  [[nodiscard]] std::size_t Probe(std::string_view text, std::uint64_t tag) const;
  // The entry (length byte, then the text) at an offset.
  [[nodiscard]] const char* EntryAt(std::uint64_t offset) const {
    return blocks_[offset >> kBlockBits].bytes + (offset & (kBlockSize - 1));
  }
  // Insert of a text no longer than kMaxLength whose hash, with its low
  // kOffsetBits bits clear, is tag.
  bool InsertTagged(std::string_view text, std::uint64_t tag);
  // Replaces the index by an empty one of slots slots.
  void NewIndex(std::size_t slots);
  // Doubles the index and places every entry again.
  void Grow();
  // Copies text into the arena and returns the offset of its entry.
  std::uint64_t Store(std::string_view text);

  // Orders the entries for Sorted().
  class ByteOrderSorter;

  static constexpr std::size_t kFirstSlots = 64;  // a power of two
  std::vector<LargeBuffer> chunks_;
  std::vector<Block> blocks_;
  std::size_t freeBlocks_ = 0;  // blocks of the last chunk not in blocks_ yet
  // Open addressing with linear probing; the number of slots is a power of
  // two and at least twice the number of entries.
  LargeBuffer slotMemory_;
  LargeBuffer markMemory_;
  std::uint64_t* slots_ = nullptr;  // in slotMemory_
  std::uint8_t* marks_ = nullptr;   // in markMemory_
  std::size_t slotCount_ = 0;
  std::size_t count_ = 0;
  std::size_t maxEntries_ = kMaxEntries;

  // The slots' tags and offsets are wide enough for the largest set.
  static_assert(std::uint64_t{2} * kMaxEntries <= (std::uint64_t{1} << kTagBits));
  // A block is left only when the next entry, at most kMaxLength + 1 bytes,
  // does not fit in it.
  static constexpr std::uint64_t kMaxArenaBytes =
      (std::uint64_t{kMaxEntries} * (kMaxLength + 1) / (kBlockSize - kMaxLength - 1) + 1) *
      kBlockSize;
  static_assert(kMaxArenaBytes <= kOffsetMask);
};

}  // namespace kip

#endif  // KIP_TOOLS_COMMON_ORIGIN_SET_H_
