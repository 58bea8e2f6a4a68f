// The control that chooses a time zone identifier: a button showing the chosen zone that opens
// a searchable list (this computer's zone, the common zones, or every known zone matching the
// search).
#pragma once

#include <QFrame>
#include <QPushButton>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace vellumark {

namespace TimeZonePresenter {
// The 25 zones offered before anything is typed.
const std::vector<std::string>& commonZones();
// Every identifier the system knows, in the system's order.
std::vector<std::string> knownZones();
// "UTC+05:30" at the given moment (Unix seconds); the system's zone for an unknown identifier.
std::string utcOffsetText(const std::string& id, double unixSeconds);
// "New York (UTC-05:00)", or "This computer: Berlin (UTC+01:00)" for the system's own zone.
std::string zoneLabel(const std::string& id, const std::string& systemID, double unixSeconds);
// "Eastern Time", or the identifier when the system has no generic name.
std::string displayName(const std::string& id);
// Identifier, city, display name, abbreviation or offset contains the trimmed query.
bool matches(const std::string& id, const std::string& query, double unixSeconds);

struct Row {
    std::string id;
    friend bool operator==(const Row&, const Row&) = default;
};
struct Section {
    std::string title;
    std::vector<Row> rows;
    friend bool operator==(const Section&, const Section&) = default;
};
// The list for a query: two titled sections while it is empty, else one untitled section of
// the matches (and a note when nothing matches).
std::vector<Section> list(const std::string& query, const std::string& systemID,
                          const std::vector<std::string>& known, double unixSeconds);
} // namespace TimeZonePresenter

class TimeZonePicker : public QPushButton {
    Q_OBJECT
public:
    explicit TimeZonePicker(QWidget* parent = nullptr);
    void setZone(const QString& id);
    QString zone() const { return zone_; }

signals:
    void zoneChosen(const QString& id);

private:
    void openList();

    QString zone_;
};

class TimeZoneList : public QFrame {
    Q_OBJECT
public:
    TimeZoneList(const QString& selection, QWidget* parent);
    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    // Where the list opens for a button: below it, or above when there is no room below, and
    // inside the screen's available area.
    static QPoint placement(QSize popup, QPoint buttonTopLeft, QSize button, QRect screen);

signals:
    void chosen(const QString& id);

private:
    void fill();
    void choose(QListWidgetItem* item);

    bool chosen_ = false;
    QString selection_;
    QLineEdit* search_;
    QListWidget* list_;
};

} // namespace vellumark
