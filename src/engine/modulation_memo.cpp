#include "engine/modulation_memo.h"

#include <cstdlib>
#include <memory>

#include "dsp/pure_memo.h"

namespace er {
namespace {

constexpr int kRegions = 4;
constexpr uint32_t kRecords = 1536;  // per region: 1.02 s of 32-frame blocks at 48000 Hz

struct Records {
  ModulationRecord record[kRegions * kRecords];
  MemoRegions regions;
};

struct FreeRecords {
  void operator()(Records* r) const { std::free(r); }
};

// Cleared memory from the system: the pages are only touched as regions fill.
Records* records() {
  thread_local std::unique_ptr<Records, FreeRecords> t_records;
  thread_local bool t_tried = false;
  if (!t_tried) {
    t_tried = true;
    t_records.reset(static_cast<Records*>(std::calloc(1, sizeof(Records))));
  }
  return t_records.get();
}

}  // namespace

ModulationMemoCursor modulation_memo_cursor(uint32_t hash) {
  Records* r = records();
  if (!r) return ModulationMemoCursor{};
  const size_t region = static_cast<size_t>(memo_take_region(r->regions, kRegions, hash));
  return ModulationMemoCursor{r->record + region * kRecords, 0};
}

ModulationRecord* modulation_memo_next(ModulationMemoCursor& c) {
  const uint32_t i = c.next++;
  if (c.records == nullptr || i >= kRecords) return nullptr;
  return &c.records[i];
}

void prepare_modulation_memo() { records(); }

}  // namespace er
