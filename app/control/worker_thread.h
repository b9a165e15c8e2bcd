// A thread that runs one job, started without exceptions: a start that fails says so, so the
// caller can undo what it prepared for the job (the dialog re-enables its inputs).
#pragma once

#include <pthread.h>

#include <functional>

namespace vctl {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();  // joins a thread still running
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // False when the system refused a new thread; `body` has then not run.
  bool Start(std::function<void()> body);
  void Join();
  bool Started() const { return started_; }

  // Tests: the next `count` starts fail as if the system had no thread to give.
  static void FailNextStarts(int count);

 private:
  static void* Trampoline(void* self);
  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace vctl
