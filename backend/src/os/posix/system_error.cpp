#include "os/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::os {

ErrorCode last_error() {
  return static_cast<ErrorCode>(errno);
}

Error system_error(ErrorCode code) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return Error(std::string(text) + " (os error " + std::to_string(code) + ")");
}

bool is_access_denied(ErrorCode code) {
  return code == EPERM || code == EACCES;
}

}  // namespace corvane::os
