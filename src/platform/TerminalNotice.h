#pragma once
#include <QString>

// Tells a cooperating serial terminal program that this program is about to use the serial port
// (code 200) or has finished with it (code 201), so the terminal can let go of the port and take
// it again. The terminal listens on the local socket "KXR ESP Terminal"; the notice is one line
// of text, "100 <code>\n", and the terminal answers one line once it has acted on it. Nothing
// happens when no terminal listens. Blocks for at most waitMs; call it from a worker thread.
namespace TerminalNotice {
constexpr const char* ServerName = "KXR ESP Terminal";
constexpr int Before = 200;
constexpr int After = 201;
// Returns true when a terminal took the notice and acknowledged it.
bool TerminalWindowNotice(int code, int waitMs = 1000);
}
