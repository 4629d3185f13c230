// x11-close TITLE: waits (up to 20 s) for a top-level window named TITLE on $DISPLAY, asks it to
// close as a window manager would (WM_DELETE_WINDOW), then reports within 5 s whether it was
// hidden or destroyed: prints "hidden", "gone" or "shown" (still mapped). Exit 2 when no such
// window appeared.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool destroyed = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow) destroyed = true;
  return 0;
}

// The shown window with this name; toolkits also name hidden helper windows.
Window find_named(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_named(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11-close TITLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x11-close: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  Window w = 0;
  for (int i = 0; i < 200 && !w; ++i) {
    w = find_named(d, DefaultRootWindow(d), argv[1]);
    if (!w) usleep(100'000);
  }
  if (!w) {
    std::fprintf(stderr, "x11-close: no window \"%s\"\n", argv[1]);
    return 2;
  }
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  const char* result = "shown";
  for (int i = 0; i < 50; ++i) {
    usleep(100'000);
    XWindowAttributes a;
    destroyed = false;
    Status ok = XGetWindowAttributes(d, w, &a);
    XSync(d, False);
    if (!ok || destroyed) {
      result = "gone";
      break;
    }
    if (a.map_state == IsUnmapped) {
      result = "hidden";
      break;
    }
  }
  std::printf("%s\n", result);
  XCloseDisplay(d);
  return 0;
}
