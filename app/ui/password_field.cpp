// A Qt line edit keeps its text in a QString that grows by reallocation and one undo record per
// character typed or removed, all freed unwiped, so a password typed into it stays in freed heap.
// This field keeps no text of its own: the caret is always at the end, the only selection is the
// whole text, and there is no undo, copy or paste (the clipboard's conversions leave copies that
// cannot be wiped).
#include "app/ui/password_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <array>
#include <mutex>

#include <openssl/crypto.h>

namespace vellumark {
namespace {

// Turns key presses and committed input-method text into UTF-8 and edits a SecureText held by
// reference, drawing bullets in its place. actionFor() sorts a key for event(), which claims it
// from the window's shortcuts, and again for keyPressEvent(), which carries it out. Edits by the
// user end in afterEdit(), which drops the selection, repaints and emits edited(). The selection
// is a single flag, set by Select All, a double click or Tab focus. Painting, the input method's
// cursor rectangle and the accessible value all take their length from the buffer's character
// count.
constexpr QChar bullet(0x2022);

// The accessible side says "password text" and never exposes the text, only its bullets.
class PasswordFieldAccessible final : public QAccessibleWidget {
public:
    explicit PasswordFieldAccessible(PasswordField* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.passwordEdit = true;
        state.editable = true;
        state.focusable = true;
        return state;
    }

    // A screen reader asking for the value gets as many bullets as there are characters; name,
    // description and the rest come from the base class.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return QString(static_cast<PasswordField*>(widget())->characterCount(), bullet);
        return QAccessibleWidget::text(kind);
    }
};

// Qt tries its installed factories by class name, so the name has to carry the namespace as the
// meta-object reports it. The null result leaves other classes to the other factories.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vellumark::PasswordField") && object && object->isWidgetType())
        return new PasswordFieldAccessible(static_cast<PasswordField*>(object));
    return nullptr;
}

// Characters the field takes: printable ones, not controls such as a Tab or an Escape.
bool isTypedCharacter(char32_t code) {
    // Refuses the C0 controls, Delete (0x7F) and the C1 controls 0x80 to 0x9F. A space (0x20) and
    // a no-break space (0xA0) pass, so both can be part of a password.
    return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0);
}

// One code point as UTF-8 into `out`; the number of bytes.
std::size_t encodeUTF8(char32_t code, std::array<char, 4>& out) {
    // The lead byte tells the length and the following bytes carry six bits each: U+00E9 gives C3
    // A9 and U+20AC gives E2 82 AC. Surrogates must be joined or dropped beforehand, as type()
    // does, since they have no UTF-8 form.
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

} // namespace

PasswordField::PasswordField(SecureText& text, QWidget* parent) : QWidget(parent), text_(text) {
    // Accessibility factories are installed for the whole process, so the first field installs
    // this one and later fields skip it.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(accessibleFactory); });
    setFocusPolicy(Qt::StrongFocus);
    // A plain QWidget gets no input method events without this attribute.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
}

void PasswordField::setPlaceholderText(const QString& text) {
    placeholder_ = text;
    update();
}

void PasswordField::textChangedElsewhere() {
    // The flag would otherwise outlive the text it marked and select whatever is typed next. No
    // edited() goes out, as the user did not make the change.
    allSelected_ = false;
    update();
}

