// The languages the user prefers, as the system's locale variables name them, in the form the web
// view takes ("de-AT"). The web view learns them only from the locale that the C library could
// load, which leaves a German desktop without its generated locale looking English.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// LANGUAGE (a colon-separated list) when set, otherwise the first set of LC_ALL, LC_MESSAGES and
// LANG, as gettext takes them; codeset and modifier dropped ("de_AT.UTF-8@euro" is "de-AT"); the
// C and POSIX locales name no language. Empty: nothing to tell the web view.
std::vector<std::string> preferred_languages(const EnvLookup& env);

}  // namespace corvane
