/*
 * Runs a tool without a window and turns a non-zero exit into an error that quotes its standard
 * output. run_hidden() finds the executable with find_program(), builds a quoted command line,
 * starts the child on three pipes and drains both outputs before it reads the exit code. Standard
 * error is drained too but not reported. runner_error() makes the captured bytes valid UTF-8 and
 * trims them for the message.
 */
#include "os/win32/run_hidden_win32.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "os/win32/system_error_win32.h"

namespace corvane::win32 {

namespace {

// Adds one argument so that the C runtime's parser gives it back whole. For a\"b the single
// backslash before the quote becomes 1 * 2 + 1 = 3, giving "a\\\"b".
void append_quoted(std::wstring& line, std::wstring_view arg) {
  // An empty argument falls through to the quotes; without them it would disappear from the line.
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
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Closes its handle once: a move leaves null behind, and reset() skips null and
// INVALID_HANDLE_VALUE.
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
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose child end is inheritable and whose parent end is not.
struct Pipe {
  OwnedHandle read, write;
};

Result<Pipe> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  Pipe p;
  if (!CreatePipe(p.read.out(), p.write.out(), &sa, 0)) {
    return fail(system_error(GetLastError()));
  }
  // The parent writes where the child reads, and the other way round; only the child's end keeps
  // the inherit flag.
  HANDLE parent_end = child_reads ? p.write.get() : p.read.get();
  if (!SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0)) {
    return fail(system_error(GetLastError()));
  }
  return p;
}

// Ends when ReadFile fails, which it does once all write ends are closed; the parent's own copy
// must be gone by then.
std::string drain(HANDLE h) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

bool has_separator(std::wstring_view s) {
  return s.find_first_of(L"\\/:") != s.npos;
}

std::wstring existing_file(std::wstring candidate) {
  DWORD attributes = GetFileAttributesW(candidate.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return candidate;
  }
  return {};
}

// Answers the path to start, or an empty string when nothing was found. A name with a separator or
// colon is returned unchecked, so a missing file shows up only when CreateProcessW fails. Other
// names are looked up in the system folder first and then in PATH, and the first hit wins.
std::wstring find_program(std::wstring_view program) {
  if (has_separator(program)) return std::wstring(program);
  std::wstring name(program);
  if (name.find(L'.') == name.npos) name += L".exe";
  std::vector<std::wstring> folders;
  wchar_t system_dir[MAX_PATH];
  if (UINT n = GetSystemDirectoryW(system_dir, MAX_PATH); n > 0 && n < MAX_PATH) {
    folders.emplace_back(system_dir, n);
  }
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it, so the resize drops that extra character.
  if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    std::wstring path(n, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
    std::size_t start = 0;
    // For "C:\a;D:\b" (9 characters) the pieces start at 0 and 5; then `start` becomes 10 and the
    // loop ends. Empty pieces are dropped by the size test below.
    while (start <= path.size()) {
      std::size_t end = path.find(L';', start);
      if (end == path.npos) end = path.size();
      std::wstring folder = path.substr(start, end - start);
      // PATH entries may be quoted; the quotes are not part of the folder name.
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
      }
      // A relative entry would make the current folder searchable after all.
      if (folder.size() > 2 && folder[1] == L':') folders.push_back(std::move(folder));
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    std::wstring candidate = folder;
    // back() needs a non-empty string, which both sources ensure: the system folder has n > 0 and
    // PATH entries have more than two characters.
    if (candidate.back() != L'\\') candidate += L'\\';
    if (auto found = existing_file(candidate + name); !found.empty()) return found;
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

// Copies valid sequences and puts U+FFFD in place of broken ones. For E2 82 41 the lead byte asks
// for three bytes, 82 fits and 41 does not: one U+FFFD stands for the first two, and 41 is then
// read as "A".
std::string utf8_lossy(std::string_view in) {
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char b = byte(i);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    // Overlong forms, surrogates and values past U+10FFFF are invalid: the second byte's range
    // is narrowed for the lead bytes that could start one.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    // A stray continuation byte has length 0; C0 and C1 could only start overlong forms, and leads
    // above F4 would pass U+10FFFF. Just this one byte is replaced.
    if (len == 0 || b == 0xC0 || b == 0xC1 || b > 0xF4) {
      out += replacement;
      ++i;
      continue;
    }
    // Counts the lead byte as well, so `good` equals `len` only for a complete sequence; input
    // that stops early leaves it smaller.
    std::size_t good = 1;
    while (good < len && i + good < in.size()) {
      unsigned char c = byte(i + good);
      bool ok = good == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
      if (!ok) break;
      ++good;
    }
    if (good == len) {
      out.append(in.substr(i, len));
    } else {
      // The longest valid prefix of a sequence becomes one replacement character.
      out += replacement;
    }
    // Skips only the bytes accepted so far; the one that broke the sequence is examined again as a
    // possible lead.
    i += good;
  }
  return out;
}

Error runner_error(std::string_view program, std::string_view captured_stdout) {
  std::string text = utf8_lossy(captured_stdout);
  constexpr std::string_view space = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(space);
  std::size_t last = text.find_last_not_of(space);
  // For "  ok\r\n" first is 2 and last is 3, so two characters remain. Text of white space alone
  // has no first position and gives an empty message.
  std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  return Error(std::string(program) + " meldet: " + trimmed);
}

Result<void> run_hidden(std::string_view program, std::span<const std::string> args) {
  std::wstring wide_program = to_wide(program);
  std::wstring path = find_program(wide_program);
  if (path.empty()) return fail(system_error(ERROR_FILE_NOT_FOUND));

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
  // Fails by design and only fills in `size`, so its result is not checked.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return fail(system_error(GetLastError()));
  }
  // Set up only once the list is valid. It is destroyed before `storage` and `inherited`, which
  // the list still refers to.
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(system_error(GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->read.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = err->write.get();
  si.lpAttributeList = attributes;

  // Kept in a mutable string because CreateProcessW may change the buffer it is given.
  std::wstring line = build_command_line(wide_program, args);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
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
  // A second thread is needed because a child that fills one pipe while only the other is read
  // would block, and neither read would end.
  std::thread err_reader([&] { captured_err = drain(err->read.get()); });
  std::string captured_out = drain(out->read.get());
  err_reader.join();

  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
    return fail(system_error(GetLastError()));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(system_error(GetLastError()));
  // Both outputs are dropped on success; the caller learns only that the tool exited with 0.
  if (code == 0) return {};
  return fail(runner_error(program, captured_out));
}

}  // namespace corvane::win32
