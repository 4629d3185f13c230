// Passing CAP_NET_ADMIN on to started tools. A program given the file capability holds it in its
// permitted set only; an exec of an ordinary tool keeps just the ambient set, so it is raised
// there.
#pragma once

namespace corvane::os::posix {

// Raises CAP_NET_ADMIN into the calling thread's inheritable and ambient sets when the thread holds
// it in its permitted set; otherwise does nothing. Capabilities belong to the thread, so every
// thread that starts tools calls it.
void raise_net_admin_ambient();

}  // namespace corvane::os::posix
