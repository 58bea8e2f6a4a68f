// Small pieces every view of the window shares: text conversion, the icons that stand for the
// symbol names, spoken announcements, the warning label and banner, the layout of an empty or
// failed column, and the desktop's opener for files and addresses.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/model/text_helpers.h"

class QAbstractButton;
class QAbstractItemView;
class QBoxLayout;
class QComboBox;
class QDialog;
class QListWidgetItem;
class QModelIndex;
class QPainter;
class QVBoxLayout;
class QPushButton;

namespace vellumark {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ss(const QString& text) {
    return text.toStdString();
}

// A name or title set apart for a line as the model's isolatedName() does it, for a text the
// window already holds.
inline QString isolatedName(const QString& name) {
    return qs(isolatedName(ss(name)));
}

// A file or folder name for a line of the window, in the order it is written: each right-to-left
// stretch of it (from its first right-to-left letter to its last before a left-to-right one) is a
// right-to-left isolate of its own, so the digits and dashes after it stay where they are
// ("Exhibit W - <Arabic title> - 2024-03-10" is not shown with the date before the title), and
// whatever direction the name opens is closed at its end.
std::string fileNameInWrittenOrder(std::string_view name);

// A sentence of the window: looked up by its English text in the application's string table like
// every other sentence, with each "%@" filled by the next value (already formatted for the
// locale). The views use this instead of Qt's own translation.
QString localizedText(std::string_view key, std::initializer_list<std::string_view> values = {});

// An icon of the desktop's theme (or Qt's own) for a symbol name of the design.
QIcon symbolIcon(std::string_view symbol);

// Speaks a result that the user must not miss through the accessibility interface; Qt has no
// announcement request, so the text is set on a hidden live label whose change is reported.
void announce(const QString& text);

// Moves a shown window that reaches past its screen's free area back inside it (its top-left
// corner first when it is larger than the area).
void keepOnScreen(QWidget* window);

// Sizes a fixed-width sheet to the height its content needs at that width (wrapped texts
// included), never taller than the screen's free height, and keeps it on the screen.
void fitSheetHeight(QWidget* sheet);

// Makes a small window of the program's own (a panel outside any dialog) a window for the screen
// reader: its activation is announced with its accessible name, its controls are its content.
void readAsWindow(QWidget* window);

// Gives every scroll area that Qt would read with its own scroll area element (a QScrollArea, or
// a QAbstractScrollArea with no element of its own) an element that reads it the same way: its
// viewport, the scroll bars shown and the corner widget. A screen reader asks for a child by a
// place it counted before; when a scroll bar went in between (its page hidden as a sheet changes
// views), Qt's element reads past the end of its list and the program crashes, where this one
// answers none. Installed once, after the QApplication is made and before the first window.
void readScrollAreas();

// Sets the Tab order of the window's controls to the order their layouts show them in: top to
// bottom, and left to right within a row, a scroll area before what it scrolls. Called again
// whenever controls are added, since a new control otherwise goes to the end of the order.
void orderTabsAsShown(QWidget* window);

// Gives the label the heading role for the screen reader (its text is its name).
void markHeading(QLabel* label);

// Makes the choice box's question and answer reach the screen reader through the desktop's
// bridge: the box is read by its current choice, with its question in the label whose buddy the
// box is (the bridge relates the two); `name` is the question, said in the box's own name too
// where no such label asks it. Its list marks the current choice, and a hidden or disabled box
// takes no action.
void nameComboBox(QComboBox* box, const QString& name);

// Makes the screen reader's action of the button (`action`: QAccessibleActionInterface's
// toggleAction() for a switch, pressAction() for a button that opens something) click it, as the
// mouse does. Qt's own element of a checkable button only flips the button's checked look when
// told to toggle, so what the click does would not happen.
void clickedByScreenReader(QAbstractButton* button, const QString& action);

// Shows `row` in the list's item, read by a screen reader as one element of the list with the
// row's buttons as its children (Qt reads a list by its items alone, so the widgets shown in them
// could be neither found nor pressed). The element has the role given and the row's accessible
// name. Every item of such a list shows a row.
void showItemRow(QListWidgetItem* item, QWidget* row, QAccessible::Role role);

// Gives the label a sheet heading's look, bold text 1.3 times the size of the body text, and
// the heading role.
void makeHeading(QLabel* label);

// The closing row of an informational window: a "Done" button at the trailing edge, the default
// button, that accepts the dialog.
void addDoneRow(QBoxLayout* column, QDialog* dialog);

// A sheet's heading (see makeHeading) that wraps.
QLabel* sheetTitle(const QString& text, QWidget* parent);
// A secondary wrapped text in the placeholder colour, under a control or heading.
QLabel* secondaryLabel(const QString& text, QWidget* parent);

// The text with each line break as U+2028, the one QTextLayout breaks at; the CR of a CR LF pair
// becomes an invisible space, so the text keeps its length and format ranges still fit.
QString withLineSeparators(QString text);

// Lays a paragraph out the one way the window wraps text: at word boundaries, anywhere inside a
// word longer than the width, lines stacked from 0. `each` sees every line once placed; when it
// answers a bool, false lays out no line after that one. Returns the height of the lines laid.
template <class EachLine>
qreal layOutParagraph(QTextLayout& layout, int width, Qt::Alignment alignment, EachLine&& each) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        if constexpr (std::is_void_v<std::invoke_result_t<EachLine&, QTextLine&>>)
            each(line);
        else if (!each(line))
            break;
    }
    layout.endLayout();
    return height;
}

