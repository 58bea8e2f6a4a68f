// Screen-reader access to the timeline's rows: the list paints its rows itself, so it reports
// each row as a list item with the row's spoken text, its state, whether it is selected and the
// action that selects or deselects it, and in picking mode the row's pick box as its child.
#pragma once

namespace vellumark {

// Installs the factory once; the list's widgets then answer screen readers.
void installMessageListAccessibility();

} // namespace vellumark
