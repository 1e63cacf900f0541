// A one-entry cache for a pure function.
#pragma once

namespace er {

// f(x) of the last x asked for, for a pure function f that is costly and often asked the
// same question twice in a row.
struct LastValueCache {
  bool valid = false;
  double x = 0.0;
  double y = 0.0;
  double extra = 0.0;  // a second argument the value depends on
};

}  // namespace er
