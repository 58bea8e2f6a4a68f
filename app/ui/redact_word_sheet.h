// The Redact a Word sheet: a word or phrase, blacked out everywhere in the conversation as a saved
// rule or only in the selected messages.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeRedactWordSheet(AppModel& model, QWidget* parent);

} // namespace vellumark
