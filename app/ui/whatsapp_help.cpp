// The WhatsApp help sheet: one section per way of getting a chat, in a scrolling column.
#include "app/ui/whatsapp_help.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "core/whatsapp/import_texts.h"

#include "app/model/text_helpers.h"
#include "app/ui/ui_support.h"

namespace vellumark {

// Builds the help dialog and returns it without showing it: a title, a scrolling column of
// headings with their texts, and a Done row that stays put below the scrolling part. The sections
// come from one local table, so another section is one more entry there. The widgets belong to the
// dialog through Qt's parent links and the dialog belongs to `parent`; with a null parent it is
// the caller's to delete.
QDialog* makeWhatsAppHelp(QWidget* parent) {
    namespace strings = WhatsApp::WhatsAppStrings;
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("whatsapp.help.sheet"));
    const QString title = localizedText("Getting a WhatsApp chat into Vellumark");
    dialog->setWindowTitle(title);
    dialog->setFixedSize(540, 520);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(sheetTitle(title, dialog));
    auto* scroll = new QScrollArea(dialog);
    scroll->setAccessibleName(title);
    // Makes the content follow the viewport's width. The labels then wrap instead of running past
    // the edge, which is what lets the horizontal bar stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    // The 8 pixels on the right keep the text clear of the vertical bar, which is always shown.
    sections->setContentsMargins(0, 0, 8, 0);
    sections->setSpacing(12);
    const std::pair<std::string, std::string> texts[] = {
        {localized("From an iPhone"), strings::iPhoneExportHelp()},
        {localized("From an Android phone"), strings::androidExportHelp()},
        {localized("Backup or export?"), strings::backupOrExportHelp()},
        {localized("From an iPhone backup"),
         localized("If you make a backup of your iPhone in Finder, Vellumark finds the WhatsApp "
                   "chats in it by itself: "
                   "no export is needed, you get the history that is on the phone, with the exact "
                   "times and the photos "
                   "the backup holds. WhatsApp has to be on the iPhone, and an encrypted backup "
                   "needs its password like "
                   "any other.")},
    };
    for (const auto& [heading, body] : texts) {
        auto* section = new QVBoxLayout();
        section->setSpacing(3);
        auto* head = new QLabel(qs(heading), content);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        markHeading(head);
        // Without this QLabel guesses the format, and a text that looks like markup would be drawn
        // as rich text.
        head->setTextFormat(Qt::PlainText);
        head->setWordWrap(true);
        auto* text = new QLabel(qs(body), content);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        section->addWidget(head);
        section->addWidget(text);
        sections->addLayout(section);
    }
    // Takes up any spare height, so short sections stay together at the top instead of being
    // spread out.
    sections->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    addDoneRow(column, dialog);
    // Escape closes the dialog as its cancel action, as Done does with Return.
    return dialog;
}

} // namespace vellumark
