// Names for the lane forms a lane kernel keeps from one call to the next. A kernel gives
// each call a new token and writes it into every record it writes back; a record still
// carrying the token of the form a kernel kept has not been changed since, so the kernel
// may start from that form instead of reading the record again.
#pragma once

#include <cstdint>

namespace er {

// A token no earlier call in this process was given, whichever thread asked; never 0, the
// token of a record something else has written.
uint64_t new_lane_token();

}  // namespace er
