// Owning lists of heap objects.
//
// PtrList<T> is an unsorted list that owns its items: the stream offsets of
// the messages in a packet, the kludge lines of a message, and so on.
// SortedPtrList<T> keeps its items in the order of a signed 32-bit key and
// finds them by binary search; the key of an item is what T::Key() returns
// (OffsetItem::offset, RangeItem::start). StringList holds owned short
// strings.
//
// Ownership: a list owns every item it holds and disposes of each one, in
// ascending index order, when it is emptied with FreeAll or destroyed. At()
// lends an item; the pointer stays valid until the item is freed or the list
// is destroyed. An item the caller takes back (Clear, Extract, a duplicate
// refused by SortedPtrList::Insert) is the caller's to dispose of.
//
// Indices are signed 32-bit and 0-based. An index out of range is a
// programming error and stops the program with run-time error 213.
#ifndef KIP_MSGBASE_PLATFORM_PTR_LIST_H_
#define KIP_MSGBASE_PLATFORM_PTR_LIST_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/platform/short_string.h"

namespace quib {

// The error code of an index out of range; Error() turns it into run-time
// error 212 - code = 213.
inline constexpr std::int16_t kListIndexError = -1;

// Stops the program with run-time error 212 - code. info is kept for the
// caller's benefit only.
[[noreturn]] void PtrListError(std::int16_t code, std::int16_t info);

// The capacity and growth of a list when the constructor gets 0 or less.
inline constexpr std::int32_t kDefaultListLimit = 16;
inline constexpr std::int32_t kDefaultListDelta = 16;

// An unsorted owning list of T objects. Null items may be stored; freeing one
// does nothing.
template <typename T>
class PtrList {
 public:
  using Item = T;

  // limit: initial capacity; delta: the least number of slots added when the
  // storage grows. Values of 0 or less become 16.
  explicit PtrList(std::int32_t limit = kDefaultListLimit, std::int32_t delta = kDefaultListDelta)
      : limit_(limit > 0 ? limit : kDefaultListLimit),
        delta_(delta > 0 ? delta : kDefaultListDelta) {
    items_.reserve(static_cast<std::size_t>(limit_));
  }
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;
  // Disposes of every item still held (FreeAll).
  virtual ~PtrList() {
    FreeAll();
    limit_ = 0;
    delta_ = 0;
  }

  [[nodiscard]] std::int32_t count() const { return static_cast<std::int32_t>(items_.size()); }
  [[nodiscard]] std::int32_t limit() const { return limit_; }
  [[nodiscard]] std::int32_t delta() const { return delta_; }
  [[nodiscard]] bool empty() const { return items_.empty(); }

  // Stores item; the list owns it from now on. A plain PtrList appends it at
  // index count() and returns null. An override may refuse the item: it then
  // returns the item, which stays with the caller.
  virtual std::unique_ptr<T> Insert(std::unique_ptr<T> item) {
    Append(std::move(item));
    return nullptr;
  }

  // Disposes of an item the list no longer holds; nothing for a null item.
  virtual void FreeItem(std::unique_ptr<T> item) { item.reset(); }

  // Stops the program with run-time error 212 - code (213 for
  // kListIndexError).
  [[noreturn]] static void Error(std::int16_t code, std::int16_t info) { PtrListError(code, info); }

  // The item at index, lent to the caller. An index below 0 or above
  // count() - 1 is run-time error 213.
  [[nodiscard]] T* At(std::int32_t index) const {
    if (index < 0 || index >= count()) {
      Error(kListIndexError, 0);
    }
    return items_[static_cast<std::size_t>(index)].get();
  }

  // Puts item at index and moves the items from index on up by one; index
  // count() appends. An index below 0 or above count() is run-time error 213.
  // The order of a sorted list is not checked: the caller keeps it.
  void AtInsert(std::int32_t index, std::unique_ptr<T> item) {
    if (index < 0 || index > count()) {
      Error(kListIndexError, 0);
    }
    Reserve();
    items_.insert(items_.begin() + index, std::move(item));
  }

  // Takes the item at index out of the list without disposing of it; the
  // items behind it move down by one. An index out of range is run-time
  // error 213.
  [[nodiscard]] std::unique_ptr<T> Extract(std::int32_t index) {
    if (index < 0 || index >= count()) {
      Error(kListIndexError, 0);
    }
    std::unique_ptr<T> item = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
  }

  // Disposes of every item through FreeItem, index 0 first, and leaves the
  // list empty. Nothing happens when the list is empty.
  void FreeAll() {
    if (items_.empty()) {
      return;
    }
    // The list is empty while its items are freed; afterwards it takes its
    // storage back, so that a list emptied and filled for every message
    // does not allocate its array again each time.
    std::vector<std::unique_ptr<T>> items;
    items.swap(items_);
    for (auto& item : items) {
      FreeItem(std::move(item));
    }
    items.clear();
    if (items_.empty() && items_.capacity() < items.capacity()) {
      items_.swap(items);
    }
  }

  // Empties the list without disposing of the items: they are handed to the
  // caller, index 0 first.
  std::vector<std::unique_ptr<T>> Clear() {
    std::vector<std::unique_ptr<T>> items;
    items.swap(items_);
    items_.reserve(static_cast<std::size_t>(limit_));
    return items;
  }

  // Iteration over the items in index order, each lent as a T*.
  class const_iterator {
   public:
    using Base = typename std::vector<std::unique_ptr<T>>::const_iterator;
    explicit const_iterator(Base it) : it_(it) {}
    T* operator*() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return it_ == other.it_; }

