// The date-range panel that drops down from the toolbar: the switch, the two days in the export
// time zone, the reversed-range warning and the note on whole days. It is a small window of its
// own, named "Date Range" for the screen reader, that closes when it loses the keyboard.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <optional>
#include <string>

#include "core/base/date.h"

class QCheckBox;
class QDateEdit;
class QDate;
class QLabel;
class QLocale;

namespace vellumark {

class AppModel;
class DayField;
class WarningLabel;

namespace DateRangePresenter {
// "America/New_York" → "New York": the last part of the identifier with blanks for "_".
std::string zoneCityName(const std::string& identifier);
// The calendar day of the date in the zone (the system's for an unknown identifier).
QDate dayInZone(Date date, const std::string& zoneID);
// 12:00 of that day in the zone.
Date noonInZone(const QDate& day, const std::string& zoneID);
// The day a whole typed date names: a day, a month and a four-digit year, the month as a number
// or by its name (the locale's or English, whole or cut to three letters or more), apart by
// blanks, "/", "-", "." or ",". Year first is "2024-02-05"; numbers with the year last go in the
// locale's numeric order ("5/2/2024" is 5 February where the day comes first, 2 May where the
// month does). None for anything else, a day the calendar does not have included.
std::optional<QDate> typedDay(const QString& text, const QLocale& locale);
// The sentence for a typed text that is no day: the field keeps `kept`, its day before.
std::string unreadableDayNote(const QString& typed, const QString& field, const QDate& kept);
} // namespace DateRangePresenter

class DateRangePanel : public QFrame {
    Q_OBJECT
public:
    DateRangePanel(AppModel& model, QWidget* parent);
    ~DateRangePanel() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    AppModel& model_;
    QCheckBox* toggle_;
    DayField* from_;
    DayField* to_;
    WarningLabel* reversed_;
    // What was typed into a day field that is no day.
    WarningLabel* unreadable_;
    QLabel* note_;
};

// The toolbar's Date Range button and its panel: a click opens the panel under the button, and a
// click while it is shown closes it. Under a window manager the press first hands the keyboard
// back to the main window, which closes the panel before the button sees the press; that press
// is still the one that closed it, so its click opens no new panel.
class DateRangeToggle : public QObject {
public:
    // `button` may be null (no toolbar): the panel then opens at the window's top left.
    DateRangeToggle(AppModel& model, QWidget* window, QWidget* button);

    // Opens the panel, or closes it when it is shown.
    void toggle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppModel& model_;
    QWidget* window_;
    QPointer<QWidget> button_;
    // Watched also while it is destroyed, so held as the widget it then is.
    QPointer<QWidget> panel_;
    // Since the panel last closed because its window stopped being the active one.
    QElapsedTimer deactivated_;
    // The button's current press came right after such a close.
    bool pressClosedPanel_ = false;
};

} // namespace vellumark
