// What a web-view window is built with, and the values of the program's one window `main`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct WindowSettings {
  std::string label;
  std::string page;  // page file the window opens, without the leading "/"
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size, logical pixels
  bool centred = false;               // on the primary monitor, when created
  Rgba background;                    // window and web view alike
  std::filesystem::path webview_data_dir;
};

// The window `main` on "index.html": light background only for the theme override "light".
WindowSettings main_window_settings(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& theme);

}  // namespace corvane::shell
