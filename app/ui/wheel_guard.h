// The mouse wheel scrolls; it never answers a question. A wheel turned over a choice box, a day
// field, a number field or a slider goes to what is around it (the sheet's scroll area), focused
// or not, as pop-up buttons and date fields behave on the desktop this window was designed for;
// the keys still change a focused control. Scrolling also never moves the keyboard focus into
// such a control.
#pragma once

class QApplication;

namespace vellumark::WheelGuard {

// Watches every widget of the application: installed once, before the first window is made.
void install(QApplication& application);

} // namespace vellumark::WheelGuard