// The first match wins, so the order matters: the word and line deletions come before plain
// Backspace, and the named commands before the test for typed text.
PasswordField::KeyAction PasswordField::actionFor(const QKeyEvent& event) {
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return KeyAction::submit;
    if (event.matches(QKeySequence::SelectAll))
        return KeyAction::selectAll;
    // Bullets show no word boundaries; deleting a word or the line empties the field.
    if (event.matches(QKeySequence::DeleteStartOfWord) ||
        event.matches(QKeySequence::DeleteCompleteLine))
        return KeyAction::deleteAll;
    if (event.key() == Qt::Key_Backspace && !(event.modifiers() & Qt::ControlModifier))
        return KeyAction::deleteBackward;
    if (event.key() == Qt::Key_Delete)
        return KeyAction::deleteForward;
    // Kept from the rest of the window while typing here: nothing to copy, paste or undo.
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Cut) ||
        event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Undo) ||
        event.matches(QKeySequence::Redo))
        return KeyAction::refuse;
    switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return KeyAction::refuse;
    default:
        break;
    }
    // Control or Meta marks a command, whose text must not land in the password. Shift and Alt do
    // not prevent typing.
    Qt::KeyboardModifiers commands = event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const QString characters = event.text();
    // Looks at the first UTF-16 unit alone. The high surrogate of an emoji passes here, and type()
    // then checks the joined code point.
    if (!commands && !characters.isEmpty() && isTypedCharacter(characters.at(0).unicode()))
        return KeyAction::type;
    return KeyAction::none;
}

bool PasswordField::event(QEvent* event) {
    // Keys the field uses are not taken by the window's shortcuts (Undo would undo a redaction).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        KeyAction action = actionFor(*key);
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead
        // of running a shortcut. Return and unhandled keys keep their normal route.
        if (action != KeyAction::none && action != KeyAction::submit) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PasswordField::keyPressEvent(QKeyEvent* event) {
    switch (actionFor(*event)) {
    case KeyAction::submit:
        emit returnPressed();
        return event->accept();
    case KeyAction::selectAll:
        // An empty field has nothing to select, so the flag stays off and the caret stays visible.
        allSelected_ = !text_.empty();
        update();
        return event->accept();
    case KeyAction::deleteBackward:
        // Asked before afterEdit(), which clears the flag.
        if (isAllSelected())
            text_.clear();
        else
            text_.removeLastCharacter();
        afterEdit();
        return event->accept();
    case KeyAction::deleteAll:
        text_.clear();
        afterEdit();
        return event->accept();
    case KeyAction::deleteForward:
        // With the caret at the end, only a selection can go.
        if (isAllSelected()) {
            text_.clear();
            afterEdit();
        }
        return event->accept();
    case KeyAction::refuse:
        // An arrow, Home or End removes the marking, as in other fields, but the caret stays at
        // the end.
        allSelected_ = false;
        update();
        return event->accept();
    case KeyAction::type:
        type(event->text());
        return event->accept();
    case KeyAction::none:
        // An ignored key goes on to the parent widget, which is how a dialog gets its Escape.
        return event->ignore();
    }
}

void PasswordField::inputMethodEvent(QInputMethodEvent* event) {
    // Composed characters arrive committed; what is still being composed is not shown, as the
    // field shows no characters at all.
    if (!event->commitString().isEmpty())
        type(event->commitString());
    event->accept();
}

QVariant PasswordField::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(inputMethodHints());
    case Qt::ImCursorRectangle: {
        QRect area = textRect();
        int x = area.left() + fontMetrics().horizontalAdvance(QString(characterCount(), bullet));
        // Input methods place their windows by this rectangle. It is held at the right edge once
        // the bullets are wider than the field, as the painted caret is.
        return QRect(std::min(x, area.right()), area.top(), 1, area.height());
    }
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        // The input method is told of no text around the caret, and the position 0 below agrees
        // with that empty string.
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImFont:
        return font();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void PasswordField::type(const QString& characters) {
    // Typing over a marked text replaces it, so the buffer is emptied before the first new
    // character is added.
    const bool replaces = isAllSelected();
    if (replaces)
        text_.clear();
    std::array<char, 4> encoded{};
    for (qsizetype i = 0; i < characters.size(); ++i) {
        char32_t code = characters.at(i).unicode();
        // A surrogate pair becomes one code point, and ++i steps over its second half: D83D DE00
        // gives U+1F600, four bytes and one character. A half without its partner is skipped.
        if (QChar::isHighSurrogate(code) && i + 1 < characters.size() &&
            characters.at(i + 1).isLowSurrogate())
            code =
                QChar::surrogateToUcs4(static_cast<char16_t>(code), characters.at(++i).unicode());
        else if (QChar::isSurrogate(code))
            continue;
        if (!isTypedCharacter(code))
            continue;
        // The view points into `encoded`, which the next turn overwrites, so it holds just for
        // this call.
        text_.append(std::string_view(encoded.data(), encodeUTF8(code, encoded)));
    }
    // The last character's bytes are still on the stack here. A plain memset on an array about to
    // go out of scope could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(encoded.data(), encoded.size());
    afterEdit();
}

void PasswordField::afterEdit() {
    // Cleared before the signal, so a slot that asks isAllSelected() sees the state after the
    // edit.
    allSelected_ = false;
    update();
    emit edited();
}

void PasswordField::mousePressEvent(QMouseEvent* event) {
    allSelected_ = false;
    update();
    QWidget::mousePressEvent(event);
}

void PasswordField::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first press of a double click has already cleared the flag in mousePressEvent(); this
    // sets it for the whole text.
    allSelected_ = !text_.empty();
    update();
    event->accept();
}

