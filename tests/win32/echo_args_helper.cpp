// Child process for the runner's tests.
// Usage: echo_args_helper EXIT_CODE STDOUT_TEXT STDERR_TEXT [ARGS...]
// Writes STDOUT_TEXT and STDERR_TEXT (C escapes \n \r \t \xHH decoded) to their streams, then
// each further argument as "[arg]" on a line of its own to standard output, reads standard
// input to its end and reports its length as "stdin=N", and exits with EXIT_CODE.
// Arguments are taken through CommandLineToArgvW, the parser the runner's quoting is made for,
// and written back as UTF-8.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "utf8_text.h"

namespace {

std::string unescape(const std::string& text) {
  const char* s = text.c_str();
  std::string out;
  for (; *s; ++s) {
    if (*s != '\\' || !s[1]) {
      out += *s;
      continue;
    }
    ++s;
    switch (*s) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
        out += char(std::strtol(hex, nullptr, 16));
        s += 2;
        break;
      }
      default:
        out += *s;
    }
  }
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(utf8(wide[i]));
  if (argc < 4) return 99;
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as given, no CR added
  std::string out = unescape(argv[2]);
  std::string err = unescape(argv[3]);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  for (int i = 4; i < argc; ++i) std::printf("[%s]\n", argv[i].c_str());
  std::size_t stdin_bytes = 0;
  while (std::fgetc(stdin) != EOF) ++stdin_bytes;
  if (argc > 4) std::printf("stdin=%zu\n", stdin_bytes);
  return std::atoi(argv[1].c_str());
}
