/*
 * Runs work on detached POSIX threads. start_detached moves the callable to the heap and hands the
 * pointer to run_thread, which takes ownership and frees it once the work returns.
 */
#include "commands/threads.h"

#include <pthread.h>

#include <memory>

namespace hz::app {

namespace {

constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;

void* run_thread(void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

}  // namespace

bool start_detached(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_thread, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // Ownership is released only after pthread_create succeeds. On failure the unique_ptr still owns
  // the callable and frees it.
  owned.release();  // the thread owns it now
  return true;
}

}  // namespace hz::app
