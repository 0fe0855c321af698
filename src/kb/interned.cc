#include "kb/interned.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "kb/threadexit.h"

namespace veltran {

namespace {

// Open addressing over the interned strings, with each slot's hash kept
// beside its number so that a probe rarely looks at a string that does not
// match. The table is cut into shards by the texts' hashes, each with its
// own slots and its own lock, held for one probe only, so that threads that
// intern new texts side by side (a casebase in which every case has a text
// of its own) seldom meet at a lock. The strings are kept in blocks that
// never move, found through a directory of fixed size, so that reading a
// string needs no lock; each shard numbers its texts from a block of numbers
// of its own, taken from the directory as it fills. Number 0 is the empty
// string.
class interntable {
 public:
  interntable()
      : blocks_(static_cast<std::atomic<std::string*>*>(
            std::calloc(MAXBLOCKS, sizeof(std::atomic<std::string*>)))) {
    if (!blocks_) throw std::bad_alloc();
    // Block 0 holds the empty string alone, as number 0.
    blocks_[0].store(new std::string[BLOCK], std::memory_order_release);
    nextblock_.store(1, std::memory_order_relaxed);
  }

  const std::string& at(std::uint32_t id) const noexcept {
    return blocks_[id >> BLOCKBITS].load(std::memory_order_acquire)[id & (BLOCK - 1)];
  }

  // The number of the string, made on first use.
  std::uint32_t find(std::string_view chars) {
    // A single-threaded process (the console) pays for no lock.
    if (concurrent_.load(std::memory_order_relaxed) == 0) return findunlocked(chars);
    // Each thread remembers the numbers of the texts it interned last, so
    // that threads reading a casebase side by side, which intern the same
    // few field names and symbols over and over, seldom meet at the lock.
    // Numbers are never taken back, so a remembered one stays right.
    recent& r = recentnumbers();
    if (chars.size() < SHORTEST_LONG) {
      // A short text is its own key: two words, compared at once.
      const shortkey key = pack(chars);
      const std::size_t hash = shorthash(key);
      recent::shortentry* const set = r.shortsetof(hash);
      for (std::size_t i = 0; i < recent::WAYS; ++i) {
        if (set[i].key == key && set[i].id != 0) return set[i].id;
      }
      shard& sh = shardof(hash);
      std::uint32_t id;
      {
        const std::lock_guard<spinlock> lock(sh.mutex);
        id = findshort(sh, hash, chars, true);
      }
      for (std::size_t i = recent::WAYS - 1; i > 0; --i) set[i] = set[i - 1];
      set[0] = recent::shortentry{key, id};
      return id;
    }
    const std::uint32_t hash = hashof(chars);
    recent::entry* const set = r.setof(hash);
    for (std::size_t i = 0; i < recent::WAYS; ++i) {
      if (set[i].hash == hash && set[i].id != 0 && same(at(set[i].id), chars)) return set[i].id;
    }
    shard& sh = shardof(hash);
    std::uint32_t id;
    {
      const std::lock_guard<spinlock> lock(sh.mutex);
      id = findlong(sh, hash, chars, true);
    }
    // The newest goes first; the oldest of the set is forgotten.
    for (std::size_t i = recent::WAYS - 1; i > 0; --i) set[i] = set[i - 1];
    set[0] = recent::entry{hash, id};
    return id;
  }

  // From now on for good (`forgood`), or until as many calls of release.
  void makeconcurrent(bool forgood) noexcept {
    concurrent_.fetch_add(forgood ? FORGOOD : 1, std::memory_order_seq_cst);
  }
  void release() noexcept { concurrent_.fetch_sub(1, std::memory_order_seq_cst); }

  // The number of the string, or 0 when it has none yet.
  std::uint32_t lookup(std::string_view chars) {
    const bool locked = concurrent_.load(std::memory_order_relaxed) != 0;
    if (chars.size() < SHORTEST_LONG) {
      const shortkey key = pack(chars);
      const std::size_t hash = shorthash(key);
      shard& sh = shardof(hash);
      if (!locked) return findshort(sh, hash, chars, false);
      const std::lock_guard<spinlock> lock(sh.mutex);
      return findshort(sh, hash, chars, false);
    }
    const std::uint32_t hash = hashof(chars);
    shard& sh = shardof(hash);
    if (!locked) return findlong(sh, hash, chars, false);
    const std::lock_guard<spinlock> lock(sh.mutex);
    return findlong(sh, hash, chars, false);
  }

