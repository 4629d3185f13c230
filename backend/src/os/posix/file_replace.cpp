/*
 * Writes the new content to a temporary file in the target's own directory, then renames it over
 * the target; a failure on the way removes the temporary file.
 */
#include "os/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "os/system_error.h"

namespace corvane::os {

namespace {
std::atomic<unsigned> g_counter{0};
}

Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The process id separates processes and the counter separates calls within one, so parallel
  // replacements of the same path use different files.
  const std::string temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error(last_error()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and unlink may overwrite errno.
      const ErrorCode code = last_error();
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(system_error(code));
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const ErrorCode code = last_error();
    ::unlink(temp.c_str());
    return fail(system_error(code));
  }
  return {};
}

}  // namespace corvane::os
