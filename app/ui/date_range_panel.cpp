// The date-range panel.
#include "app/ui/date_range_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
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

// A day field that takes a whole date typed over its selected text. Qt's field edits one part of
// the date at a time and refuses a first key that would replace all of them; that key goes to
// the first part instead, and the separators typed after it move on to the next part.
class DayField : public QDateEdit {
public:
    explicit DayField(QWidget* parent) : QDateEdit(parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QLineEdit* field = lineEdit();
        const QString typed = event->text();
        if (typed.isEmpty() || !typed.front().isPrint()) {
            QDateEdit::keyPressEvent(event);
            return;
        }
        if (field->hasSelectedText() && field->selectedText() == field->text()) {
            setSelectedSection(sectionAt(0));
        } else if (!typed.front().isLetterOrNumber() &&
                   field->text().left(field->cursorPosition()).endsWith(typed)) {
            // A part that cannot take another digit or letter ("5" of a day, "Mar") hands the
            // keys on to the next part by itself: the separator typed after it is already
            // there, and must not skip the next part too.
            event->accept();
            return;
        }
        QDateEdit::keyPressEvent(event);
    }
};

} // namespace

// A pop-up window (Qt::Popup) would close by itself on a click outside, but Qt leaves pop-ups
// out of the application's accessible tree: the screen reader would not find the panel's
// controls nor follow the focus in them. So the panel is a frameless tool window that closes
// itself when it stops being the active window, and on Escape.
DateRangePanel::DateRangePanel(AppModel& model, QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model) {
    setObjectName(QStringLiteral("dateRange.panel"));
    setWindowTitle(localizedText("Date Range"));
    setAccessibleName(localizedText("Date Range"));
    // Its activation is announced with its name, and its controls are read as its content.
    readAsWindow(this);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    toggle_ = new QCheckBox(localizedText("Only messages in a date range"), this);
    toggle_->setObjectName(QStringLiteral("dateRange.toggle"));
    column->addWidget(toggle_);
    auto* form = new QFormLayout();
    from_ = new DayField(this);
    from_->setObjectName(QStringLiteral("dateRange.from"));
    from_->setCalendarPopup(true);
    from_->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    to_ = new DayField(this);
    to_->setObjectName(QStringLiteral("dateRange.to"));
    to_->setCalendarPopup(true);
    to_->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    for (QDateEdit* day : {from_, to_}) {
        // The fields keep their height whatever note shows under them.
        day->setSizePolicy(day->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // A day being typed is used once it is whole (Tab, Return, the next part, or the field
        // losing the keyboard as the panel closes), not at each key: "2" of "20" would reload
        // the messages of a day nobody meant and write that day back into the field under the
        // typing. The arrows and the calendar still set the day at once.
        day->setKeyboardTracking(false);
    }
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

DateRangePanel::~DateRangePanel() {
    // A field losing the focus as it goes would set a day through a panel that is gone.
    from_->blockSignals(true);
    to_->blockSignals(true);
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

DateRangeToggle::DateRangeToggle(AppModel& model, QWidget* window, QWidget* button)
    : QObject(window), model_(model), window_(window), button_(button) {
    if (button)
        button->installEventFilter(this);
}

void DateRangeToggle::toggle() {
    if (pressClosedPanel_) {
        pressClosedPanel_ = false;
        return;
    }
    if (panel_ && panel_->isVisible()) {
        panel_->close();
        return;
    }
    auto* panel = new DateRangePanel(model_, window_);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->installEventFilter(this);
    QWidget* anchor = button_ ? button_.data() : window_;
    panel->move(anchor->mapToGlobal(QPoint(0, button_ ? anchor->height() : 0)));
    panel_ = panel;
    panel->show();
}

bool DateRangeToggle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::WindowDeactivate) {
        // Not hidden yet, it closes because another window took the keyboard (a panel closed by
        // the button or Escape is marked hidden before it gives the keyboard up).
        if (!panel_->isHidden())
            deactivated_.start();
    } else if (watched == button_ && event->type() == QEvent::MouseButtonPress &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The window manager moves the keyboard and replays the press at once; a press that
        // comes later (the panel gone another way a while ago) is a new click.
        pressClosedPanel_ = !(panel_ && panel_->isVisible()) && deactivated_.isValid() &&
                            deactivated_.elapsed() < QApplication::doubleClickInterval();
        deactivated_.invalidate();
    } else if (watched == button_ && event->type() == QEvent::MouseButtonRelease) {
        // A release off the button clicks nothing: the press's note ends with it either way.
        QTimer::singleShot(0, this, [this] { pressClosedPanel_ = false; });
    }
    return false;
}

} // namespace vellumark
