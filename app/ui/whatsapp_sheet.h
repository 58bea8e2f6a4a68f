// The WhatsApp import sheet: the opened chat's file line, the questions its analysis left open
// (date order, owner, day periods, calendar, names with a colon), the time zone and the import.
#pragma once

class QDialog;
class QWidget;

namespace vellumark {

class AppModel;

QDialog* makeWhatsAppSheet(AppModel& model, QWidget* parent);

} // namespace vellumark
