// Window icons from the bundle's PNG icons, sized for the window's scale factor: a large icon of
// 32 and a small one of 16 logical pixels, each at least 16 device pixels. One process-wide list
// holds the two icons set last (large, then small); the old ones are released only after the new
// ones are in place.
#pragma once

#include <gtk/gtk.h>

#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "shell/app_context.h"

namespace corvane::shell {

struct IconSizes {
  int large = 0;
  int small = 0;
  bool operator==(const IconSizes&) const = default;
};

IconSizes icon_sizes_for_scale(int scale_factor);

// The icon to scale from: the smallest one at least `size`, else the largest.
const IconImage* icon_source_for(std::span<const IconImage> icons, int size);

class WindowIcons {
 public:
  explicit WindowIcons(std::vector<IconImage> icons) : icons_(std::move(icons)) {}
  WindowIcons(const WindowIcons&) = delete;
  WindowIcons& operator=(const WindowIcons&) = delete;
  ~WindowIcons();

  // Sets both icons of `window` for its current scale factor; a failed decode changes nothing.
  void apply(GtkWindow* window);

 private:
  std::vector<IconImage> icons_;
  std::mutex mutex_;                 // guards: current_
  std::vector<GdkPixbuf*> current_;  // owned references: large, small
};

}  // namespace corvane::shell
