#include "dsp/pure_memo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace er {
namespace {

struct MemoEntry {
  uint64_t key;  // the argument's bits, as stored (see each ring)
  double value;
};

constexpr int kRegions = 8;
constexpr uint32_t kSineSlots = 1u << 15;  // per region: 0.68 s of calls at 48000 Hz
constexpr uint32_t kPow2Slots = 1u << 14;

// A cleared sine slot holds key 0 and value 0: the argument +0, whose sine is +0.
// Power-of-two keys are stored XOR this NaN's bits, so a cleared slot stands for that NaN,
// which is never looked up: NaN arguments go straight to the library.
constexpr uint64_t kPow2Salt = 0x7ff4a5a5a5a5a5a5ull;

struct Rings {
  MemoEntry sine[kRegions * kSineSlots];
  MemoEntry pow2[kRegions * kPow2Slots];
  uint32_t owner[kRegions];  // the hash of the notes each region holds
  uint32_t used[kRegions];   // when a note last started in it (0: never)
  uint32_t clock;
};

struct FreeRings {
  void operator()(Rings* r) const { std::free(r); }
};

// Cleared memory from the system: the pages are only touched as regions fill.
Rings* rings() {
  thread_local std::unique_ptr<Rings, FreeRings> t_rings;
  thread_local bool t_tried = false;
  if (!t_tried) {
    t_tried = true;
    t_rings.reset(static_cast<Rings*>(std::calloc(1, sizeof(Rings))));
  }
  return t_rings.get();
}

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

double memo_sin(MemoCursor& c, double x) {
  const uint32_t i = c.next++;
  Rings* r = c.region < 0 || i >= kSineSlots || x != x ? nullptr : rings();
  if (!r) return std::sin(x);
  const uint64_t key = bits_of(x);
  MemoEntry& e = r->sine[static_cast<uint32_t>(c.region) * kSineSlots + i];
  if (e.key != key) e = MemoEntry{key, std::sin(x)};
  return e.value;
}

double memo_pow2(MemoCursor& c, double y) {
  const uint32_t i = c.next++;
  Rings* r = c.region < 0 || i >= kPow2Slots || y != y ? nullptr : rings();
  if (!r) return std::pow(2.0, y);
  const uint64_t key = bits_of(y) ^ kPow2Salt;
  MemoEntry& e = r->pow2[static_cast<uint32_t>(c.region) * kPow2Slots + i];
  if (e.key != key) e = MemoEntry{key, std::pow(2.0, y)};
  return e.value;
}

void prepare_memo() { rings(); }

MemoCursor memo_cursor(const void* bytes, size_t size, uint32_t salt) {
  Rings* r = rings();
  if (!r) return MemoCursor{};
  // FNV-1a over the bytes.
  uint32_t h = 2166136261u ^ salt;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  int region = 0;
  for (int k = 0; k < kRegions; ++k) {
    if (r->used[k] != 0 && r->owner[k] == h) {
      region = k;
      break;
    }
    if (r->used[k] < r->used[region]) region = k;
  }
  r->owner[region] = h;
  r->used[region] = ++r->clock;
  return MemoCursor{region, 0};
}

}  // namespace er
