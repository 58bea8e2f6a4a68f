// The time zone picker over ICU's zones.
#include "app/ui/time_zone_picker.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <memory>

#include <unicode/locid.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>
#include <unicode/unistr.h>

#include "core/base/unicode_properties.h"

#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"
#include "app/ui/date_range_panel.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace TimeZonePresenter {

namespace {

// Callers use the result without a null check, so TimeZones::resolve has to give a zone for every
// identifier, known or not.
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& id) {
    return TimeZones::resolve(id);
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Folds the case of both texts, so "york" finds "New York". Accents are kept: "zurich" does not
// find "Zürich".
bool containsFolded(const std::string& text, const std::string& query) {
    icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString needle = icu::UnicodeString::fromUTF8(query);
    haystack.foldCase();
    needle.foldCase();
    return haystack.indexOf(needle) >= 0;
}

// The short name in use at the given moment, in the default locale, so a zone with daylight saving
// time answers to different abbreviations in summer and winter. It is empty when the names table
// could not be made or has no short name for the zone, and then matches() finds nothing in it.
std::string abbreviation(const std::string& id, double unixSeconds) {
    UErrorCode status = U_ZERO_ERROR;
    // Made once: the names table is large. The picker runs on the window's thread only.
    static std::unique_ptr<icu::TimeZoneNames> names(
        icu::TimeZoneNames::createInstance(icu::Locale::getDefault(), status));
    if (!names)
        return {};
    auto zone = zoneFor(id);
    icu::UnicodeString canonical;
    zone->getID(canonical);
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    // ICU counts in milliseconds, hence the factor of 1000. The false says that the moment is in
    // UTC and not in the zone's local time. A daylight part other than zero selects the daylight
    // name below.
    zone->getOffset(unixSeconds * 1000.0, false, raw, dst, status);
    icu::UnicodeString text;
    names->getDisplayName(canonical, dst != 0 ? UTZNM_SHORT_DAYLIGHT : UTZNM_SHORT_STANDARD,
                          unixSeconds * 1000.0, text);
    return utf8(text);
}

} // namespace

// The order here is the order of the rows under "Common". The vector is made once and lives as
// long as the process, so the reference stays valid.
const std::vector<std::string>& commonZones() {
    static const std::vector<std::string> zones = {
        "America/New_York",
        "America/Chicago",
        "America/Denver",
        "America/Phoenix",
        "America/Los_Angeles",
        "America/Anchorage",
        "Pacific/Honolulu",
        "America/Toronto",
        "America/Vancouver",
        "Europe/London",
        "Europe/Dublin",
        "Europe/Paris",
        "Europe/Berlin",
        "Europe/Oslo",
        "Europe/Stockholm",
        "Europe/Madrid",
        "Australia/Sydney",
        "Australia/Melbourne",
        "Australia/Perth",
        "Pacific/Auckland",
        "Asia/Kolkata",
        "Asia/Dubai",
        "Asia/Singapore",
        "Asia/Tokyo",
        "GMT",
    };
    return zones;
}

// Gives an empty list when ICU cannot enumerate its zones; a search then finds nothing, while the
// common zones are still offered.
std::vector<std::string> knownZones() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    std::vector<std::string> out;
    if (U_FAILURE(status))
        return out;
    // snext gives null at the end and on an error. The string belongs to the enumeration and
    // changes with the next call, so it is copied out at once.
    while (const icu::UnicodeString* id = ids->snext(status))
        out.push_back(utf8(*id));
    return out;
}

// Adds the standard offset and the daylight part at that moment, so the same zone can give
// different texts over the year.
std::string utcOffsetText(const std::string& id, double unixSeconds) {
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zoneFor(id)->getOffset(unixSeconds * 1000.0, false, raw, dst, status);
    // From milliseconds to seconds. Kolkata has 19'800'000, so 19'800 seconds: 5 hours and a rest
    // of 1'800 seconds, which prints as "UTC+05:30".
    const int seconds = (raw + dst) / 1000;
    // The sign is taken off first, since division and remainder of a negative number would put a
    // minus sign into the minutes too. New York in winter has -18'000 seconds: the magnitude gives
    // 05:00 and the sign is printed on its own.
    const int magnitude = seconds < 0 ? -seconds : seconds;
    char text[24];
    std::snprintf(text, sizeof text, "UTC%s%02d:%02d", seconds < 0 ? "-" : "+", magnitude / 3600,
                  (magnitude % 3600) / 60);
    return text;
}

