/*
 * Names the calling thread through pthreads; the call's result is not reported.
 */
#include "os/thread_name.h"

#include <pthread.h>

namespace corvane::os {

void set_current_thread_name(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace corvane::os
