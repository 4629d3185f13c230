// The name the system shows for the calling thread.
#pragma once

namespace corvane::os {

// At most 15 characters on POSIX.
void set_current_thread_name(const char* name);

}  // namespace corvane::os
