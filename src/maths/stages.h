// Every function runs up to three stages: a quick path in mostly plain double arithmetic
// that decides the rounding on nearly every argument, the accurate double-double path for
// the few it cannot decide, and the exact evaluation for what that cannot decide either.
#pragma once

namespace er::maths {

// The stage a call starts at: tests start later ones to cover them.
enum class Stage { kQuick, kAccurate, kExact };

namespace stages {

// Counts a call of this thread that went past the quick path (the exact evaluation
// counts its own runs): lets tests and measurements see how often that happens.
[[gnu::cold]] void note_accurate();
long long accurate_runs();

}  // namespace stages
}  // namespace er::maths