   private:
    Base it_;
  };
  [[nodiscard]] const_iterator begin() const { return const_iterator(items_.begin()); }
  [[nodiscard]] const_iterator end() const { return const_iterator(items_.end()); }

 protected:
  void Append(std::unique_ptr<T> item) {
    Reserve();
    items_.push_back(std::move(item));
  }

 private:
  // Makes room for one more item: the storage grows by at least delta slots,
  // and by half its size for long lists so that filling one stays linear.
  void Reserve() {
    const std::size_t capacity = items_.capacity();
    if (items_.size() < capacity) {
      return;
    }
    items_.reserve(capacity + std::max(static_cast<std::size_t>(delta_), capacity / 2));
  }

  std::int32_t limit_;
  std::int32_t delta_;
  std::vector<std::unique_ptr<T>> items_;
};

// The outcome of SortedPtrList::Search.
struct ListSearch {
  bool found = false;
  std::int32_t index = 0;  // the equal item, or where the key belongs
};

// A PtrList kept in ascending order of T::Key(), a signed 32-bit key.
// Sorted lists hold no null items.
template <typename T>
class SortedPtrList : public PtrList<T> {
 public:
  explicit SortedPtrList(std::int16_t limit = kDefaultListLimit,
                         std::int16_t delta = kDefaultListDelta)
      : PtrList<T>(limit, delta) {}

  // Equal keys may be stored when true; false after construction.
  [[nodiscard]] bool duplicates() const { return duplicates_; }
  void SetDuplicates(bool value) { duplicates_ = value; }

  // Stores item at the place of its key and returns null. When an item with
  // the same key is held and duplicates() is false, nothing is stored and
  // the item is returned: it stays with the caller. With duplicates() true a
  // new item goes in front of the equal ones. A null item is returned as is.
  std::unique_ptr<T> Insert(std::unique_ptr<T> item) override {
    if (item == nullptr) {
      return item;
    }
    const ListSearch where = Search(*item);
    if (where.found && !duplicates_) {
      return item;
    }
    this->AtInsert(where.index, std::move(item));
    return nullptr;
  }

  // Binary search for key. With duplicates() false: the index of the equal
  // item, or the index where key belongs. With duplicates() true the search
  // goes on to the left, so index is the first of the equal items.
  [[nodiscard]] virtual ListSearch Search(const T& key) const {
    ListSearch result;
    std::int32_t low = 0;
    std::int32_t high = this->count() - 1;
    while (low <= high) {
      const std::int32_t i = low + (high - low) / 2;
      const int c = Compare(*this->At(i), key);
      if (c < 0) {
        low = i + 1;
      } else {
        high = i - 1;
        if (c == 0) {
          result.found = true;
          if (!duplicates_) {
            low = i;
          }
        }
      }
    }
    result.index = low;
    return result;
  }

  // -1, 0 or 1 as a's key is below, equal to or above b's key, compared as
  // signed 32-bit integers.
  [[nodiscard]] virtual int Compare(const T& a, const T& b) const {
    const std::int32_t ka = a.Key();
    const std::int32_t kb = b.Key();
    return ka < kb ? -1 : (ka == kb ? 0 : 1);
  }

 private:
  bool duplicates_ = false;
};

// One stream offset, such as the start of a message in a packet.
class OffsetItem {
 public:
  explicit OffsetItem(std::int32_t offset) : offset(offset) {}
  virtual ~OffsetItem();

  [[nodiscard]] std::int32_t Key() const { return offset; }

  std::int32_t offset;
};

// A pair of stream positions, such as a byte range waiting to be cut out of
// a file. Sorted by start.
class RangeItem {
 public:
  RangeItem(std::int32_t start, std::int32_t stop) : start(start), stop(stop) {}
  virtual ~RangeItem();

  [[nodiscard]] std::int32_t Key() const { return start; }

  std::int32_t start;
  std::int32_t stop;
};

// An unsorted list of owned short strings (capacity 16, growth 16), such as
// the addresses of SEEN-BY and PATH lines.
class StringList final : public PtrList<String255> {
 public:
  explicit StringList(std::int32_t limit = kDefaultListLimit,
                      std::int32_t delta = kDefaultListDelta)
      : PtrList<String255>(limit, delta) {}
  ~StringList() override;

  using PtrList<String255>::Insert;
  // Appends a heap copy of text (its first 255 bytes). The copy reuses an
  // entry this list freed earlier when it kept one.
  void Insert(std::string_view text);

  // Appends an empty entry and lends it to the caller to fill in place, so
  // that text built from parts needs no copy of its own; like Insert it
  // reuses a freed entry when the list kept one.
  String255& AppendEntry();

  // Keeps up to kSpareEntries freed entries for Insert to reuse, so that a
  // list that is filled and emptied again and again (the SEEN-BY and PATH
  // lists of a record read message after message) stops allocating; the
  // kept entries are released with the list.
  void FreeItem(std::unique_ptr<String255> item) override;

  // The text at index; empty for a null entry. An index out of range is
  // run-time error 213.
  [[nodiscard]] std::string_view Text(std::int32_t index) const;

 private:
  static constexpr std::size_t kSpareEntries = 256;
  std::vector<std::unique_ptr<String255>> spare_;
};

}  // namespace quib

#endif  // KIP_MSGBASE_PLATFORM_PTR_LIST_H_
