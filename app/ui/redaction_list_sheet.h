// The redaction list: the conversation's saved words and redacted messages, each removable, with
// undo and redo.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeRedactionListSheet(AppModel& model, QWidget* parent);

} // namespace vellumark
