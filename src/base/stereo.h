// A left/right sample pair handed from an oscillator to the voice.
#pragma once

namespace er {

struct Stereo {
  float left = 0.0f;
  float right = 0.0f;
};

}  // namespace er
