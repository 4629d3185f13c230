// Text that the program copied stays on the clipboard after it ends. A clipboard manager takes it
// over when GTK's loop ends; where none runs, the X11 clipboard is served on by a small helper,
// corvane-clipboard, found next to the program or in its libexec folder.
#pragma once

#include <string_view>

namespace corvane::shell {

// Main thread, after the loop has ended. Does nothing when this process no longer holds the
// clipboard (a manager or another program took it), or off X11.
void hand_clipboard_over(std::string_view text);

}  // namespace corvane::shell
