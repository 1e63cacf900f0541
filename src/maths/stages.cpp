/*
 * Tallies accurate-path entries separately per thread, so needs no lock.
 */
#include "maths/stages.h"

namespace er::maths::stages {
namespace {

// Nothing resets it, so measure by differences.
thread_local long long accurate_count = 0;

}  // namespace

void note_accurate() { ++accurate_count; }
long long accurate_runs() { return accurate_count; }

}  // namespace er::maths::stages
