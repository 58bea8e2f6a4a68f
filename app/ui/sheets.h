// Factories of the window's sheets, each a window-modal dialog over the model.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeExportSheet(AppModel& model, QWidget* parent);
QDialog* makeRedactWordSheet(AppModel& model, QWidget* parent);
QDialog* makeRedactionListSheet(AppModel& model, QWidget* parent);
QDialog* makeWhatsAppSheet(AppModel& model, QWidget* parent);
QDialog* makeWhatsAppHelp(QWidget* parent);
QDialog* makeSettingsWindow(AppModel& model, QWidget* parent);
QDialog* makeAcknowledgementsWindow(QWidget* parent);

} // namespace vellumark
