#include "lanes/noise_layer.h"

#include "base/random.h"
#include "dsp/modulation_steps.h"
#include "dsp/noise_filter.h"
#include "lanes/table.h"

namespace er {

// The generator, the filter states and the decays stay in locals for the block. Each layer
// falls silent for good once its decay reaches the threshold, since the decay then stops.
void noise_layer_block(NoiseLayerJob& j) {
  NonzeroRng rng = rng_for_block(*j.rng);
  double lp[2] = {j.lp[0], j.lp[1]};
  double hp[2] = {j.hp[0], j.hp[1]};
  double env = *j.env;
  double click_env = *j.click_env;
  int click_frames = 0;
  for (int i = 0; i < j.frames; ++i) {
    if (j.noise && env > 0.00001) {
      const float a = rng_noise(rng);
      const float c = j.stereo ? rng_noise(rng) : a;
      const double m = (static_cast<double>(a) + c) * 0.5;
      const double d = j.spread * (static_cast<double>(a) - c) * 0.5;
      const double out_l = noise_filter(lp[0], hp[0], m + d, j.mode, j.g);
      const double out_r = j.stereo ? noise_filter(lp[1], hp[1], m - d, j.mode, j.g) : out_l;
      double gain = j.flam[i] * j.level;
      if (j.decay_on) {
        gain = gain * env;
        env = flush_denormal(env * j.factor);
      }
      j.left[i] += static_cast<float>(out_l) * static_cast<float>(gain);
      j.right[i] += static_cast<float>(out_r) * static_cast<float>(gain);
    }
    if (j.click && click_env > 0.00001) {
      j.click_input[click_frames++] = rng_noise(rng) * static_cast<float>(click_env);
      click_env = flush_denormal(click_env * j.click_factor);
    }
  }
  *j.rng = rng.state;
  j.lp[0] = lp[0];
  j.lp[1] = lp[1];
  j.hp[0] = hp[0];
  j.hp[1] = hp[1];
  *j.env = env;
  *j.click_env = click_env;
  j.click_frames = click_frames;
}

void noise_layers_in_lanes(NoiseLayerJob* jobs, int count) {
  if (count > kNoiseLayerLanes) count = kNoiseLayerLanes;
  if (count <= 0) return;
  if (lane_table().noise_layers != nullptr) return lane_table().noise_layers(jobs, count);
  for (int k = 0; k < count; ++k) noise_layer_block(jobs[k]);
}

}  // namespace er
