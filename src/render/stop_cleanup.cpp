#include "render/stop_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace er {
namespace {

// The handler reads the table while any thread may be filling it: each slot is one
// lock-free pointer, null when free.
static_assert(std::atomic<const char*>::is_always_lock_free);
std::atomic<const char*> g_held[kStopCleanupSlots];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::once_flag g_taken_over;

// Only async-signal-safe calls: unlink, raise.
extern "C" void remove_held_and_stop(int sig) {
  const int saved_errno = errno;
  for (std::atomic<const char*>& slot : g_held) {
    if (const char* path = slot.load(std::memory_order_acquire)) ::unlink(path);
  }
  errno = saved_errno;
  // SA_RESETHAND gave the signal back its default action; raised again, it is held until
  // this handler returns and then ends the process as it would have without the handler.
  ::raise(sig);
}

void take_over_stop_signals() {
  for (const int sig : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_held_and_stop;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

int stop_cleanup_hold(const char* path) {
  std::call_once(g_taken_over, take_over_stop_signals);
  for (int slot = 0; slot < kStopCleanupSlots; ++slot) {
    const char* expected = nullptr;
    if (g_held[slot].compare_exchange_strong(expected, path, std::memory_order_acq_rel)) return slot;
  }
  return -1;
}

void stop_cleanup_release(int slot) {
  if (slot >= 0 && slot < kStopCleanupSlots) g_held[slot].store(nullptr, std::memory_order_release);
}

}  // namespace er