void PasswordField::focusInEvent(QFocusEvent* event) {
    // As in other fields, coming in by Tab marks the whole text, so typing replaces it.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        allSelected_ = !text_.empty();
    update();
    QWidget::focusInEvent(event);
}

void PasswordField::focusOutEvent(QFocusEvent* event) {
    // Coming back by a click or from another window therefore starts unmarked, and typing appends.
    allSelected_ = false;
    update();
    QWidget::focusOutEvent(event);
}

QRect PasswordField::textRect() const {
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    // The style's contents area less a margin of 2 at the sides and 1 above and below. sizeHint()
    // adds the same 4 and 2 back, so the two must change together.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .adjusted(2, 1, -2, -1);
}

QSize PasswordField::sizeHint() const {
    // The style or a style sheet may set the font when the widget is polished, and the metrics
    // below depend on it.
    ensurePolished();
    QFontMetrics metrics = fontMetrics();
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    // Room for 17 letters x, and at least 14 pixels of line height: a font 12 high gives 16 with
    // the margins, one 18 high gives 20.
    QSize contents(metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 4,
                   std::max(metrics.height(), 14) + 2);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, this);
}

QSize PasswordField::minimumSizeHint() const {
    QSize hint = sizeHint();
    return {fontMetrics().horizontalAdvance(bullet) * 4, hint.height()};
}

void PasswordField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    QRect area = textRect();
    painter.setClipRect(area);
    QFontMetrics metrics = fontMetrics();
    // drawText() takes the baseline, not the top: an area 20 high with a font height of 16 and an
    // ascent of 12 puts it 14 below the area's top.
    int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    if (text_.empty()) {
        if (!placeholder_.isEmpty()) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(QPoint(area.left(), baseline),
                             metrics.elidedText(placeholder_, Qt::ElideRight, area.width()));
        }
    } else {
        // The newest bullets stay in view when there are more than fit.
        QString bullets(characterCount(), bullet);
        int width = metrics.horizontalAdvance(bullets);
        // With an area from 0 to 99 and bullets 150 wide, left is -51, so the bullets end at 98
        // and column 99 is free for the caret. The clip cuts off the older ones.
        int left = width > area.width() ? area.right() - width : area.left();
        QRect box(left, area.top() + (area.height() - metrics.height()) / 2, width,
                  metrics.height());
        if (isAllSelected()) {
            painter.fillRect(box, palette().brush(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        } else {
            painter.setPen(palette().color(QPalette::Text));
        }
        painter.drawText(QPoint(left, baseline), bullets);
    }
    // The caret also shows over the placeholder, at the left edge, since the count is 0 there. A
    // marked text has none.
    if (hasFocus() && !isAllSelected()) {
        int x = std::min(area.left() + metrics.horizontalAdvance(QString(characterCount(), bullet)),
                         area.right());
        int top = area.top() + (area.height() - metrics.height()) / 2;
        painter.setPen(palette().color(QPalette::Text));
        // drawLine() includes both end points, hence the -1.
        painter.drawLine(x, top, x, top + metrics.height() - 1);
    }
}

} // namespace vellumark
