// The entry points of one instruction set's lane kernels, in that set's namespace (the
// build compiles every source here once per set, with LANES_SET naming it). Only the set's
// table, kernels/table.cpp, leaves its object.
#pragma once

#include <cstdint>

#include "lanes/fm.h"
#include "lanes/ladder.h"
#include "lanes/morph.h"
#include "lanes/supersaw.h"
#include "lanes/svf.h"

namespace er::lanes::LANES_SET {

void svf_process(const SvfLaneJob* jobs, int count, int frames);
// `token` is new to this call.
void ladder_process(const LadderLaneJob* jobs, int count, int frames, uint64_t token);
void fm_process(const FmLaneJob* jobs, int count);
void morph_process(const MorphLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                   uint64_t token);
void supersaw_process(const SupersawLaneJob* jobs, int count, const StepResidualTables& tables, double rate,
                      uint64_t token);

}  // namespace er::lanes::LANES_SET
