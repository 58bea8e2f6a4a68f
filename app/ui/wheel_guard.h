// The mouse wheel scrolls; it never answers a question. A wheel turned over a choice box, a day
// field, a number field or a slider goes to what is around it (the sheet's scroll area), focused
// or not, as pop-up buttons and date fields behave on the desktop this window was designed for;
// the keys still change a focused control. Scrolling also never moves the keyboard focus into
// such a control.
#pragma once

class QApplication;
class QObject;
class QWidget;

namespace vellumark::WheelGuard {

// Watches every widget of the application: installed once, before the first window is made.
void install(QApplication& application);

// Whether the widget holds a value that the wheel would change: a choice box, a spin box (day
// and number fields) or a slider other than a scroll bar, outside a pop-up's own window.
bool guards(const QWidget* widget);

} // namespace vellumark::WheelGuard