// The identifiers are compared as text, so another identifier for the same zone as the system's
// gets the plain label.
std::string zoneLabel(const std::string& id, const std::string& systemID, double unixSeconds) {
    const std::string city = DateRangePresenter::zoneCityName(id);
    const std::string offset = utcOffsetText(id, unixSeconds);
    if (id == systemID)
        return localized("This computer: %@ (%@)", {city, offset});
    return city + " (" + offset + ")";
}

// The generic name covers standard and daylight time alike, so unlike the offset it does not
// depend on a moment.
std::string displayName(const std::string& id) {
    auto zone = zoneFor(id);
    icu::UnicodeString name;
    zone->getDisplayName(false, icu::TimeZone::LONG_GENERIC, icu::Locale::getDefault(), name);
    std::string out = utf8(name);
    return out.empty() ? id : out;
}

// The offset and the abbreviation are taken at the given moment, so a search for "UTC-05:00" finds
// the zones that have that offset then. All five texts are built for each zone before the first is
// compared.
bool matches(const std::string& id, const std::string& query, double unixSeconds) {
    const std::string trimmed(
        Unicode::trimScalars(query, [](char32_t c) { return c == U' ' || c == U'\t'; }));
    // A query of nothing but spaces and tabs matches every zone.
    if (trimmed.empty())
        return true;
    for (const std::string& text : {id, DateRangePresenter::zoneCityName(id), displayName(id),
                                    abbreviation(id, unixSeconds), utcOffsetText(id, unixSeconds)})
        if (containsFolded(text, trimmed))
            return true;
    return false;
}

// An unfiltered list puts the system's zone in its own section and leaves it out of the common
// ones, so it is not offered twice: if it is one of the 25, 24 rows remain there. With a query the
// known zones keep their order and the single section has no title, even when it has no rows.
std::vector<Section> list(const std::string& query, const std::string& systemID,
                          const std::vector<std::string>& known, double unixSeconds) {
    if (query.empty()) {
        Section common{localized("Common"), {}};
        for (const auto& id : commonZones())
            if (id != systemID)
                common.rows.push_back({id});
        return {Section{localized("This Computer"), {Row{systemID}}}, common};
    }
    Section found;
    for (const auto& id : known)
        if (matches(id, query, unixSeconds))
            found.rows.push_back({id});
    return {found};
}

} // namespace TimeZonePresenter

namespace {
double nowSeconds() {
    return static_cast<double>(QDateTime::currentSecsSinceEpoch());
}
// The zone's identifier. Section headers and the "no match" note carry none, and that is how
// choose() and the Return key tell them from zones.
constexpr int idRole = Qt::UserRole + 1;
// The secondary line. A row without it is painted and measured by the base class.
constexpr int detailRole = Qt::UserRole + 2;

// A zone row: its label over a smaller secondary line with the zone's name and identifier, so
// the two lines read as one entry.
class ZoneRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString detail = index.data(detailRole).toString();
        if (detail.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // With its text cleared, the style draws only the background and the selection; both lines
        // of text are drawn by hand on top.
        base.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);
        const QRect inner = option.rect.adjusted(6, 3, -6, -3);
        const bool selected = option.state & QStyle::State_Selected;
        const QColor text =
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The second line uses the same colour at 65 percent opacity, so it also stays readable on
        // the selection's highlight.
        QColor secondary = text;
        secondary.setAlphaF(0.65);
        const QFontMetrics first(option.font);
        const QFont small = smallFont(option.font);
        // The view uses the same painter for the rows that follow, so the pen and the font are put
        // back at the end.
        painter->save();
        painter->setPen(text);
        painter->setFont(option.font);
        // Elided to the inner width, so a long label ends in an ellipsis instead of running out of
        // the row.
        painter->drawText(QRect(inner.left(), inner.top(), inner.width(), first.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          first.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                           inner.width()));
        painter->setPen(secondary);
        painter->setFont(small);
        const QFontMetrics second(small);
        painter->drawText(
            QRect(inner.left(), inner.top() + first.height() + 1, inner.width(), second.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            second.elidedText(detail, Qt::ElideRight, inner.width()));
        painter->restore();
    }

