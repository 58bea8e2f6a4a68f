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
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <unicode/gregocal.h>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// The pattern a day field shows its day in, and the note on a date it cannot read the day kept.
QString dayFormat() {
    return QStringLiteral("d MMM yyyy");
}

} // namespace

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

namespace {

// The month a word names in the locale or in English: its whole name, or the first three letters
// or more of it. Zero for none.
int monthNamed(const QString& word, const QLocale& locale) {
    if (word.size() < 3)
        return 0;
    for (const QLocale& names : {locale, QLocale::c()})
        for (int month = 1; month <= 12; ++month)
            for (const QString& name : {names.monthName(month, QLocale::LongFormat),
                                        names.standaloneMonthName(month, QLocale::LongFormat),
                                        names.monthName(month, QLocale::ShortFormat),
                                        names.standaloneMonthName(month, QLocale::ShortFormat)}) {
                QString whole = name;
                whole.remove(QLatin1Char('.'));
                if (whole.compare(word, Qt::CaseInsensitive) == 0 ||
                    (whole.size() > word.size() && whole.startsWith(word, Qt::CaseInsensitive)))
                    return month;
            }
    return 0;
}

} // namespace

std::optional<QDate> typedDay(const QString& text, const QLocale& locale) {
    // The text as words and numbers; anything but the separators makes it no date.
    struct Token {
        QString text;
        bool isNumber;
    };
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.isSpace() || QStringLiteral("/-.,").contains(c)) {
            ++i;
            continue;
        }
        if (!c.isDigit() && !c.isLetter())
            return std::nullopt;
        const bool number = c.isDigit();
        qsizetype end = i;
        while (end < text.size() &&
               (number ? text[end].isDigit() : text[end].isLetter() || text[end].isMark()))
            ++end;
        tokens.push_back({text.mid(i, end - i), number});
        i = end;
    }
    if (tokens.size() != 3)
        return std::nullopt;
    const auto isYear = [](const Token& t) {
        return t.isNumber && t.text.size() == 4;
    };
    const auto isSmall = [](const Token& t) {
        return t.isNumber && t.text.size() <= 2;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    const auto words =
        std::count_if(tokens.begin(), tokens.end(), [](const Token& t) { return !t.isNumber; });
    if (words == 1) {
        // The month by name; of the two numbers the four-digit one is the year.
        std::vector<const Token*> numbers;
        for (const Token& t : tokens) {
            if (t.isNumber)
                numbers.push_back(&t);
            else
                month = monthNamed(t.text, locale);
        }
        if (isYear(*numbers[0]) && isSmall(*numbers[1]))
            std::swap(numbers[0], numbers[1]);
        if (!isSmall(*numbers[0]) || !isYear(*numbers[1]))
            return std::nullopt;
        day = numbers[0]->text.toInt();
        year = numbers[1]->text.toInt();
    } else if (words == 0 && isYear(tokens[0]) && isSmall(tokens[1]) && isSmall(tokens[2])) {
        year = tokens[0].text.toInt();
        month = tokens[1].text.toInt();
        day = tokens[2].text.toInt();
    } else if (words == 0 && isSmall(tokens[0]) && isSmall(tokens[1]) && isYear(tokens[2])) {
        const QString order = locale.dateFormat(QLocale::ShortFormat);
        const bool monthFirst = order.indexOf(QLatin1Char('M')) < order.indexOf(QLatin1Char('d'));
        month = tokens[monthFirst ? 0 : 1].text.toInt();
        day = tokens[monthFirst ? 1 : 0].text.toInt();
        year = tokens[2].text.toInt();
    } else {
        return std::nullopt;
    }
    const QDate out(year, month, day);
    if (!out.isValid())
        return std::nullopt;
    return out;
}

std::string unreadableDayNote(const QString& typed, const QString& field, const QDate& kept) {
    return localized("\u201c%@\u201d is not a date Vellumark can read, so %@ stays %@.",
                     {ss(typed), ss(field), ss(kept.toString(dayFormat()))});
}

} // namespace DateRangePresenter