// Keeps a single-selection list showing the model's choice. `choose` gets the row that a click,
// the arrow keys or a screen reader (which selects a row without making it current) makes the
// chosen one, and answers whether the model took it. A row it did not take (the model asks the
// user first), a screen reader leaving no row selected, and each `recheck` signal of `model` put
// the list back with `sync`, once the list has finished with what moved it. `syncing` is true
// while the view itself moves the list.
void followChosenRow(QAbstractItemView* list, QObject* context, const bool& syncing,
                     std::function<bool(const QModelIndex&)> choose,
                     std::function<void()> syncLater);
template <class Model, class Signal>
void followChosenRow(QAbstractItemView* list, QObject* context, const bool& syncing,
                     std::function<bool(const QModelIndex&)> choose, std::function<void()> sync,
                     Model* model, Signal recheck) {
    auto syncLater = [context, sync] {
        QMetaObject::invokeMethod(context, sync, Qt::QueuedConnection);
    };
    QObject::connect(model, recheck, context, syncLater);
    followChosenRow(list, context, syncing, std::move(choose), std::move(syncLater));
}

// Lays the text out at the rectangle's width, wrapping at word boundaries or anywhere, in at most
// `maxLines` lines (0 for as many as it needs); a text that does not fit ends its last line with
// an ellipsis (in the middle for Qt::ElideMiddle on one line). Draws it when a painter is given.
// Returns the height used; `elided` tells whether the text was cut.
int layoutElided(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                 int maxLines, Qt::TextElideMode mode = Qt::ElideRight, bool* elided = nullptr);

// A plain-text label that never cuts its text silently and never asks for more width than it is
// given: it wraps, and past its line limit it ends with an ellipsis. The whole text stays its
// text for the screen reader.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr, int maxLines = 1,
                         Qt::TextElideMode mode = Qt::ElideRight);
    void setMaximumLines(int lines);
    int maximumLines() const { return maxLines_; }
    // Whether the text, laid out at the label's width, was cut; tests check the cut with it.
    bool isElided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxLines_;
    Qt::TextElideMode mode_;
};

// Makes the button the default action of `scope`, a part of a window outside a dialog: drawn as
// the default and pressed by Return or Enter that reach `scope`, that is typed while the focus is
// inside it and not taken by the focused widget itself, while the button is visible and enabled.
// Return typed anywhere else (a search field, another column, a sheet) keeps its own meaning.
void makeDefaultIn(QPushButton* button, QWidget* scope);

// A warning: an orange triangle and the text, wrapping, with an optional line limit past which
// it ends with an ellipsis and shows the whole text as its tooltip.
class WarningLabel : public QWidget {
public:
    explicit WarningLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    void setMaximumLines(int lines);
    QString text() const;
    ElidedLabel* label() const { return text_; }

private:
    QLabel* icon_;
    ElidedLabel* text_;
};

// The yellow banner over the timeline: one line per warning (at most three lines each) and a
// note under them (at most two), drawn as one element that reads "Warning: " and the texts.
class WarningBanner : public QWidget {
public:
    explicit WarningBanner(QWidget* parent = nullptr);
    void setLines(const std::vector<std::string>& lines, const std::string& note);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int layout(QPainter* painter, int width) const;

    std::vector<QString> lines_;
    QString note_;
};

// The layout of a column with nothing to show: a symbol, a title, a description and buttons.
class UnavailableView : public QWidget {
public:
    explicit UnavailableView(QWidget* parent = nullptr);
    // The first action is the default button when `firstIsDefault`: Return typed while the focus
    // is in this view presses it.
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