    // Must leave room for what paint() draws: with line heights of 17 and 14 the row is 17 + 1 +
    // 14 + 8 = 40 high, and the text fills it from 3 to 35. A change to the spacing in one method
    // needs the same change in the other.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(detailRole).toString().isEmpty())
            return QStyledItemDelegate::sizeHint(option, index);
        return {option.rect.width(), QFontMetrics(option.font).height() + 1 +
                                         QFontMetrics(smallFont(option.font)).height() + 8};
    }

private:
    // Used by both paint() and sizeHint(), so the measured height fits the font that is drawn: 10
    // points become 8.5.
    static QFont smallFont(QFont font) {
        font.setPointSizeF(font.pointSizeF() * 0.85);
        return font;
    }
};
} // namespace

TimeZonePicker::TimeZonePicker(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("timeZone.picker"));
    setAccessibleDescription(localizedText("Opens a searchable list of time zones"));
    connect(this, &QPushButton::clicked, this, [this] { openList(); });
}

// Sets the zone without emitting zoneChosen, so a caller can show a stored zone without it
// counting as the user's choice. The offset in the label is that of the moment of the call and
// stays until the next call.
void TimeZonePicker::setZone(const QString& id) {
    zone_ = id;
    const QString label =
        qs(TimeZonePresenter::zoneLabel(ss(id), TimeZones::systemZoneID(), nowSeconds()));
    setText(label + QStringLiteral("  \u21d5"));
    setAccessibleName(localizedText("Time zone, %@", {ss(label)}));
}

