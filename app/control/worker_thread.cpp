/*
 * Wraps a pthread that runs one stored function and is joined on destruction. A process-wide
 * counter lets tests make the next starts fail.
 */
#include "worker_thread.h"

#include <atomic>

namespace vctl {
namespace {

std::atomic<int> g_failing_starts{0};

}  // namespace

WorkerThread::~WorkerThread() {
  Join();
}

void WorkerThread::FailNextStarts(int count) {
  g_failing_starts = count;
}

void* WorkerThread::Trampoline(void* self) {
  static_cast<WorkerThread*>(self)->body_();
  return nullptr;
}

bool WorkerThread::Start(std::function<void()> body) {
  if (started_) return false;
  for (int left = g_failing_starts.load(); left > 0;)
    if (g_failing_starts.compare_exchange_weak(left, left - 1)) return false;
  body_ = std::move(body);
  started_ = ::pthread_create(&thread_, nullptr, &WorkerThread::Trampoline, this) == 0;
  return started_;
}

void WorkerThread::Join() {
  if (!started_) return;
  ::pthread_join(thread_, nullptr);
  // Clearing the flag lets the same object be started again and makes a second Join do nothing.
  started_ = false;
}

}  // namespace vctl
