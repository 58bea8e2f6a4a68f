// The acknowledgements window: the licences of the libraries the program uses.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace vellumark {

// The text of the acknowledgements file at `path`, whole; the missing-file sentence when it is
// missing, unreadable or not UTF-8. Without a path, the copy built into the program.
QString acknowledgementsText(const QString& path = {});

QDialog* makeAcknowledgementsWindow(QWidget* parent);

} // namespace vellumark
