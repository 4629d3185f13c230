/*
 * Fills in the main window's fixed settings; only the background and the web view's data folder
 * depend on the arguments.
 */
#include "shell/window_settings.h"

namespace corvane::shell {

WindowSettings main_window_settings(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& theme) {
  WindowSettings s;
  s.label = "main";
  s.page = "index.html";
  s.title = "Corvane";
  s.width = 460;
  s.height = 720;
  s.min_width = 400;
  s.min_height = 560;
  s.centred = true;
  // An absent theme is tested before its value is read.
  s.background = theme && *theme == "light" ? Rgba{243, 237, 226, 255} : Rgba{13, 17, 24, 255};
  s.webview_data_dir = data_dir / "webview";
  return s;
}

}  // namespace corvane::shell
