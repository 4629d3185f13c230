/*
 * Sets up the application's shared state from its start-up values.
 */
#include "main/app.h"

#include "main/active_node.h"

namespace corvane {

App::App(std::filesystem::path dir, std::optional<std::string> lang_override,
         std::optional<std::string> theme_override, Config loaded, runtime::Runtime& rt)
    : data_dir(std::move(dir)),
      lang(std::move(lang_override)),
      theme(std::move(theme_override)),
      config(std::move(loaded)),
      runtime(rt) {}

// Defined here because destroying `running` needs the complete ActiveNode, which app.h only
// declares.
App::~App() = default;

}  // namespace corvane
