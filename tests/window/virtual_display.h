// An Xvfb server on a display number it picks itself (-displayfd), stopped by its pid, and the few
// X requests the window test makes: which windows are shown, pixels, and the close request a
// window manager would send.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::window_test {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct WindowBox {
  ::Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
};

class VirtualDisplay {
 public:
  VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay();

  bool ok() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }  // ":N"
  int width() const;
  int height() const;

  // Top-level windows that are mapped and carry this title.
  std::vector<WindowBox> shown_windows(const std::string& title);
  void request_close(::Window w);
  // What a window manager does to minimise a window (ICCCM: iconic windows are unmapped).
  void unmap(::Window w);
  void focus_root();
  bool has_focus(::Window w);
  // Sizes of the icons in the window's _NET_WM_ICON, in order.
  std::vector<int> icon_sizes(::Window w);
  Rgb pixel(int x, int y);
  // The CLIPBOARD selection as UTF-8 text, asked for as a pasting program would (2 s at most);
  // nothing when no program holds it or it holds no text.
  std::optional<std::string> clipboard_text();
  // Takes the CLIPBOARD selection, with nothing in it: its holder lets go.
  void take_clipboard();
  // Distinct colours over a grid of samples of the box.
  std::size_t distinct_colours(const WindowBox& box);

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace corvane::window_test
