// The control that chooses a time zone identifier: every zone the system knows, named with its
// current offset, searchable by typing.
#pragma once

#include <QComboBox>

#include <string>
#include <vector>

namespace vellumark {

namespace TimeZonePresenter {
struct Choice {
    std::string id;
    std::string title;
};
// "Europe/Berlin" → "Berlin (Europe) · GMT+01:00" at the given moment.
std::string title(const std::string& id, double unixSeconds);
// The canonical zone identifiers, sorted.
std::vector<std::string> knownZones();
} // namespace TimeZonePresenter

class TimeZonePicker : public QComboBox {
    Q_OBJECT
public:
    explicit TimeZonePicker(QWidget* parent = nullptr);
    void setZone(const QString& id);

signals:
    void zoneChosen(const QString& id);
};

} // namespace vellumark
