// Where the program keeps its settings, the adapter library and the web view's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// Reads one environment variable; none when it is unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment, as UTF-8.
std::optional<std::string> read_env(const char* name);

// The running executable's full path, none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// "Corvane-Daten" next to the executable when it can be created and written,
// else "Corvane" under the user's data base folder (XDG_DATA_HOME, else
// ~/.local/share, else the temporary folder, TMPDIR or /tmp; on Windows
// LOCALAPPDATA as it stands, else the user's temporary folder). The fallback
// folder is created when possible and returned either way. In the temporary
// folder, which every user can write, a "Corvane" that is not this user's
// alone is passed over for a fresh private "Corvane-XXXXXX".
std::filesystem::path choose_data_dir(const std::optional<std::filesystem::path>& executable,
                                      const EnvReader& env);

// The same for this process.
std::filesystem::path choose_data_dir();

}  // namespace corvane
