// The slot pool behind the records that a casebase holds by the million:
// slots of every size stay apart and aligned across many windows and chunks
// of the pool's memory, and a freed slot is used again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kb/records.h"

namespace veltran {
namespace {

TEST(SlotPool, SlotsOfMixedSizesStayApartOverManyChunks) {
  // Some 40 MB in all: past the first chunks and many windows, with sizes
  // that do not divide a window, so that slots meet the end of each.
  const std::size_t sizes[] = {8, 24, 32, 40, 96, 200, 256};
  struct slot {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<slot> slots;
  for (std::size_t i = 0; i < 400000; ++i) {
    const std::size_t size = sizes[i % std::size(sizes)];
    auto* at = static_cast<unsigned char*>(poolallocate(size));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % 8, 0u);
    std::memset(at, static_cast<int>(i & 0xFF), size);
    slots.push_back({at, size});
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const slot& s = slots[i];
    ASSERT_EQ(std::count(s.at, s.at + s.size, static_cast<unsigned char>(i & 0xFF)),
              static_cast<std::ptrdiff_t>(s.size))
        << "slot " << i << " was overwritten";
  }
  std::vector<slot> sorted = slots;
  std::sort(sorted.begin(), sorted.end(), [](const slot& a, const slot& b) { return a.at < b.at; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    ASSERT_LE(sorted[i - 1].at + sorted[i - 1].size, sorted[i].at);
  for (const slot& s : slots) poolrelease(s.at, s.size);
}

TEST(SlotPool, RecordsComeBackAsGoodAsNew) {
  // Records freed and made again hold only what they are given.
  std::vector<std::unique_ptr<listitem>> items;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10000; ++i) {
      auto item = newnumberitem(static_cast<float>(i));
      if (i % 2 == 0) item->next = newsymbolitem("pump");
      items.push_back(std::move(item));
    }
    for (int i = 0; i < 10000; ++i) {
      const listitem& item = *items[static_cast<std::size_t>(i)];
      ASSERT_EQ(item.type, NUMBERTYPE);
      ASSERT_EQ(item.number, static_cast<float>(i));
      ASSERT_EQ(item.list, nullptr);
      if (i % 2 == 0) {
        ASSERT_NE(item.next, nullptr);
        EXPECT_EQ(item.next->text, "pump");
      } else {
        ASSERT_EQ(item.next, nullptr);
      }
    }
    items.clear();
  }
}

}  // namespace
}  // namespace veltran