// Makes a new list each time, which deletes itself when it closes, by a choice or by a click
// outside.
void TimeZonePicker::openList() {
    auto* popup = new TimeZoneList(zone_, this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The zone is set before zoneChosen goes out, so a slot that asks zone() gets the new one.
    // Closing the popup inside its own signal works because WA_DeleteOnClose defers the deletion
    // to the event loop.
    connect(popup, &TimeZoneList::chosen, this, [this, popup](const QString& id) {
        setZone(id);
        emit zoneChosen(id);
        popup->close();
    });
    // The list has a fixed size, so its place can be worked out before it is shown.
    popup->move(TimeZoneList::placement(popup->size(), mapToGlobal(QPoint(0, 0)), size(),
                                        screen()->availableGeometry()));
    popup->show();
    popup->searchField()->setFocus();
}

TimeZoneList::TimeZoneList(const QString& selection, QWidget* parent)
    : QFrame(parent, Qt::Popup), selection_(selection) {
    setObjectName(QStringLiteral("timeZone.list"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(360, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(localizedText("Search city or time zone"));
    search_->setAccessibleName(localizedText("Search time zones"));
    column->addWidget(search_);
    list_ = new QListWidget(this);
    column->addWidget(list_, 1);
    auto* note = new QLabel(localizedText("Every time in the PDF and Excel file is shown in this "
                                          "time zone, marked with its abbreviation."),
                            this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    // Each change of the text rebuilds all rows.
    connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
    // A view does not own its delegate, so the list is given as its parent and deletes it.
    list_->setItemDelegate(new ZoneRowDelegate(list_));
    list_->setObjectName(QStringLiteral("timeZone.rows"));
    list_->setAccessibleName(localizedText("Time zones"));
    // A click and an activation can both come from one press (single-click styles): the first
    // choice closes the list and later ones are ignored.
    connect(list_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { choose(item); });
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(item); });
    // Return in the search field picks the one zone left.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // Only rows with an identifier count, so headers and the note do not get in the way. With
        // no match or several matches Return does nothing.
        QListWidgetItem* only = nullptr;
        int choices = 0;
        for (int i = 0; i < list_->count(); ++i)
            if (!list_->item(i)->data(idRole).toString().isEmpty()) {
                only = list_->item(i);
                ++choices;
            }
        if (choices == 1)
            choose(only);
    });
    // Fills the list for the empty query; it reads search_ and writes to list_, so both must exist
    // by now.
    fill();
}

void TimeZoneList::choose(QListWidgetItem* item) {
    const QString id = item ? item->data(idRole).toString() : QString();
    if (id.isEmpty() || chosen_)
        return;
    // Set before the signal, so a second click or activation that arrives while the slots run or
    // the popup closes is ignored.
    chosen_ = true;
    emit chosen(id);
}

QPoint TimeZoneList::placement(QSize popup, QPoint buttonTopLeft, QSize button, QRect screen) {
    // Under the button when it fits, else above it; always kept inside the screen's free area.
    int x = buttonTopLeft.x();
    // On a 1920 by 1080 screen with a 360 by 420 popup and a 200 by 30 button at (1700, 900), y
    // starts at 930 and would end at 1350. There is room above, so y becomes 900 - 420 = 480, and
    // x is pulled back to 1920 - 360 = 1560.
    int y = buttonTopLeft.y() + button.height();
    if (y + popup.height() > screen.bottom() + 1 &&
        buttonTopLeft.y() - popup.height() >= screen.top())
        y = buttonTopLeft.y() - popup.height();
    // QRect::right() is the last column inside, hence the + 1. The inner max keeps the upper bound
    // from falling below the lower one when the popup is wider than the screen, since std::clamp
    // is undefined for such bounds; the popup then starts at the left edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - popup.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - popup.height()));
    return {x, y};
}

void TimeZoneList::fill() {
    // The identifiers are read from ICU once in the life of the process, at the first fill,
    // because this method runs at each keystroke.
    static const std::vector<std::string> known = TimeZonePresenter::knownZones();
    // One moment for the whole fill, so every label and match uses offsets of the same instant.
    const double now = nowSeconds();
    const std::string system = TimeZones::systemZoneID();
    const std::string query = ss(search_->text());
    // Deletes the old items, so no pointer to an item may be kept across a fill.
    list_->clear();
    const auto sections = TimeZonePresenter::list(query, system, known, now);
    // front() is there because the presenter returns at least one section for every query.
    if (!query.empty() && sections.front().rows.empty()) {
        auto* none =
            new QListWidgetItem(qs(localized("No time zone matches \"%@\".", {query})), list_);
        // Without flags the row can be neither selected nor activated; the section headers below
        // do the same.
        none->setFlags(Qt::NoItemFlags);
    }
    for (const auto& section : sections) {
        if (!section.title.empty()) {
            auto* header = new QListWidgetItem(qs(section.title), list_);
            QFont bold = header->font();
            bold.setBold(true);
            header->setFont(bold);
            header->setFlags(Qt::NoItemFlags);
        }
        for (const auto& row : section.rows) {
            const QString mark = qs(row.id) == selection_ ? QStringLiteral("  \u2713") : QString();
            const QString label = qs(TimeZonePresenter::zoneLabel(row.id, system, now));
            const QString detail = qs(TimeZonePresenter::displayName(row.id) + " \u00b7 " + row.id);
            auto* item = new QListWidgetItem(label + mark, list_);
            item->setData(detailRole, detail);
            // Screen readers get the label and the detail as one text, without the check mark.
            item->setData(Qt::AccessibleTextRole, label + QStringLiteral(", ") + detail);
            item->setData(idRole, qs(row.id));
            // Selecting works only because the item was made with list_ as its parent and so is
            // already in the list.
            item->setSelected(qs(row.id) == selection_);
        }
    }
}

} // namespace vellumark
