/*
 * Starts an Xvfb server as a child process, learns its display number through a pipe and opens one
 * Xlib connection to it. That connection serves every later query and request, so the other
 * methods need a successful start, which ok() tells. Requests that expect no reply are flushed at
 * once, because Xlib would otherwise keep them in its buffer. Window queries look at the direct
 * children of the root, where toplevels sit as long as no window manager puts frames around them.
 */
#include "virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

extern char** environ;

namespace corvane::window_test {

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe's write end becomes descriptor 3 in the child, the one "-displayfd 3" names.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                                   "1280x900x24",   "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> args;
  // The pointers refer into argv's strings, so argv must stay unchanged until the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that dies early shows up as end of file instead
  // of a 10 s wait.
  close(fds[1]);
  if (rc != 0) {
    // Keeps the destructor from signalling or waiting for a process that was never started.
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 10 s apply to each wait for a byte. "99" and a line feed give the name ":99".
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // No number, no connection; pid_ stays set, so the destructor still stops the server.
  if (number.empty()) return;
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
}

VirtualDisplay::~VirtualDisplay() {
  // The connection closes before the server ends, since Xlib treats a lost server as a fatal
  // error. waitpid then reaps the child.
  if (display_) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

int VirtualDisplay::width() const {
  return DisplayWidth(display_, DefaultScreen(display_));
}
int VirtualDisplay::height() const {
  return DisplayHeight(display_, DefaultScreen(display_));
}

std::vector<WindowBox> VirtualDisplay::shown_windows(const std::string& title) {
  std::vector<WindowBox> out;
  ::Window root = DefaultRootWindow(display_), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      // The parent is the root, so x and y are already root coordinates.
      if (title == name) out.push_back({children[i], a.x, a.y, a.width, a.height});
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

void VirtualDisplay::request_close(::Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display_, w, False, NoEventMask, &ev);
  XFlush(display_);
}

void VirtualDisplay::unmap(::Window w) {
  XUnmapWindow(display_, w);
  XFlush(display_);
}

void VirtualDisplay::focus_root() {
  // PointerRoot lets the focus follow the pointer, so no particular window holds it.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XFlush(display_);
}

bool VirtualDisplay::has_focus(::Window w) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit on a child of the toplevel.
  while (focus != 0 && focus != PointerRoot && focus != w) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    // The top of the tree is reached without meeting w, so the focus belongs to another toplevel.
    if (parent == root) return false;
    focus = parent;
  }
  return focus == w;
}

std::vector<int> VirtualDisplay::icon_sizes(::Window w) {
  std::vector<int> sizes;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A window without the property gives Success but no data, hence an empty list.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_ICON", False), 0, 1 << 22,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data)
    return sizes;
  // Format 32 comes back as longs: width, height, then width * height pixels, repeated.
  const long* v = reinterpret_cast<const long*>(data);
  // Icons of 32 and 16 take 2 + 1024 and 2 + 256 items, so i runs 0, 1026, 1284. The bound keeps a
  // header from being read past the end.
  for (unsigned long i = 0; i + 2 <= count;) {
    const long width = v[i], height = v[i + 1];
    sizes.push_back(static_cast<int>(width));
    i += 2 + static_cast<unsigned long>(width * height);
  }
  XFree(data);
  return sizes;
}

Rgb VirtualDisplay::pixel(int x, int y) {
  XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return {};
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  // Red sits in bits 16 to 23: 0x0D1118 gives 13, 17, 24.
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
          static_cast<std::uint8_t>(p)};
}

std::optional<std::string> VirtualDisplay::clipboard_text() {
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  if (XGetSelectionOwner(display_, clipboard) == None) return std::nullopt;
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom into = XInternAtom(display_, "CORVANE_TEST_PASTE", False);
  // A requestor window, never mapped; the owner of the selection leaves its answer in a property
  // on it.
  const ::Window w =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display_, clipboard, utf8, into, w, CurrentTime);
  XFlush(display_);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent e;
    // This check does not block, unlike XNextEvent, so the deadline holds even if the owner never
    // answers.
    if (!XCheckTypedWindowEvent(display_, w, SelectionNotify, &e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The owner could not deliver UTF8_STRING.
    if (e.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, into, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      text = std::string(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(display_, w);
  return text;
}

void VirtualDisplay::take_clipboard() {
  const ::Window w =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  // Taking ownership makes the server tell the former holder that it lost the selection.
  // Destroying the new owner's window then leaves the selection without any owner.
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), w, CurrentTime);
  XDestroyWindow(display_, w);
  XFlush(display_);
}

std::size_t VirtualDisplay::distinct_colours(const WindowBox& box) {
  XImage* img = XGetImage(display_, DefaultRootWindow(display_), box.x, box.y, box.width,
                          box.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  std::set<unsigned long> seen;
  // Every third pixel each way: a 460 x 720 box gives 154 * 240 = 36960 samples.
  for (int y = 0; y < box.height; y += 3)
    for (int x = 0; x < box.width; x += 3) seen.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return seen.size();
}

}  // namespace corvane::window_test
