#include "engine/modulation_memo.h"

namespace er {
namespace {

// 1.02 s of 32-frame blocks at 48000 Hz per region, and regions enough for the different
// notes of a few chords in turn; 4 bytes per frame of the job.
using ModulationMemo = BlockMemo<ModulationRecord, 24, 1536, 4>;

}  // namespace

ModulationMemoCursor modulation_memo_cursor(uint32_t hash) { return block_memo_cursor<ModulationMemo>(hash); }

void prepare_modulation_memo() { thread_memo<ModulationMemo>(); }

}  // namespace er
