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

// Which records a kept lane form belongs to: the jobs' records of a call of `Lanes` jobs, in
// lane order, and the token that call gave them.
template <class Record, int Lanes>
struct KeptRecords {
  const Record* records[Lanes];
  uint64_t token = 0;  // 0 when nothing is kept
};

// The kernels include the functions below from files built for different instruction sets:
// they have internal linkage, so no copy built for a wider set can stand in for another file's.
namespace {

// Whether the kept form is that of these jobs' records as they stand: as many jobs, on the
// same records in the same lanes, each record still carrying the kept token.
template <class Record, int Lanes, class Job>
bool kept_for(const KeptRecords<Record, Lanes>& kept, const Job* jobs, int count) {
  if (kept.token == 0 || count != Lanes) return false;
  for (int lane = 0; lane < count; ++lane) {
    const Record* r = jobs[lane].state;
    if (r != kept.records[lane] || r->lane_token != kept.token) return false;
  }
  return true;
}

// After a call has written its jobs' records back, under its own token. A call of fewer jobs
// keeps nothing: the lanes it left unused would not hold what reading the records gives them.
template <class Record, int Lanes, class Job>
void keep_for(KeptRecords<Record, Lanes>& kept, const Job* jobs, int count, uint64_t token) {
  if (count != Lanes) {
    kept.token = 0;
    return;
  }
  kept.token = token;
  for (int lane = 0; lane < count; ++lane) {
    kept.records[lane] = jobs[lane].state;
    jobs[lane].state->lane_token = token;
  }
}

}  // namespace
}  // namespace er