// A day field in the editable-field style. A click selects the part of the date under it (the
// day, the month or the year) and what is typed replaces it, as text: nothing is read until Tab,
// Return, Up, Down, Page Up, Page Down or the keyboard going elsewhere (Left and Right move in the
// text), when the whole text is read as one day (DateRangePresenter::typedDay). So "20" typed
// over the day's "1" is the 20th, and a whole date typed over the text is that day. A text that
// is no day, or a day the field cannot show, leaves the day as it was and is reported; Escape
// drops what was typed. Digits typed over a part and then a date separator ("5/" over the day)
// begin a whole date instead.
class DayField : public QDateEdit {
public:
    // `unreadable` gets the typed text that is no day with the day kept, and none once a typed
    // day is read.
    using Report = std::function<void(const std::optional<QString>& typed, const QDate& kept)>;
    DayField(QWidget* parent, Report unreadable)
        : QDateEdit(parent), unreadable_(std::move(unreadable)) {
        lineEdit()->installEventFilter(this);
    }

    // Whether the field holds typed text that is not read yet.
    bool isTyping() const { return typing_; }

protected:
    QValidator::State validate(QString& text, int& position) const override {
        // Typed text is free until it is read.
        return typing_ ? QValidator::Intermediate : QDateEdit::validate(text, position);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (typing_) {
            switch (key) {
            case Qt::Key_Escape:
                drop();
                break; // and on to the panel, which closes
            case Qt::Key_Return:
            case Qt::Key_Enter:
                read();
                break;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // The arrows step the day that was read; from text that is no day they do nothing.
                if (!read())
                    return;
                break;
            default:
                type(event);
                return;
            }
            QDateEdit::keyPressEvent(event);
            return;
        }
        const bool command =
            event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const QString text = event->text();
        if ((!command && !text.isEmpty() && text.front().isPrint()) || key == Qt::Key_Backspace ||
            key == Qt::Key_Delete || event->matches(QKeySequence::Paste)) {
            begin();
            type(event);
            return;
        }
        QDateEdit::keyPressEvent(event);
    }

    // Tab and Shift+Tab: what was typed is read before the keys move on (to the next part of the
    // date, or out of the field).
    bool focusNextPrevChild(bool next) override {
        read();
        return QDateEdit::focusNextPrevChild(next);
    }

    void focusOutEvent(QFocusEvent* event) override {
        read();
        QDateEdit::focusOutEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != lineEdit())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (!typing_)
                return false;
            forward(event);
            return true;
        case QEvent::MouseButtonRelease:
            forward(event);
            // A click (not a drag, which selects what it covers) selects the part under it.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                !lineEdit()->hasSelectedText())
                selectPart();
            return true;
        default:
            return false;
        }
    }

