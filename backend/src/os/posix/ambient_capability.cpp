/*
 * Reads the calling thread's capability sets, adds CAP_NET_ADMIN to the inheritable set if it is
 * missing there, and then raises it as ambient.
 */
#include "ambient_capability.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::os::posix {

void raise_net_admin_ambient() {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 1) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  const unsigned word = CAP_NET_ADMIN / 32;
  const unsigned bit = 1u << (CAP_NET_ADMIN % 32);
  if (!(data[word].permitted & bit)) return;
  // This must come first: the kernel refuses to raise an ambient capability that is not both
  // permitted and inheritable.
  if (!(data[word].inheritable & bit)) {
    data[word].inheritable |= bit;
    if (syscall(SYS_capset, &header, data) != 0) return;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

}  // namespace corvane::os::posix
