// corvane-clipboard: keeps text on the X11 clipboard after the program that copied it has ended,
// where no clipboard manager takes it over. Reads the text (UTF-8) from standard input, takes the
// CLIPBOARD selection, writes "ready" to standard output, then answers requests for the text until
// another program takes the selection or the display goes away.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Larger texts would need the incremental transfer; an invite code is 55 bytes.
constexpr std::size_t kMaxText = 64 * 1024;

}  // namespace

int main() {
  const std::string text((std::istreambuf_iterator<char>(std::cin)), {});
  if (text.empty() || text.size() > kMaxText) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::vector<Atom> offered = {targets, utf8, XInternAtom(display, "TEXT", False),
                               XInternAtom(display, "text/plain;charset=utf-8", False)};
  // STRING is Latin-1: offered only for text that reads the same in it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    offered.push_back(XA_STRING);
  }
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::puts("ready");
  std::fflush(stdout);
  // Nobody waits for more output; the program that started this one ends now.
  std::fclose(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) break;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients name no property: the target stands in for it.
    reply.property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
      XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
    } else if (std::find(offered.begin(), offered.end(), request.target) != offered.end()) {
      const Atom type = request.target == XA_STRING ? XA_STRING : utf8;
      XChangeProperty(display, request.requestor, reply.property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }
  XCloseDisplay(display);
  return 0;
}
