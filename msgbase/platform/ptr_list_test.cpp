/*
 * Checks the owning lists with gtest: the defaults for capacity and growth, insertion by index,
 * the order of disposal and the hand-back of ownership, the 213 exit on bad indices, signed key
 * order and binary search in sorted lists, and the 255-byte cut in StringList. LoggedRange records
 * each destruction, so a test can tell disposal from hand-back, and Keys flattens a list's starts
 * into a vector to compare.
 */
#include "msgbase/platform/ptr_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace quib {
namespace {

// A range that writes its start into a log when it is disposed of, reached
// through RangeItem's virtual destructor.
class LoggedRange final : public RangeItem {
 public:
  LoggedRange(std::int32_t start, std::vector<std::int32_t>* log)
      : RangeItem(start, start + 1), log_(log) {}
  // Logging in the destructor shows whether and in which order a list disposed of its items; an
  // item handed back and never destroyed leaves no entry.
  ~LoggedRange() override { log_->push_back(start); }

 private:
  std::vector<std::int32_t>* log_;  // borrowed; outlives the item
};

// Walks the list with its const_iterator, which lends each item as a pointer, and collects the
// starts in index order; a SortedPtrList works here through its base.
std::vector<std::int32_t> Keys(const PtrList<RangeItem>& list) {
  std::vector<std::int32_t> keys;
  for (const RangeItem* item : list) {
    keys.push_back(item->start);
  }
  return keys;
}

TEST(PtrListTest, LimitAndDeltaOfZeroOrLessBecomeSixteen) {
  struct Case {
    std::int32_t limit, delta, wantLimit, wantDelta;
  };
  // Each value is replaced on its own, and only when it is 0 or less, so {0, -5} and {-1, 0} both
  // give 16 and 16, while 1 and 1 are kept.
  const Case kCases[] = {
      {0, -5, 16, 16}, {-1, 0, 16, 16}, {1, 1, 1, 1}, {100, 40, 100, 40}, {16, 16, 16, 16}};
  for (const Case& c : kCases) {
    PtrList<OffsetItem> list(c.limit, c.delta);
    EXPECT_EQ(list.limit(), c.wantLimit) << c.limit;
    EXPECT_EQ(list.delta(), c.wantDelta) << c.delta;
    EXPECT_EQ(list.count(), 0);
  }
  // SortedPtrList takes 16-bit arguments and passes them to the same base constructor, so the same
  // replacement applies.
  SortedPtrList<RangeItem> sorted(0, -5);
  EXPECT_EQ(sorted.limit(), 16);
  EXPECT_EQ(sorted.delta(), 16);
  EXPECT_FALSE(sorted.duplicates());
}

TEST(PtrListTest, InsertAppendsAndAtReturnsByIndex) {
  // Reserve asks for capacity plus max(delta, capacity / 2), so the requested capacity goes 1, 2,
  // 3, 4, 6, 9, 13 and on, and 100 inserts exercise many regrowths.
  PtrList<OffsetItem> list(1, 1);  // grows on every second insert
  for (std::int32_t i = 0; i < 100; ++i) {
    // Insert on a plain list never refuses an item, so it returns null each time.
    EXPECT_EQ(list.Insert(std::make_unique<OffsetItem>(i * 10)), nullptr);
  }
  ASSERT_EQ(list.count(), 100);
  EXPECT_EQ(list.At(0)->offset, 0);
  EXPECT_EQ(list.At(99)->offset, 990);  // At(count - 1) is the last item
}

TEST(PtrListTest, AtInsertPlacesTheItemAndShiftsTheRest) {
  struct Case {
    std::int32_t index;
    std::vector<std::int32_t> want;
  };
  // Starting from 1, 2, 3: index 0 puts 7 in front, index 3 (equal to count) appends, and each
  // index in between moves the later items up by one.
  const Case kCases[] = {
      {0, {7, 1, 2, 3}},
      {1, {1, 7, 2, 3}},
      {2, {1, 2, 7, 3}},
      {3, {1, 2, 3, 7}},  // index count appends
  };
  for (const Case& c : kCases) {
    PtrList<RangeItem> list;
    for (std::int32_t k = 1; k <= 3; ++k) {
      list.Insert(std::make_unique<RangeItem>(k, k));
    }
    list.AtInsert(c.index, std::make_unique<RangeItem>(7, 7));
    EXPECT_EQ(Keys(list), c.want) << "index " << c.index;
  }
}

TEST(PtrListTest, NullItemsAreHeldAndFreeingThemDoesNothing) {
  PtrList<OffsetItem> list;
  // A null item is held like any other and takes index 0; FreeAll hands it to FreeItem, whose
  // reset does nothing for null.
  list.Insert(nullptr);
  list.Insert(std::make_unique<OffsetItem>(5));
  EXPECT_EQ(list.At(0), nullptr);
  list.FreeAll();
  EXPECT_EQ(list.count(), 0);
}

TEST(PtrListTest, FreeAllDisposesInAscendingOrderAndASecondCallDoesNothing) {
  std::vector<std::int32_t> log;
  PtrList<RangeItem> list;
  // The keys go in out of order to show that a plain list frees by index, not by key: 30 went in
  // first, so it is logged first.
  for (std::int32_t k : {30, 10, 20}) {
    list.Insert(std::make_unique<LoggedRange>(k, &log));
  }
  list.FreeAll();
  EXPECT_EQ(log, (std::vector<std::int32_t>{30, 10, 20}));
  EXPECT_EQ(list.count(), 0);
  // FreeAll on an empty list returns at once, so the log keeps its three entries.
  list.FreeAll();
  EXPECT_EQ(log.size(), 3U);
  // The list is usable again after FreeAll.
  list.Insert(std::make_unique<LoggedRange>(40, &log));
  EXPECT_EQ(list.count(), 1);
  list.FreeAll();
  // The storage FreeAll swapped back holds the new item, which is freed like the first batch.
  EXPECT_EQ(log.back(), 40);
}

// A list whose FreeItem records the order in which items are handed to it.
class RecordingList final : public PtrList<OffsetItem> {
 public:
  // Records the offset and then defers to the base, which destroys the item.
  void FreeItem(std::unique_ptr<OffsetItem> item) override {
    freed.push_back(item->offset);
    PtrList<OffsetItem>::FreeItem(std::move(item));
  }
  std::vector<std::int32_t> freed;
};

TEST(PtrListTest, FreeAllGoesThroughTheOverriddenFreeItem) {
  RecordingList list;
  for (std::int32_t k : {3, 1, 2}) {
    list.Insert(std::make_unique<OffsetItem>(k));
  }
  // FreeAll calls FreeItem virtually, so the override sees each item in index order: 3, 1, 2.
  list.FreeAll();
  EXPECT_EQ(list.freed, (std::vector<std::int32_t>{3, 1, 2}));
}

TEST(PtrListTest, DestructorDisposesOfEveryItemStillHeld) {
  std::vector<std::int32_t> log;
  {
    // Held through a unique_ptr so that the closing brace runs ~PtrList, which calls FreeAll and
    // logs 1, 2, 3.
    auto list = std::make_unique<PtrList<RangeItem>>();
    for (std::int32_t k : {1, 2, 3}) {
      list->Insert(std::make_unique<LoggedRange>(k, &log));
    }
  }
  EXPECT_EQ(log, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(PtrListTest, ClearAndExtractHandItemsBackUndisposed) {
  std::vector<std::int32_t> log;
  PtrList<RangeItem> list;
  for (std::int32_t k : {1, 2, 3}) {
    list.Insert(std::make_unique<LoggedRange>(k, &log));
  }

  // Extract(1) removes 2 without destroying it, and 3 moves down to index 1.
  std::unique_ptr<RangeItem> middle = list.Extract(1);
  EXPECT_EQ(middle->start, 2);
  EXPECT_EQ(Keys(list), (std::vector<std::int32_t>{1, 3}));

  // Clear hands back the rest, index 0 first; the log stays empty because nothing is destroyed
  // until middle and rest go out of scope.
  std::vector<std::unique_ptr<RangeItem>> rest = list.Clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(rest.size(), 2U);
  EXPECT_EQ(rest[0]->start, 1);
  EXPECT_EQ(rest[1]->start, 3);
}

TEST(PtrListDeathTest, IndexOutOfRangeIsRunTimeError213) {
  PtrList<OffsetItem> list;
  list.Insert(std::make_unique<OffsetItem>(1));
  list.Insert(std::make_unique<OffsetItem>(2));
  // The valid indices are 0 and 1, so 2 and -1 both exit with 213; AtInsert accepts up to count()
  // (2 here), so 3 is the first index it rejects, while Extract rejects 2 as At does.
  EXPECT_EXIT((void)list.At(2), ::testing::ExitedWithCode(213), "213");
  EXPECT_EXIT((void)list.At(-1), ::testing::ExitedWithCode(213), "213");
  EXPECT_EXIT(list.AtInsert(3, std::make_unique<OffsetItem>(9)), ::testing::ExitedWithCode(213),
              "213");
  EXPECT_EXIT(list.AtInsert(-1, std::make_unique<OffsetItem>(9)), ::testing::ExitedWithCode(213),
              "213");
  EXPECT_EXIT((void)list.Extract(2), ::testing::ExitedWithCode(213), "213");
  PtrList<OffsetItem> empty;
  // On an empty list every index is out of range, 0 included.
  EXPECT_EXIT((void)empty.At(0), ::testing::ExitedWithCode(213), "213");
  EXPECT_EXIT(PtrList<OffsetItem>::Error(-1, 0), ::testing::ExitedWithCode(213), "213");
  // Error maps code to 212 - code, so -1 gives 213 and -2 gives 214.
  EXPECT_EXIT(PtrList<OffsetItem>::Error(-2, 0), ::testing::ExitedWithCode(214), "214");
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(SortedPtrListTest, InsertKeepsSignedKeyOrder) {
  struct Case {
    std::vector<std::int32_t> inserted;
    std::vector<std::int32_t> want;
  };
  // Keys at both ends of the signed 32-bit range must order as signed numbers, so kMin sorts
  // before -1; with duplicates off, the second and third 5 are refused.
  const Case kCases[] = {
      {{0, -1, kMin}, {kMin, -1, 0}},
      {{30, 10, 20}, {10, 20, 30}},
      {{2147483647, -2147483647, 0}, {-2147483647, 0, 2147483647}},
      {{5, 5, 5}, {5}},  // duplicates refused
      {{}, {}},
  };
  for (const Case& c : kCases) {
    SortedPtrList<RangeItem> list;
    for (std::int32_t k : c.inserted) {
      // The return value is dropped, so a refused duplicate is destroyed at once by its
      // unique_ptr.
      list.Insert(std::make_unique<RangeItem>(k, 0));
    }
    EXPECT_EQ(Keys(list), c.want);
  }
}

TEST(SortedPtrListTest, SearchFindsTheItemOrWhereItBelongs) {
  struct Case {
    std::vector<std::int32_t> keys;
    std::int32_t key;
    bool found;
    std::int32_t index;
  };
  // When the key is not found, index is where it belongs: 25 in 10, 20, 30 goes at 2, 5 at 0 and
  // 35 at 3 (count). For 30: i = 1 compares below, so low becomes 2; i = 2 is equal, so high
  // becomes 1 and low stays 2, which ends the loop.
  const Case kCases[] = {
      {{}, 25, false, 0},          {{10, 20, 30}, 25, false, 2},  {{10, 20, 30}, 30, true, 2},
      {{10, 20, 30}, 10, true, 0}, {{10, 20, 30}, 5, false, 0},   {{10, 20, 30}, 35, false, 3},
      {{10, 20, 30}, 20, true, 1}, {{kMin, -1, 0}, -2, false, 1}, {{kMin, -1, 0}, kMin, true, 0},
      {{-1, 0}, 1, false, 2},
  };
  for (const Case& c : kCases) {
    SortedPtrList<OffsetItem> list;
    for (std::int32_t k : c.keys) {
      list.Insert(std::make_unique<OffsetItem>(k));
    }
    // Search takes an item, not a bare key, so a temporary OffsetItem carries the key.
    const ListSearch r = list.Search(OffsetItem(c.key));
    EXPECT_EQ(r.found, c.found) << "key " << c.key;
    EXPECT_EQ(r.index, c.index) << "key " << c.key;
  }
}

TEST(SortedPtrListTest, RejectedDuplicateStaysWithTheCallerUndisposed) {
  std::vector<std::int32_t> log;
  SortedPtrList<RangeItem> list;
  // The first 100 is stored and null comes back; held keeps the lent pointer so the test can check
  // that it is not replaced.
  EXPECT_EQ(list.Insert(std::make_unique<LoggedRange>(100, &log)), nullptr);
  RangeItem* held = list.At(0);

  // The refused item comes back alive, so the log stays empty until refused.reset() destroys it.
  std::unique_ptr<RangeItem> refused = list.Insert(std::make_unique<LoggedRange>(100, &log));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->start, 100);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.At(0), held);
  refused.reset();
  EXPECT_EQ(log, (std::vector<std::int32_t>{100}));
}

TEST(SortedPtrListTest, WithDuplicatesANewEqualItemGoesFirst) {
  SortedPtrList<RangeItem> list;
  // With duplicates on, Search stops at the first equal item, so each new 20 goes in front of the
  // earlier ones; 5 then goes first, giving 5, 10, 20/3, 20/2, 20/1 by stop.
  list.SetDuplicates(true);
  list.Insert(std::make_unique<RangeItem>(10, 1));
  list.Insert(std::make_unique<RangeItem>(20, 1));
  list.Insert(std::make_unique<RangeItem>(20, 2));
  list.Insert(std::make_unique<RangeItem>(20, 3));
  list.Insert(std::make_unique<RangeItem>(5, 1));
  ASSERT_EQ(list.count(), 5);
  EXPECT_EQ(list.At(1)->start, 10);
  EXPECT_EQ(list.At(2)->stop, 3);
  EXPECT_EQ(list.At(3)->stop, 2);
  EXPECT_EQ(list.At(4)->stop, 1);
  const ListSearch r = list.Search(RangeItem(20, 0));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.index, 2);  // the first of the equal items
}

TEST(SortedPtrListTest, CompareIsSignedThreeWay) {
  SortedPtrList<OffsetItem> list;
  struct Case {
    std::int32_t a, b;
    int want;
  };
  // Results are exactly -1, 0 or 1, even where the difference of the keys would not fit in 32
  // bits, as with 0 and kMin.
  const Case kCases[] = {{-1, 0, -1}, {kMin, -1, -1}, {0, 0, 0}, {1, -1, 1}, {0, kMin, 1}};
  for (const Case& c : kCases) {
    EXPECT_EQ(list.Compare(OffsetItem(c.a), OffsetItem(c.b)), c.want) << c.a << " " << c.b;
  }
}

TEST(SortedPtrListTest, AtInsertDoesNotCheckTheOrder) {
  SortedPtrList<RangeItem> list;
  list.Insert(std::make_unique<RangeItem>(10, 0));
  // Index 1 is in range, so 5 is placed after 10 although that breaks the key order.
  list.AtInsert(1, std::make_unique<RangeItem>(5, 0));
  EXPECT_EQ(Keys(list), (std::vector<std::int32_t>{10, 5}));
}

TEST(SortedPtrListTest, WorksThroughTheBaseInterface) {
  SortedPtrList<RangeItem> sorted;
  PtrList<RangeItem>& base = sorted;
  // Insert is virtual, so calls through the base reference reach the sorted override: 3 goes in
  // front of 9, and the second 9 is refused.
  base.Insert(std::make_unique<RangeItem>(9, 0));
  base.Insert(std::make_unique<RangeItem>(3, 0));
  EXPECT_NE(base.Insert(std::make_unique<RangeItem>(9, 1)), nullptr);
  EXPECT_EQ(Keys(sorted), (std::vector<std::int32_t>{3, 9}));
}

TEST(StringListTest, HoldsCopiesCutTo255) {
  StringList list;
  EXPECT_EQ(list.limit(), 16);
  EXPECT_EQ(list.delta(), 16);
  // The using declaration keeps the inherited Insert(unique_ptr) visible beside the string_view
  // overload; the null entry below goes in through it.
  list.Insert("2:5020/100");
  // The 300 bytes are cut to their first 255 by String255's assignment.
  list.Insert(std::string(300, 'x'));
  list.Insert(std::unique_ptr<String255>());
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.Text(0), "2:5020/100");
  EXPECT_EQ(list.Text(1).size(), 255U);
  EXPECT_EQ(list.Text(2), "");
  // FreeAll routes each entry through StringList::FreeItem, which keeps the non-null entries as
  // spares and drops the null one.
  list.FreeAll();
  EXPECT_EQ(list.count(), 0);
}

TEST(StringListDeathTest, TextOutOfRangeIsRunTimeError213) {
  StringList list;
  // Text goes through At, so on an empty list index 0 exits with 213 just as At does.
  EXPECT_EXIT((void)list.Text(0), ::testing::ExitedWithCode(213), "213");
}

}  // namespace
}  // namespace quib
