// The export sheet: the form, then the running, done or failed view, over ExportSheetState.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeExportSheet(AppModel& model, QWidget* parent);

} // namespace vellumark
