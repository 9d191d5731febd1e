/*
 * Runs a job on a new thread with a stack size of its own, waits for it and passes on its result;
 * without pthreads, or when the thread cannot be set up, the job runs on the caller's stack.
 */
#include "driver/large_stack.h"

#if __has_include(<pthread.h>)
#include <pthread.h>
#define UNCHUNK_HAS_PTHREAD 1
#endif

namespace {

const size_t kStackBytes = size_t{1} << 30;

struct Job {
  const std::function<int()>* work;
  int result;
};

}  // namespace

int onLargeStack(const std::function<int()>& work) {
#ifdef UNCHUNK_HAS_PTHREAD
  // Lives in this frame while the thread uses it, so the join has to come before the return.
  Job job{&work, 0};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                   pthread_create(
                       &thread, &attributes,
                       [](void* argument) -> void* {
                         Job* j = static_cast<Job*>(argument);
                         j->result = (*j->work)();
                         return nullptr;
                       },
                       &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started && pthread_join(thread, nullptr) == 0) return job.result;
  }
#endif
  return work();
}
