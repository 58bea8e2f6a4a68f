// The settings window: the two stored update settings and the deletion of every saved redaction.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeSettingsWindow(AppModel& model, QWidget* parent);

} // namespace vellumark
