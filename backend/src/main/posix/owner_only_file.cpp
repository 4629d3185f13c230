#include "main/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

Result<void> write_owner_only(const std::filesystem::path& path, const std::string& bytes) {
  // Created with mode 0600 in one step, so the key is never readable by others,
  // not even between creation and a later chmod.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  S_IRUSR | S_IWUSR);
  if (fd < 0) return fail("open " + path.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // An older temporary file may have had a wider mode.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
    return fail("fchmod " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + path.string() + ": " + std::strerror(errno));
    }
    done += std::size_t(n);
  }
  return {};
}

void restrict_to_owner(const std::filesystem::path& path) {
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
}

}  // namespace corvane
