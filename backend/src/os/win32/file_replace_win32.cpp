#include <windows.h>

#include "os/file_replace.h"
#include "os/system_error.h"

namespace corvane::os {

namespace {

struct File {
  HANDLE h;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

// The new content goes into "<name>.new" first and then replaces the file in one move, so a reader
// never sees a half-written file. Windows refuses to replace a library that is loaded: that
// refusal is the error then.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path temporary = path;
  temporary += L".new";
  {
    File f{CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return fail(system_error(last_error()));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(f.h, bytes.data() + done, chunk, &written, nullptr)) {
        const ErrorCode code = last_error();
        CloseHandle(std::exchange(f.h, INVALID_HANDLE_VALUE));
        DeleteFileW(temporary.c_str());
        return fail(system_error(code));
      }
      done += written;
    }
    if (!FlushFileBuffers(f.h)) {
      const ErrorCode code = last_error();
      CloseHandle(std::exchange(f.h, INVALID_HANDLE_VALUE));
      DeleteFileW(temporary.c_str());
      return fail(system_error(code));
    }
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const ErrorCode code = last_error();
    DeleteFileW(temporary.c_str());
    return fail(system_error(code));
  }
  return {};
}

}  // namespace corvane::os
