/*
 * Builds and destroys the App here, where ActiveNode is a complete type, because deleting through
 * the `running` unique_ptr needs its full definition.
 */
#include "main/app.h"

#include "main/active_node.h"

namespace corvane {

App::App(std::filesystem::path dir, std::optional<std::string> lang_override,
         std::optional<std::string> theme_override, Config loaded, runtime::Runtime& rt,
         P2pEnvironment p2p_env)
    : data_dir(std::move(dir)),
      lang(std::move(lang_override)),
      theme(std::move(theme_override)),
      p2p_environment(std::move(p2p_env)),
      config(std::move(loaded)),
      runtime(rt) {}

App::~App() = default;

}  // namespace corvane
