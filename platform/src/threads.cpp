// Per-thread message drain, the sleeper, and the last-failure record.
#include <chrono>
#include <thread>

#include "velmora/platform.h"

namespace vplat {
namespace {

// Each thread keeps its own drain hook and last failure, so a hook or failure set on one thread is
// never seen by another.
thread_local std::function<void()> t_drain;
thread_local std::optional<Failure> t_failure;

std::mutex g_sleeper_mutex;
std::function<void(unsigned)> g_sleeper;

}  // namespace

void SetMessageDrainHook(std::function<void()> hook) {
  t_drain = std::move(hook);
}

void DrainMessages() {
  if (t_drain) t_drain();
}

// The sleeper is copied under the lock and called after the lock is released, so SetSleeper can
// run during a long sleep; with none set, the thread really sleeps.
void SleepMs(unsigned ms) {
  std::function<void(unsigned)> sleeper;
  {
    std::lock_guard lock(g_sleeper_mutex);
    sleeper = g_sleeper;
  }
  if (sleeper)
    sleeper(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetSleeper(std::function<void(unsigned)> sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = std::move(sleeper);
}

std::optional<Failure> LastFailure() {
  return t_failure;
}
void ClearLastFailure() {
  t_failure.reset();
}
void NoteFailure(std::string what, std::string why) {
  t_failure = Failure{std::move(what), std::move(why)};
}

}  // namespace vplat