  // Global numbers stay below this bit; numbers of transient texts carry it.
  static constexpr std::uint32_t TRANSIENT = 1u << 31;

 private:
  static constexpr unsigned BLOCKBITS = 10;
  static constexpr std::uint32_t BLOCK = 1u << BLOCKBITS;
  static constexpr std::size_t MAXBLOCKS = std::size_t{TRANSIENT} >> BLOCKBITS;
  static constexpr unsigned SHARDBITS = 7;
  static constexpr std::size_t SHARDS = std::size_t{1} << SHARDBITS;

  struct slot {
    std::uint32_t hash = 0;
    std::uint32_t id = 0;  // 0: the slot is empty
  };

  // Most texts are short words. Those of up to 15 characters are found in a
  // table of their own, hashed from the characters packed into two words
  // with the length: finding one costs no hashing loop. A slot holds the
  // hash and the number, 8 bytes, since a casebase may hold a text of its
  // own in every case; the text itself is compared only where the hashes
  // agree.
  static constexpr std::size_t SHORTEST_LONG = 16;

  struct shortkey {
    std::uint64_t low = 0;   // characters 0-7
    std::uint64_t high = 0;  // characters 8-14, and the length in the top byte (never 0)
    bool operator==(const shortkey&) const = default;
  };

  struct shortslot {
    std::uint32_t hash = 0;
    std::uint32_t id = 0;  // 0: the slot is empty
  };

