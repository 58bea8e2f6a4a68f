// The date-range panel.
#include "app/ui/date_range_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include <unicode/gregocal.h>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace DateRangePresenter {

std::string zoneCityName(const std::string& identifier) {
    std::string last;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const std::size_t slash = identifier.find('/', start);
        const std::string part = identifier.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty())
            last = part;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (last.empty())
        last = identifier;
    for (char& c : last)
        if (c == '_')
            c = ' ';
    return last;
}

QDate dayInZone(Date date, const std::string& zoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(TimeZones::resolve(zoneID).release(), status);
    calendar.setTime(date.icuDate(), status);
    if (U_FAILURE(status))
        return {};
    return QDate(calendar.get(UCAL_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
                 calendar.get(UCAL_DATE, status));
}

Date noonInZone(const QDate& day, const std::string& zoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(TimeZones::resolve(zoneID).release(), status);
    calendar.clear();
    calendar.set(day.year(), day.month() - 1, day.day(), 12, 0, 0);
    const UDate time = calendar.getTime(status);
    return Date::fromUnixSeconds(time / 1000.0);
}

} // namespace DateRangePresenter

namespace {

// The panel is a window for the screen reader: its activation is announced with its name, and its
// controls are read as the window's content.
QAccessibleInterface* panelAccessible(const QString&, QObject* object) {
    if (auto* panel = qobject_cast<DateRangePanel*>(object))
        return new QAccessibleWidget(panel, QAccessible::Window);
    return nullptr;
}

} // namespace

// A pop-up window (Qt::Popup) would close by itself on a click outside, but Qt leaves pop-ups
// out of the application's accessible tree: the screen reader would not find the panel's
// controls nor follow the focus in them. So the panel is a frameless tool window that closes
// itself when it stops being the active window, and on Escape.
DateRangePanel::DateRangePanel(AppModel& model, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model) {
    static const bool installed = [] {
        QAccessible::installFactory(panelAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("dateRange.panel"));
    setWindowTitle(localizedText("Date Range"));
    setAccessibleName(localizedText("Date Range"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    toggle_ = new QCheckBox(localizedText("Only messages in a date range"), this);
    toggle_->setObjectName(QStringLiteral("dateRange.toggle"));
    column->addWidget(toggle_);
    auto* form = new QFormLayout();
    from_ = new QDateEdit(this);
    from_->setObjectName(QStringLiteral("dateRange.from"));
    from_->setCalendarPopup(true);
    from_->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    to_ = new QDateEdit(this);
    to_->setObjectName(QStringLiteral("dateRange.to"));
    to_->setCalendarPopup(true);
    to_->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    // The fields keep their height whatever note shows under them.
    for (QDateEdit* day : {from_, to_})
        day->setSizePolicy(day->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    form->addRow(localizedText("From"), from_);
    form->addRow(localizedText("To"), to_);
    column->addLayout(form);
    reversed_ = new WarningLabel(this);
    column->addWidget(reversed_);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note_);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { model_.setUseDateRange(on); });
    connect(from_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (day != DateRangePresenter::dayInZone(model_.rangeStart(), model_.timeZoneID()))
            model_.setRangeDay(DateRangePresenter::noonInZone(day, model_.timeZoneID()), true);
    });
    connect(to_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (day != DateRangePresenter::dayInZone(model_.rangeEnd(), model_.timeZoneID()))
            model_.setRangeDay(DateRangePresenter::noonInZone(day, model_.timeZoneID()), false);
    });
    connect(&model_, &AppModel::dateRangeChanged, this, &DateRangePanel::render);
    render();
    // Opened from the keyboard the panel takes the keys at its first control.
    toggle_->setFocus(Qt::PopupFocusReason);
}

bool DateRangePanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // Shown, the panel takes the keyboard as a pop-up would.
        activateWindow();
        break;
    case QEvent::WindowDeactivate:
        // A click outside, or another window taking the keyboard, closes it like a pop-up. The
        // day pickers' calendars are pop-ups of the panel and leave it active.
        close();
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

void DateRangePanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void DateRangePanel::render() {
    const QSignalBlocker a(toggle_), b(from_), c(to_);
    toggle_->setChecked(model_.useDateRange());
    from_->setEnabled(model_.useDateRange());
    to_->setEnabled(model_.useDateRange());
    from_->setDate(DateRangePresenter::dayInZone(model_.rangeStart(), model_.timeZoneID()));
    to_->setDate(DateRangePresenter::dayInZone(model_.rangeEnd(), model_.timeZoneID()));
    reversed_->setVisible(model_.isRangeReversed());
    reversed_->setText(
        qs(localized("From is after To, so the two dates are used the other way round.")));
    note_->setText(qs(localized("Both days are included, counted in the export time zone (%@).",
                                {DateRangePresenter::zoneCityName(model_.timeZoneID())})));
    // The panel grows with the warning and shrinks back without it, its texts whole.
    fitSheetHeight(this);
}

} // namespace vellumark
