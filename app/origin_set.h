// OriginSet: the distinct origin texts collected by a kip run.
//
// Texts are unique and at most 255 bytes each. They are kept in an arena and
// found through an open-addressing hash index, so that an insertion costs the
// same whatever the size of the set; Sorted() gives them in unsigned byte
// order (a proper prefix first, every upper-case ASCII letter before every
// lower-case one), which is the order of the list file.
#ifndef KIP_APP_ORIGIN_SET_H_
#define KIP_APP_ORIGIN_SET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kip {

class OriginSet {
 public:
  // The most entries the set holds; one more is run-time error 214.
  static constexpr std::size_t kMaxEntries = 134'217'728;
  // The longest text kept; longer texts are cut.
  static constexpr std::size_t kMaxLength = 255;

  OriginSet() = default;
  // A set with a smaller limit than kMaxEntries (for tests of the limit).
  explicit OriginSet(std::size_t maxEntries) : maxEntries_(maxEntries) {}
  OriginSet(const OriginSet&) = delete;
  OriginSet& operator=(const OriginSet&) = delete;

  // Adds a copy of text (cut to kMaxLength) unless an equal text is present.
  // Returns true when the text was new. A new text beyond the limit ends
  // the program through the fatal-error report with error 214.
  bool Insert(std::string_view text);

  [[nodiscard]] bool Contains(std::string_view text) const;
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Every text, sorted by unsigned byte value. The views stay valid as long
  // as the set lives and is not cleared.
  [[nodiscard]] std::vector<std::string_view> Sorted() const;

  // Removes every text and releases the arena.
  void Clear();

 private:
  // One entry of the index: the stored text and its hash. An empty slot
  // has data null.
  struct Slot {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };

  static std::uint32_t Hash(std::string_view text);
  // The slot that holds text, or the empty slot where it belongs.
  [[nodiscard]] std::size_t Probe(std::string_view text, std::uint32_t hash) const;
  // Doubles the index and places every entry again.
  void Grow();
  // Copies text into the arena and returns the stored view.
  std::string_view Store(std::string_view text);

  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kFirstSlots = 64;  // a power of two
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = kBlockSize;  // no block yet
  // Open addressing with linear probing; the number of slots is a power of
  // two and at least twice the number of entries.
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t maxEntries_ = kMaxEntries;
};

}  // namespace kip

#endif  // KIP_APP_ORIGIN_SET_H_
