// Small pieces every view of the window shares: text conversion, the icons that stand for the
// symbol names, spoken announcements, the warning label and banner, the layout of an empty or
// failed column, and the desktop's opener for files and addresses.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QVBoxLayout;
class QPushButton;

namespace vellumark {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ss(const QString& text) { return text.toStdString(); }

// The label texts of the views are looked up by their English text like every other sentence.
QString tr(std::string_view key);

// An icon of the desktop's theme (or Qt's own) for a symbol name of the design.
QIcon symbolIcon(std::string_view symbol);

// Speaks a result that the user must not miss through the accessibility interface; Qt has no
// announcement request, so the text is set on a hidden live label whose change is reported.
void announce(const QString& text);

// A warning: an orange triangle and the text, wrapping, with an optional line limit.
class WarningLabel : public QWidget {
public:
    explicit WarningLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    void setMaximumLines(int lines);
    QString text() const;

private:
    QLabel* icon_;
    QLabel* text_;
    int maxLines_ = 0;
};

// The yellow banner over the timeline: one line per warning and a note under them.
class WarningBanner : public QWidget {
public:
    explicit WarningBanner(QWidget* parent = nullptr);
    void setLines(const std::vector<std::string>& lines, const std::string& note);

private:
    QLabel* lines_;
    QLabel* note_;
};

// The layout of a column with nothing to show: a symbol, a title, a description and buttons.
class UnavailableView : public QWidget {
public:
    explicit UnavailableView(QWidget* parent = nullptr);
    // The first action is the default button (Return) when `firstIsDefault`.
    void show(const std::string& title, const std::string& symbol, const std::string& description,
              std::vector<std::pair<std::string, std::function<void()>>> buttons,
              bool firstIsDefault = true);
    void showProgress(const std::string& label);
    QString title() const;
    QString description() const;
    std::vector<QPushButton*> buttons() const { return buttons_; }

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* description_;
    QWidget* buttonRow_;
    std::vector<QPushButton*> buttons_;
    QWidget* progress_ = nullptr;
};

// Opens a web page or mail address in the desktop's program for it.
void openAddress(const QString& address);
// Shows the file in the desktop's file manager (selected where the file manager can), else
// opens its folder.
void showInFileManager(const std::filesystem::path& file);
void openFile(const std::filesystem::path& file);

// Configuration of the build: the help addresses.
namespace HelpAddresses {
QString forgotPassword();
QString privacy();
QString support();
} // namespace HelpAddresses

} // namespace vellumark
