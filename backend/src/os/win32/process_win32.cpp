/*
 * Runs a Windows tool without a console window and captures both outputs. run_captured() lets
 * find_tool() pick the executable and passes it to run_captured_at(), which makes three pipes,
 * starts the child with just their child ends and drains both outputs before it asks for the exit
 * code. The parent must close its copies of the child's ends before reading, or the reads would
 * not end. Handles and the attribute list are released by their owners on early returns.
 */
#include "os/win32/process_win32.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "os/system_error.h"
#include "os/win32/wide_text_win32.h"

namespace corvane::os::win32 {

namespace {

void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled to keep it from being
  // escaped.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ~OwnedHandle() { reset(); }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  // For calls that write a handle into the object. It must be empty then, as an old handle would
  // be overwritten without being closed.
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose child end is inheritable and whose parent end is not.
struct Pipe {
  OwnedHandle read, write;
};

Result<Pipe> make_pipe(bool child_reads) {
  // TRUE makes both ends inheritable, which the handle list demands of the child's end; the
  // parent's end loses the flag below.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  Pipe p;
  if (!CreatePipe(p.read.out(), p.write.out(), &sa, 0)) {
    return fail(system_error(GetLastError()));
  }
  HANDLE parent_end = child_reads ? p.write.get() : p.read.get();
  if (!SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0)) {
    return fail(system_error(GetLastError()));
  }
  return p;
}

// ReadFile fails with a broken pipe once the last write end is closed, which is the normal way out
// of the loop.
std::string drain(HANDLE h) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

std::wstring existing_file(const std::wstring& candidate) {
  const DWORD attributes = GetFileAttributesW(candidate.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return candidate;
  }
  return {};
}

}  // namespace

std::wstring build_command_line(std::wstring_view program, std::span<const std::string> args) {
  std::wstring line;
  append_quoted(line, program);
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, to_wide(a));
  }
  return line;
}

Result<std::filesystem::path> find_tool(std::string_view program) {
  if (program.empty() || program.find_first_of("\\/:") != std::string_view::npos) {
    return fail(system_error(ERROR_FILE_NOT_FOUND));
  }
  std::wstring name = to_wide(program);
  // "netsh" becomes "netsh.exe"; a name that already has a dot keeps its own extension.
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(system_error(last_error()));
  const std::wstring folder(system_dir, n);
  for (const std::wstring& candidate :
       {folder + L"\\" + name, folder + L"\\WindowsPowerShell\\v1.0\\" + name}) {
    if (auto found = existing_file(candidate); !found.empty()) return std::filesystem::path(found);
  }
  return fail(system_error(ERROR_FILE_NOT_FOUND));
}

Result<ProcessOutput> run_captured_at(const std::filesystem::path& executable,
                                      std::string_view program, std::span<const std::string> args) {
  const std::wstring wide_program = to_wide(program);

  auto in = make_pipe(true);
  if (!in) return fail(in.error());
  auto out = make_pipe(false);
  if (!out) return fail(out.error());
  auto err = make_pipe(false);
  if (!err) return fail(err.error());
  in->write.reset();  // standard input: empty, at its end at once

  // Only these three handles reach the child, so a process started at the same time by another
  // thread cannot hold our pipes open.
  HANDLE inherited[3] = {in->read.get(), out->write.get(), err->write.get()};
  SIZE_T size = 0;
  // This call is expected to fail: it only reports the size that the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return fail(system_error(GetLastError()));
  }
  // Declared after the list was initialised, so it deletes only a valid list, and after `storage`,
  // so it runs before that memory goes.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(system_error(GetLastError()));
  }

  STARTUPINFOEXW si{};
  // The size of the extended structure, to match EXTENDED_STARTUPINFO_PRESENT below.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->read.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = err->write.get();
  si.lpAttributeList = attributes;

  std::wstring line = build_command_line(wide_program, args);
  PROCESS_INFORMATION pi{};
  // The executable is given by path, so Windows does not search for the name in `line`.
  // CreateProcessW may write into that buffer, hence a mutable string. Inheritance must be TRUE
  // for the handle list to work.
  if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    return fail(system_error(GetLastError()));
  }
  OwnedHandle process(pi.hProcess), thread(pi.hThread);
  // Our copies of the child's ends go, so the reads below end when the child closes its own.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  std::string captured_err;
  // Both pipes are read at the same time: a child blocked on a full error pipe would never close
  // its output. `captured_err` may be read only after the join.
  std::thread err_reader([&] { captured_err = drain(err->read.get()); });
  std::string captured_out = drain(out->read.get());
  err_reader.join();

  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
    return fail(system_error(GetLastError()));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(system_error(GetLastError()));
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  return ProcessOutput{int(code), std::move(captured_out), std::move(captured_err)};
}

}  // namespace corvane::os::win32

namespace corvane::os {

Result<ProcessOutput> run_captured(std::string_view program, std::span<const std::string> args) {
  auto executable = win32::find_tool(program);
  if (!executable) return fail(std::move(executable.error()));
  return win32::run_captured_at(*executable, program, args);
}

// netsh reports on standard output; standard error is not used.
std::string_view tool_message(const ProcessOutput& output) {
  // The view points into `output`, which must outlive it.
  return output.out;
}

}  // namespace corvane::os