  // A lock held for a probe of a shard's slots, or the making of one text:
  // a few dozen instructions, for which a sleeping lock's system calls would
  // cost more than waiting. A holder that the system has set aside is waited
  // for with yields.
  class spinlock {
   public:
    void lock() noexcept {
      for (unsigned tries = 0; held_.exchange(true, std::memory_order_acquire); ++tries) {
        while (held_.load(std::memory_order_relaxed)) {
          if (++tries > 64) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  // One shard: its texts' slots, its lock, and the block it numbers from.
  struct alignas(64) shard {
    std::vector<slot> slots;  // texts of SHORTEST_LONG characters or more
    std::size_t count = 0;
    std::vector<shortslot> shortslots;
    std::size_t shortcount = 0;
    std::uint32_t nextid = 0;  // the next number of the current block
    std::uint32_t endid = 0;   // the end of the current block
    spinlock mutex;
  };

  // The shard of a hash: by its top bits, which the slots' places (the low
  // bits) leave alone.
  shard& shardof(std::size_t hash) noexcept {
    return shards_[(static_cast<std::uint32_t>(hash) >> (32 - SHARDBITS)) & (SHARDS - 1)];
  }

  std::uint32_t findunlocked(std::string_view chars) {
    if (chars.size() < SHORTEST_LONG) {
      const shortkey key = pack(chars);
      const std::size_t hash = shorthash(key);
      return findshort(shardof(hash), hash, chars, true);
    }
    const std::uint32_t hash = hashof(chars);
    return findlong(shardof(hash), hash, chars, true);
  }

  std::uint32_t findlong(shard& sh, std::uint32_t hash, std::string_view chars, bool make) {
    if (make && (sh.count + 1) * 2 > sh.slots.size()) grow(sh);
    if (sh.slots.empty()) return 0;
    const std::size_t mask = sh.slots.size() - 1;
    std::size_t i = hash & mask;
    for (;;) {
      const slot& s = sh.slots[i];
      if (s.id == 0) break;
      if (s.hash == hash && same(at(s.id), chars)) return s.id;
      i = (i + 1) & mask;
    }
    if (!make) return 0;
    const std::uint32_t id = add(sh, chars);
    sh.slots[i] = slot{hash, id};
    ++sh.count;
    return id;
  }

  static shortkey pack(std::string_view chars) noexcept {
    shortkey k;
    const std::size_t n = chars.size();
    const char* const p = chars.data();
    if constexpr (std::endian::native == std::endian::little) {
      // Two loads that overlap in the middle of the text and never reach
      // past it; the bytes they share are the same characters.
      if (n >= 8) {
        k.low = load<std::uint64_t>(p);
        if (n > 8) k.high = load<std::uint64_t>(p + n - 8) >> (8 * (16 - n));
      } else if (n >= 4) {
        k.low = load<std::uint32_t>(p) | static_cast<std::uint64_t>(load<std::uint32_t>(p + n - 4))
                                             << (8 * (n - 4));
      } else if (n > 0) {
        k.low = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
      }
    } else {
      for (std::size_t i = 0; i < n && i < 8; ++i)
        k.low |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      for (std::size_t i = 8; i < n; ++i)
        k.high |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * (i - 8));
    }
    k.high |= static_cast<std::uint64_t>(n) << 56;
    return k;
  }

  template <typename T>
  static T load(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  static std::size_t shorthash(const shortkey& k) noexcept {
    const std::uint64_t h = (k.low ^ (k.high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32);
  }

  std::uint32_t findshort(shard& sh, std::size_t hash, std::string_view chars,
                          bool make) {
    if (make && (sh.shortcount + 1) * 2 > sh.shortslots.size()) growshort(sh);
    if (sh.shortslots.empty()) return 0;
    const std::size_t mask = sh.shortslots.size() - 1;
    const auto hash32 = static_cast<std::uint32_t>(hash);
    std::size_t i = hash & mask;
    for (;;) {
      const shortslot& s = sh.shortslots[i];
      if (s.id == 0) break;
      if (s.hash == hash32 && same(at(s.id), chars)) return s.id;
      i = (i + 1) & mask;
    }
    if (!make) return 0;
    const std::uint32_t id = add(sh, chars);
    sh.shortslots[i] = shortslot{hash32, id};
    ++sh.shortcount;
    return id;
  }

  static void growshort(shard& sh) {
    std::vector<shortslot> old(sh.shortslots.empty() ? 64 : sh.shortslots.size() * 2);
    old.swap(sh.shortslots);
    const std::size_t mask = sh.shortslots.size() - 1;
    for (const shortslot& s : old) {
      if (s.id == 0) continue;
      std::size_t i = s.hash & mask;
      while (sh.shortslots[i].id != 0) i = (i + 1) & mask;
      sh.shortslots[i] = s;
    }
  }

  // The strings are short: a loop beats a call of memcmp.
  static bool same(const std::string& s, std::string_view chars) noexcept {
    if (s.size() != chars.size()) return false;
    const char* a = s.data();
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (a[i] != chars[i]) return false;
    }
    return true;
  }

  // FNV-1a: the strings are short, mostly under a dozen characters.
  static std::uint32_t hashof(std::string_view chars) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : chars) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // A new number of the shard (whose lock the caller holds, where there is
  // one) for the string.
  std::uint32_t add(shard& sh, std::string_view chars) {
    if (sh.nextid == sh.endid) {
      const std::size_t block = nextblock_.fetch_add(1, std::memory_order_relaxed);
      if (block >= MAXBLOCKS) throw std::bad_alloc();  // more distinct texts than numbers
      blocks_[block].store(new std::string[BLOCK], std::memory_order_release);
      sh.nextid = static_cast<std::uint32_t>(block << BLOCKBITS);
      sh.endid = sh.nextid + BLOCK;
    }
    const std::uint32_t id = sh.nextid++;
    blocks_[id >> BLOCKBITS].load(std::memory_order_relaxed)[id & (BLOCK - 1)] = chars;
    return id;
  }

  static void grow(shard& sh) {
    std::vector<slot> old(sh.slots.empty() ? 64 : sh.slots.size() * 2);
    old.swap(sh.slots);
    const std::size_t mask = sh.slots.size() - 1;
    for (const slot& s : old) {
      if (s.id == 0) continue;
      std::size_t i = s.hash & mask;
      while (sh.slots[i].id != 0) i = (i + 1) & mask;
      sh.slots[i] = s;
    }
  }

  shard shards_[SHARDS];
  std::atomic<std::string*>* blocks_;  // MAXBLOCKS entries, null until used
  alignas(64) std::atomic<std::size_t> nextblock_{0};
  // Nonzero while threads may share the table: FORGOOD once that holds for
  // good, plus one for each sharedinterning alive.
  static constexpr unsigned FORGOOD = 1u << 30;
  alignas(64) std::atomic<unsigned> concurrent_{0};

  // A thread's remembered numbers, by the hash of their texts; made on the
  // thread's first use of a shared table.
  struct recent {
    struct entry {
      std::uint32_t hash = 0;
      std::uint32_t id = 0;  // 0: the entry is empty
    };
    struct shortentry {
      shortkey key;
      std::uint32_t id = 0;  // 0: the entry is empty
    };
    static constexpr std::size_t SETS = 1024;
    static constexpr std::size_t WAYS = 4;
    entry entries[SETS * WAYS];
    shortentry shortentries[SETS * WAYS];
    entry* setof(std::uint32_t hash) noexcept { return entries + (hash & (SETS - 1)) * WAYS; }
    shortentry* shortsetof(std::size_t hash) noexcept {
      return shortentries + (hash & (SETS - 1)) * WAYS;
    }
  };
  static recent& recentnumbers() {
    // A plain pointer, freed through a thread-exit key: see kb/threadexit.h.
    thread_local recent* mine = nullptr;
    if (!mine) {
      static const threadexit freed([](void* r) { delete static_cast<recent*>(r); });
      mine = new recent;
      freed.arm(mine);
    }
    return *mine;
  }
};

// Shared by every state and thread of the process, like the heap itself;
// never destroyed, since texts may outlive statics.
interntable& table() {
  static interntable* instance = new interntable;
  return *instance;
}

}  // namespace

// The texts that one thread interns while a transientinterns scope is open
// and that the process-wide table lacks: numbered from 1 with the TRANSIENT
// bit set, and forgotten when the scope ends.
struct transientinterns::overlay {
  std::unordered_map<std::string_view, std::uint32_t> numbers;  // views into `texts`
  std::deque<std::string> texts;                                // never moves an element
};

namespace {

thread_local transientinterns::overlay* currentoverlay = nullptr;

const std::string& notext() {
  static const std::string* empty = new std::string;
  return *empty;
}

std::uint32_t transientnumber(transientinterns::overlay& o, std::string_view chars) {
  // A text this scope has numbered keeps its number, even if the global
  // table has gained it since, so that equal texts of one consultation stay
  // equal numbers.
  if (!o.numbers.empty()) {
    const auto found = o.numbers.find(chars);
    if (found != o.numbers.end()) return found->second;
  }
  if (const std::uint32_t id = table().lookup(chars)) return id;
  if (o.texts.size() + 1 >= interntable::TRANSIENT) throw std::bad_alloc();
  const std::string& text = o.texts.emplace_back(chars);
  const auto id = static_cast<std::uint32_t>(o.texts.size()) | interntable::TRANSIENT;
  o.numbers.emplace(text, id);
  return id;
}

}  // namespace

void internconcurrently() noexcept { table().makeconcurrent(true); }

sharedinterning::sharedinterning() noexcept { table().makeconcurrent(false); }

sharedinterning::~sharedinterning() { table().release(); }

transientinterns::transientinterns() {
  if (currentoverlay) return;
  internconcurrently();  // an outer scope of this thread holds the texts
  own_ = std::make_unique<overlay>();
  currentoverlay = own_.get();
}

transientinterns::~transientinterns() {
  if (own_) currentoverlay = nullptr;
}

bool transientinterns::active() noexcept { return currentoverlay != nullptr; }

std::uint32_t internstring(std::string_view chars) {
  if (chars.empty()) return 0;
  if (currentoverlay) return transientnumber(*currentoverlay, chars);
  return table().find(chars);
}

std::uint32_t internglobally(std::string_view chars) {
  if (chars.empty()) return 0;
  return table().find(chars);
}

bool istransient(std::uint32_t id) noexcept { return (id & interntable::TRANSIENT) != 0; }

const std::string& internedstring(std::uint32_t id) noexcept {
  if (!(id & interntable::TRANSIENT)) return table().at(id);
  const transientinterns::overlay* o = currentoverlay;
  const std::uint32_t n = id & ~interntable::TRANSIENT;
  if (!o || n == 0 || n > o->texts.size()) return notext();  // a text of a scope that has ended
  return o->texts[n - 1];
}

}  // namespace veltran
