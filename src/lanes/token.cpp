/*
 * Hands out process-wide lane tokens from one atomic counter.
 */
#include "lanes/token.h"

#include <atomic>

namespace er {

namespace {
std::atomic<uint64_t> g_last_token{0};
}  // namespace

// fetch_add returns the old value, so the first token is 1, not 0.
uint64_t new_lane_token() { return g_last_token.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace er
