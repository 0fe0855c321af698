// The slot pool behind the records that a casebase holds by the million:
// slots of every size stay apart and aligned across many windows and chunks
// of the pool's memory, a freed slot is used again, threads make and free
// records side by side, and an address-space limit is kept to: records take
// most of the room it leaves, the general heap the rest.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "kb/records.h"

namespace veltran {
namespace {

// A slot filled with the low byte of its number.
struct slot {
  unsigned char* at;
  std::size_t size;
};

// Each slot still holds what it was filled with, no two overlap; then all
// are freed.
void expectintactandapart(const std::vector<slot>& slots) {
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

TEST(SlotPool, SlotsOfMixedSizesStayApartOverManyChunks) {
  // Some 40 MB in all: past the first chunks and many windows, with sizes
  // that do not divide a window, so that slots meet the end of each.
  const std::size_t sizes[] = {8, 24, 32, 40, 96, 200, 256};
  std::vector<slot> slots;
  for (std::size_t i = 0; i < 400000; ++i) {
    const std::size_t size = sizes[i % std::size(sizes)];
    auto* at = static_cast<unsigned char*>(poolallocate(size));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % 8, 0u);
    std::memset(at, static_cast<int>(i & 0xFF), size);
    slots.push_back({at, size});
  }
  expectintactandapart(slots);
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
      ASSERT_EQ(item.type(), NUMBERTYPE);
      ASSERT_EQ(item.number(), static_cast<float>(i));
      ASSERT_EQ(item.list(), nullptr);
      if (i % 2 == 0) {
        ASSERT_NE(item.next, nullptr);
        EXPECT_EQ(item.next->text(), "pump");
      } else {
        ASSERT_EQ(item.next, nullptr);
      }
    }
    items.clear();
  }
}

TEST(SlotPool, SlotsOfSizesNotAMultipleOfEightStayApartAndAligned) {
  // Slots of 4-byte steps lie next to one another, so a record of 8-byte
  // alignment (a multiple of 8 in size) must still find its slots aligned.
  const std::size_t sizes[] = {1, 4, 12, 13, 20, 28, 36, 44, 52, 60, 64, 100};
  std::vector<slot> slots;
  for (std::size_t i = 0; i < 600000; ++i) {
    const std::size_t size = sizes[i % std::size(sizes)];
    auto* at = static_cast<unsigned char*>(poolallocate(size));
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    ASSERT_EQ(address % 4, 0u) << "size " << size;
    if (size % 8 == 0) {
      ASSERT_EQ(address % 8, 0u) << "size " << size;
    }
    std::memset(at, static_cast<int>(i & 0xFF), size);
    slots.push_back({at, size});
  }
  expectintactandapart(slots);
}

// A value of list type with two items, both tagged with the number.
std::unique_ptr<fieldval> tagged(float tag) {
  auto v = std::make_unique<fieldval>();
  v->setlist(newnumberitem(tag + 0.25f));
  v->list()->next = newnumberitem(tag + 0.5f);
  return v;
}

bool intact(const fieldval& v, float tag) {
  return v.type() == LISTTYPE && v.list() && v.list()->number() == tag + 0.25f &&
         v.list()->next && v.list()->next->number() == tag + 0.5f && !v.list()->next->next &&
         !v.list()->list() && !v.next;
}

TEST(SlotPool, ThreadsMakeAndFreeRecordsAtOnceAndEachRecordReadsBackIntact) {
  // Two generations of threads: the first makes and frees records side by
  // side and ends, leaving its records and free slots behind; the second
  // frees half of what the first left (slots freed on another thread than
  // the one that made them) while making its own. All that is left must
  // read back as it was made, every record at an address of its own.
  constexpr int THREADS = 8;
  constexpr int PER = 20000;
  struct keptvalue {
    float tag;
    std::unique_ptr<fieldval> value;
  };
  std::vector<std::vector<keptvalue>> kept(THREADS);
  std::vector<int> faults(THREADS, 0);
  auto work = [&](int t, int generation) {
    std::vector<keptvalue> mine;
    if (generation == 1) {
      // Every other record the first generation's thread left is freed here.
      std::vector<keptvalue> left = std::move(kept[static_cast<std::size_t>(t)]);
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (i % 2 == 0) continue;
        if (!intact(*left[i].value, left[i].tag)) ++faults[static_cast<std::size_t>(t)];
        mine.push_back(std::move(left[i]));
      }
    }
    for (int round = 0; round < 3; ++round) {
      std::vector<keptvalue> made;
      for (int i = 0; i < PER; ++i) {
        const float tag = static_cast<float>(((generation * 3 + round) * THREADS + t) * PER + i);
        made.push_back({tag, tagged(tag)});
      }
      for (std::size_t i = 0; i < made.size(); ++i)
        if (i % 3 != 0) made[i].value.reset();  // freed at once, the slots taken again next round
      for (keptvalue& k : made)
        if (k.value) mine.push_back(std::move(k));
    }
    for (const keptvalue& k : mine)
      if (!intact(*k.value, k.tag)) ++faults[static_cast<std::size_t>(t)];
    kept[static_cast<std::size_t>(t)] = std::move(mine);
  };
  for (int generation = 0; generation < 2; ++generation) {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(work, t, generation);
    for (std::thread& th : threads) th.join();
  }
  std::set<const void*> seen;
  std::size_t records = 0;
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "thread " << t;
    for (const keptvalue& k : kept[static_cast<std::size_t>(t)]) {
      ASSERT_TRUE(intact(*k.value, k.tag)) << "tag " << k.tag;
      seen.insert(k.value.get());
      seen.insert(k.value->list());
      seen.insert(k.value->list()->next.get());
      records += 3;
    }
  }
  EXPECT_EQ(seen.size(), records) << "two live records share an address";
  // Made on this thread after the others ended (from what they left): apart
  // from every live record.
  std::vector<std::unique_ptr<fieldval>> more;
  for (int i = 0; i < 50000; ++i) more.push_back(tagged(-1.0f));
  for (const auto& v : more) {
    EXPECT_EQ(seen.count(v.get()), 0u);
    EXPECT_EQ(seen.count(v->list()), 0u);
  }
}

#ifndef VELTRAN_PLAIN_HEAP
// The bytes the process has mapped now.
std::size_t mappedbytes() {
  std::size_t pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A limit of address space 1 GB beyond what the process maps, and records
// until there is no more room for them: that must be std::bad_alloc, after
// most of the room went to records (a casebase that fits under the limit
// must load), with room left in the general heap for a large block. Ends
// the process: 0 when all holds.
[[noreturn]] void fillunderlimit() {
  const std::size_t room = std::size_t{1} << 30;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = mappedbytes() + room;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::size_t made = 0;
  try {
    for (;;) {
      std::memset(poolallocate(148), 1, 148);
      ++made;
    }
  } catch (const std::bad_alloc&) {
  }
  if (made * 148 < room / 2) std::_Exit(3);
  if (made * 148 > room) std::_Exit(4);
  char* block = new (std::nothrow) char[std::size_t{64} << 20];
  if (!block) std::_Exit(5);
  delete[] block;
  std::_Exit(0);
}
#endif

TEST(SlotPoolDeathTest, UnderAnAddressSpaceLimitRecordsTakeMostOfTheRoomAndLeaveTheHeapSome) {
#ifdef VELTRAN_PLAIN_HEAP
  GTEST_SKIP() << "records come from the general heap in this build";
#else
  EXPECT_EXIT(fillunderlimit(), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace veltran
