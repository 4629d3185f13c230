// setenv and unsetenv for the portable suites built for Windows, where the C runtime has
// _putenv_s instead. Included before every source of those suites.
#pragma once

#ifdef __cplusplus
#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}

// _putenv_s with an empty value removes the variable.
inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#endif
