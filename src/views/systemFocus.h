#pragma once

class QWidget;

namespace kivora::dialogs {

// The display server's own keyboard focus, which key presses follow whatever Qt believes is active.
// A window manager may leave it on one of our windows that a dialog blocks, where every key is dropped:
// this hands it to `window` when it sits on another window of this program (never when the user is in
// another program). Does nothing where the platform gives no such access (Windows, offscreen).
void TakeKeyboardFromOurOtherWindows(QWidget* window);

// Whether key presses now go to `window`: the display server's focus is on it (true where the platform
// does not tell).
bool HasSystemKeyboard(const QWidget* window);

} // namespace kivora::dialogs
