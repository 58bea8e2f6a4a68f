// The acknowledgements window: the text built into the program, in a read-only monospaced field.
#include "app/ui/acknowledgements_window.h"

#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "app/ui/ui_support.h"

namespace vellumark {

QString acknowledgementsText(const QString& path) {
    const QString missing =
        localizedText("The acknowledgements file is missing from this copy of Vellumark.");
    QFile file(path.isEmpty() ? QStringLiteral(":/vellumark/Acknowledgements.txt") : path);
    if (!file.open(QIODevice::ReadOnly))
        return missing;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return missing;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return missing;
    return text;
}

QDialog* makeAcknowledgementsWindow(QWidget* parent) {
    const QString title = localizedText("Acknowledgements");
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("acknowledgements"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::NonModal);
    // 680x620 where the screen has the room; on a small screen it is no taller than the free area
    // less a title bar, and the text scrolls.
    QSize size(680, 620);
    if (const QScreen* screen = dialog->screen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(0, 40));
    dialog->resize(size);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(sheetTitle(title, dialog));
    auto* body = new QPlainTextEdit(dialog);
    body->setObjectName(QStringLiteral("acknowledgements.text"));
    body->setReadOnly(true);
    body->setAccessibleName(title);
    body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    body->setMinimumSize(480, 200);
    body->setPlainText(acknowledgementsText());
    column->addWidget(body, 1);
    addDoneRow(column, dialog);
    return dialog;
}

} // namespace vellumark
