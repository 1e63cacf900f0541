// This instruction set's table: its kernels and when they pay off.
#include "lanes/kernels/set.h"
#include "lanes/table.h"
#include "lanes/kernels/exact.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

// The lane sine and exponential the morphing oscillator's sines and the step contributions
// use are written for AVX-512.
constexpr bool kHasLaneSine = kRegisterDoubles == 8;

constexpr LaneTable kTable{
    .isa = kSetIsa,
    .svf = &svf_process,
    // The state-variable lanes run eight records for about the cost of one; below four the
    // plain filter, whose pairs run side by side, is as fast.
    .svf_min_jobs = 4,
    // A ladder lane kernel costs the same for one record as for eight. Even a lone record
    // runs faster there than through the plain filter, whose half-band sums wait on its
    // steps, unless the block is too short to pay for moving the record into lanes and back.
    .ladder = &ladder_process,
    .ladder_alone_min_frames = 16,
    // Eight FM lanes cost about what two voices cost one by one: the modulator feeds back on
    // itself through a sine, so one voice alone waits on every sine in turn, while voices
    // side by side keep the processor busy.
    .fm = &fm_process,
    .fm_min_jobs = 2,
    // The modulation lanes pay off with AVX-512, where they cost about what six voices cost
    // one by one. The noise layer lanes cost about what two voices' own blocks do with
    // AVX-512 and three and a half with AVX2 (blocks_bench); with two-double registers they
    // cost more than eight.
    .modulation = &modulate,
    .modulation_min_jobs = kRegisterDoubles == 8 ? 6 : kLanesNever,
    .noise_layers = &noise_layers,
    .noise_layers_min_jobs = kRegisterDoubles == 8 ? 3 : (kRegisterDoubles == 4 ? 4 : kLanesNever),
    // The other sets run the voice's own loop.
    .mix_frames = kRegisterDoubles == 8 ? &mix_frames : nullptr,
    // The oscillators with residual banks run faster in lanes than voice by voice with
    // AVX-512, and with AVX2, which runs each half of the lanes in vectors of four: from four
    // OSC and three SUPERSAW voices on. Two-double registers split the lane vectors'
    // comparisons element by element.
    .morph = &morph_process,
    .morph_min_jobs = kRegisterDoubles >= 4 ? 4 : kLanesNever,
    .supersaw = &supersaw_process,
    .supersaw_min_jobs = kRegisterDoubles >= 4 ? 3 : kLanesNever,
    // The wavetable voices' chains overlap from two voices on, on every set.
    .wave = &wave_process,
    .wave_min_jobs = 2,
    // The sub lanes cost about what two voices' own blocks do with AVX2, and what two and a
    // half do with AVX-512, whose own blocks keep their bank in a register.
    .sub = &sub_process,
    .sub_min_jobs = kRegisterDoubles == 8 ? 3 : (kRegisterDoubles == 4 ? 2 : kLanesNever),
    // Banks in registers need registers of four doubles or more; the sub oscillator's only
    // pays with eight.
    .morph_block = {.banked = kRegisterDoubles >= 4 ? &morph_banked_block : nullptr,
                    .single_sine = kHasLaneSine ? &lane_single_sine_block : nullptr,
                    .jumpless_sine = kHasLaneSine ? &lane_jumpless_sine_block : nullptr},
    .supersaw_block = kRegisterDoubles >= 4 ? &supersaw_banked_block : nullptr,
    .sub_block = kRegisterDoubles == 8 ? &sub_banked_block : nullptr,
    // The wavetable block's reads a register of frames at a time pay on every set, in
    // registers of two doubles as well (about 13 % there).
    .wave_block = &wave_block,
    .step_contributions = kHasLaneSine ? &step_contributions : nullptr,
    .output_stage = &output_stage_block,
#if defined(LANES_HAVE_EXACT_FUNCTIONS)
    .exact_functions = &exact_functions,
    // Eight exponentials, logarithms, tanh or powers cost about what one to three scalar
    // calls cost (bench/maths_bench).
    .exp = &exp_array,
    .log1p = &log1p_array,
    .tanh = &tanh_array,
    .pow = &pow_array,
#endif
};

}  // namespace
}  // namespace er::lanes::LANES_SET

extern "C" const er::LaneTable ER_LANE_TABLE_NAME(LANES_SET) = er::lanes::LANES_SET::kTable;
