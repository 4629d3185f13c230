/*
 * Chooses a PNG source for each of two sizes, decodes and scales it, and sets the pair on a GTK
 * window. Both images must be ready before the window is touched, so a failure leaves the old
 * icons in place.
 */
#include "shell/window_icons.h"

#include <algorithm>

namespace corvane::shell {

namespace {

constexpr int kLargeIcon = 32;  // logical pixels
constexpr int kSmallIcon = 16;
constexpr int kMinIcon = 16;  // device pixels

// Returns a new reference that the caller must release, or null on failure. Only the width is
// compared, and scaling gives a square image.
GdkPixbuf* decode(const IconImage& icon, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      // The loader owns its pixbuf, so an extra reference keeps it alive past the unref below.
      out = gdk_pixbuf_get_width(full) == size
                ? GDK_PIXBUF(g_object_ref(full))
                : gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

// Scale 2 gives 64 and 32; a scale of 0 or less counts as 1.
IconSizes icon_sizes_for_scale(int scale_factor) {
  const int scale = std::max(scale_factor, 1);
  return {std::max(kLargeIcon * scale, kMinIcon), std::max(kSmallIcon * scale, kMinIcon)};
}

// With sizes 32, 128 and 256, a request for 64 picks 128 and one for 512 picks 256. An empty list
// gives null.
const IconImage* icon_source_for(std::span<const IconImage> icons, int size) {
  const IconImage* best = nullptr;
  for (const auto& i : icons)
    if (i.size >= size && (!best || i.size < best->size)) best = &i;
  if (best) return best;
  for (const auto& i : icons)
    if (!best || i.size > best->size) best = &i;
  return best;
}

WindowIcons::~WindowIcons() {
  for (GdkPixbuf* p : current_) g_object_unref(p);
}

void WindowIcons::apply(GtkWindow* window) {
  if (!window) return;
  const IconSizes sizes = icon_sizes_for_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  const IconImage* large_src = icon_source_for(icons_, sizes.large);
  const IconImage* small_src = icon_source_for(icons_, sizes.small);
  if (!large_src || !small_src) return;
  GdkPixbuf* large = decode(*large_src, sizes.large);
  GdkPixbuf* small = decode(*small_src, sizes.small);
  if (!large || !small) {
    if (large) g_object_unref(large);
    if (small) g_object_unref(small);
    return;
  }
  GList* list = g_list_append(g_list_append(nullptr, large), small);
  gtk_window_set_icon_list(window, list);
  // Frees only the list nodes; the two pixbuf references pass on to current_.
  g_list_free(list);

  std::lock_guard lock(mutex_);
  for (GdkPixbuf* p : current_) g_object_unref(p);
  current_ = {large, small};
}

}  // namespace corvane::shell
