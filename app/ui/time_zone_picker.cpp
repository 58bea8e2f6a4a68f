// The time zone picker over ICU's zone list.
#include "app/ui/time_zone_picker.h"

#include <QCompleter>
#include <QDateTime>

#include <memory>

#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/ui/date_range_panel.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace TimeZonePresenter {

std::string title(const std::string& id, double unixSeconds) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    std::int32_t raw = 0;
    std::int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(unixSeconds * 1000.0, false, raw, dst, status);
    const int minutes = (raw + dst) / 60000;
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char offset[16];
    std::snprintf(offset, sizeof offset, "GMT%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    const std::string city = DateRangePresenter::zoneCityName(id);
    const auto slash = id.find('/');
    const std::string region = slash == std::string::npos ? std::string() : id.substr(0, slash);
    std::string out = city;
    if (!region.empty() && region != city)
        out += " (" + region + ")";
    return out + " \u00b7 " + offset;
}

std::vector<std::string> knownZones() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    std::vector<std::string> out;
    if (U_FAILURE(status))
        return out;
    while (const icu::UnicodeString* id = ids->snext(status)) {
        std::string text;
        id->toUTF8String(text);
        out.push_back(std::move(text));
    }
    out.push_back("UTC");
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace TimeZonePresenter

TimeZonePicker::TimeZonePicker(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setObjectName(QStringLiteral("timeZone.picker"));
    setAccessibleName(tr("Time zone"));
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    for (const auto& id : TimeZonePresenter::knownZones())
        addItem(qs(TimeZonePresenter::title(id, now)), qs(id));
    completer()->setFilterMode(Qt::MatchContains);
    completer()->setCompletionMode(QCompleter::PopupCompletion);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            emit zoneChosen(itemData(index).toString());
    });
}

void TimeZonePicker::setZone(const QString& id) {
    const int index = findData(id);
    const QSignalBlocker block(this);
    if (index >= 0) {
        setCurrentIndex(index);
        return;
    }
    setEditText(id);
}

} // namespace vellumark
