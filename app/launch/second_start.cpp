/*
 * Forwards a later start's arguments to the page. start_emit_launch packs them with the sender
 * into a heap LaunchJob, launch_thread owns and frees it, and emit_launch parses the arguments and
 * sends the request. Parsing may wait on the selection child process, so it runs off the caller's
 * thread when it can.
 */
#include "launch/second_start.h"

#include <pthread.h>

#include <memory>

#include "launch/launch_args.h"

namespace hz::app {

namespace {

struct LaunchJob {
  std::vector<std::string> args;
  EventSender send;
};

void* launch_thread(void* raw) {
  std::unique_ptr<LaunchJob> job(static_cast<LaunchJob*>(raw));
  try {
    // Any exception from parsing or sending is swallowed here, so it cannot escape the thread
    // function.
    emit_launch(job->args, job->send);
  } catch (...) {
    // A request that cannot be sent is dropped.
  }
  return nullptr;
}

}  // namespace

void emit_launch(const std::vector<std::string>& args, const EventSender& send) {
  LaunchRequest request = parse_launch(args);
  if (send) send(LAUNCH_EVENT, serialize_launch_request(request));
}

void start_emit_launch(std::vector<std::string> args, EventSender send) {
  auto job = std::make_unique<LaunchJob>(LaunchJob{std::move(args), std::move(send)});
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, LAUNCH_THREAD_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&thread, &attr, launch_thread, job.get()) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) {
    job.release();  // the thread owns it now
    return;
  }
  // When no thread starts, the same function runs on the caller's thread and frees the job itself.
  launch_thread(job.release());
}

}  // namespace hz::app
