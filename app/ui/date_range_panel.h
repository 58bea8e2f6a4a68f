// The date-range panel that drops down from the toolbar: the switch, the two days in the export
// time zone, the reversed-range warning and the note on whole days. It is a small window of its
// own, named "Date Range" for the screen reader, that closes when it loses the keyboard.
#pragma once

#include <QFrame>
#include <string>

#include "core/base/date.h"

class QCheckBox;
class QDateEdit;
class QDate;
class QLabel;

namespace vellumark {

class AppModel;
class WarningLabel;

namespace DateRangePresenter {
// "America/New_York" → "New York": the last part of the identifier with blanks for "_".
std::string zoneCityName(const std::string& identifier);
// The calendar day of the date in the zone (the system's for an unknown identifier).
QDate dayInZone(Date date, const std::string& zoneID);
// 12:00 of that day in the zone.
Date noonInZone(const QDate& day, const std::string& zoneID);
} // namespace DateRangePresenter

class DateRangePanel : public QFrame {
    Q_OBJECT
public:
    DateRangePanel(AppModel& model, QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    AppModel& model_;
    QCheckBox* toggle_;
    QDateEdit* from_;
    QDateEdit* to_;
    WarningLabel* reversed_;
    QLabel* note_;
};

} // namespace vellumark