private:
    // Hands the event to the text itself. While typing, its signals are held back: the date
    // field's own handlers would read the text as its format at every key and move the caret.
    void forward(QEvent* event) {
        const QSignalBlocker block(typing_ ? lineEdit() : nullptr);
        static_cast<QObject*>(lineEdit())->event(event);
    }

    void begin() {
        const QLineEdit* edit = lineEdit();
        typing_ = true;
        partStart_ = edit->hasSelectedText() && edit->selectedText() != edit->text()
                         ? edit->selectionStart()
                         : -1;
        typedOverPart_.clear();
    }

    void type(QKeyEvent* event) {
        QLineEdit* edit = lineEdit();
        const QString text = event->text();
        const int partEnd = partStart_ + static_cast<int>(typedOverPart_.size());
        const bool afterPart =
            partStart_ >= 0 && !edit->hasSelectedText() && edit->cursorPosition() == partEnd;
        if (afterPart && text.size() == 1 && QStringLiteral("/-.").contains(text.front()) &&
            !typedOverPart_.isEmpty() &&
            std::all_of(typedOverPart_.begin(), typedOverPart_.end(),
                        [](QChar c) { return c.isDigit(); })) {
            // "5" typed over the day, then "/": the beginning of a whole date.
            const QSignalBlocker block(edit);
            edit->setText(typedOverPart_ + text);
            partStart_ = -1;
            return;
        }
        const bool overPart = partStart_ >= 0 && (edit->hasSelectedText() || afterPart);
        forward(event);
        if (overPart && !text.isEmpty() && text.front().isPrint())
            typedOverPart_ += text;
        else if (!(overPart && text.isEmpty()))
            partStart_ = -1;
    }

    // Reads the typed text: true when there was none or it named a day the field now shows.
    bool read() {
        if (!typing_)
            return true;
        typing_ = false;
        const QString typed = lineEdit()->text().trimmed();
        const auto day = DateRangePresenter::typedDay(typed, locale());
        const bool shown = day && *day >= minimumDate() && *day <= maximumDate();
        // The field shows its day again, the one read or the one it had.
        setDate(shown ? *day : date());
        // A field going with its panel (its signals held back) reports to nobody.
        if (!signalsBlocked())
            unreadable_(shown ? std::nullopt : std::optional<QString>(typed), date());
        return shown;
    }

    void drop() {
        typing_ = false;
        setDate(date());
    }

    // Selects the part of the date at the caret: the date field's own part while it shows its
    // day, else the word or number there in the typed text.
    void selectPart() {
        QLineEdit* edit = lineEdit();
        if (!typing_) {
            setSelectedSection(currentSection());
            return;
        }
        const QString text = edit->text();
        const auto inPart = [&](qsizetype i) {
            return i >= 0 && i < text.size() && (text[i].isLetterOrNumber() || text[i].isMark());
        };
        qsizetype start = edit->cursorPosition();
        if (!inPart(start) && inPart(start - 1))
            --start;
        if (!inPart(start))
            return;
        qsizetype end = start;
        while (inPart(start - 1))
            --start;
        while (inPart(end))
            ++end;
        const QSignalBlocker block(edit);
        edit->setSelection(static_cast<int>(start), static_cast<int>(end - start));
        partStart_ = static_cast<int>(start);
        typedOverPart_.clear();
    }

    Report unreadable_;
    bool typing_ = false;
    // While typing over a selected part: where the part began and what was typed over it.
    int partStart_ = -1;
    QString typedOverPart_;
};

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
    unreadable_ = new WarningLabel(this);
    unreadable_->setVisible(false);
    const auto reportFor = [this](const QString& field) {
        return [this, field](const std::optional<QString>& typed, const QDate& kept) {
            // The text before the note is shown: shown empty first, it is laid out at no height
            // and the panel's fields give it room by shrinking.
            if (typed) {
                const QString note = qs(DateRangePresenter::unreadableDayNote(*typed, field, kept));
                unreadable_->setText(note);
                announce(note);
            }
            unreadable_->setVisible(typed.has_value());
            // The panel grows with the note and shrinks back without it.
            fitSheetHeight(this);
        };
    };
    from_ = new DayField(this, reportFor(localizedText("From")));
    from_->setObjectName(QStringLiteral("dateRange.from"));
    from_->setCalendarPopup(true);
    from_->setDisplayFormat(dayFormat());
    to_ = new DayField(this, reportFor(localizedText("To")));
    to_->setObjectName(QStringLiteral("dateRange.to"));
    to_->setCalendarPopup(true);
    to_->setDisplayFormat(dayFormat());
    for (DayField* day : {from_, to_}) {
        // The fields keep their height whatever note shows under them.
        day->setSizePolicy(day->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // A day being typed is used once it is whole (Tab, Return, Up or Down, or the field
        // losing the keyboard as the panel closes), not at each key: "2" of "20" would reload
        // the messages of a day nobody meant and write that day back into the field under the
        // typing. The arrows and the calendar still set the day at once.
        day->setKeyboardTracking(false);
    }
    form->addRow(localizedText("From"), from_);
    form->addRow(localizedText("To"), to_);
    column->addLayout(form);
    column->addWidget(unreadable_);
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
    // A field being typed in keeps what is typed until it is read.
    if (!from_->isTyping())
        from_->setDate(DateRangePresenter::dayInZone(model_.rangeStart(), model_.timeZoneID()));
    if (!to_->isTyping())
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
    } else if (watched == button_ &&
               (event->type() == QEvent::MouseButtonPress ||
                event->type() == QEvent::MouseButtonDblClick) &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The second press of a double-click comes as a double-click: it is a press all the same.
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
