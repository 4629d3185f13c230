// The test driver's requests: standard input, one line at a time, as UTF-8.
#pragma once

#include <string>

namespace corvane {

class StdinLines {
 public:
  // Sets up the standard streams for the line protocol (on Windows: no CR added on output).
  StdinLines();
  // The next line without its line end; false at the end of input.
  bool next(std::string& line);

 private:
  std::string pending_;  // read but not yet handed out (Windows)
  bool console_ = false;
  bool ended_ = false;
};

}  // namespace corvane
