// The help on getting a WhatsApp chat into the program: exports from either phone, and backups.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

QDialog* makeWhatsAppHelp(QWidget* parent);

} // namespace vellumark
