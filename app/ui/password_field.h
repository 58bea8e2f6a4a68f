// A masked one-line field for a password that no Qt string ever holds: each key press goes
// straight into a wiping buffer, and the field draws one bullet per character.
#pragma once

#include <QWidget>

#include "core/base/secure_bytes.h"

namespace vellumark {

class PasswordField : public QWidget {
    Q_OBJECT
public:
    // `text` is the buffer the field edits; it outlives the field.
    PasswordField(SecureText& text, QWidget* parent = nullptr);

    void setPlaceholderText(const QString& text);
    // Whether Select All marked the whole text, which the next key then replaces.
    bool isAllSelected() const { return allSelected_ && !text_.empty(); }
    // The number of bullets shown: one per character.
    qsizetype characterCount() const { return static_cast<qsizetype>(text_.characterCount()); }
    // Redraws after the buffer changed from outside (emptied after a wrong password).
    void textChangedElsewhere();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // The text changed by the user's hand.
    void edited();
    void returnPressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a key does in the field; keys it does not handle go on to the sheet.
    enum class KeyAction {
        none,
        submit,
        selectAll,
        deleteBackward,
        deleteForward,
        deleteAll,
        refuse,
        type
    };
    static KeyAction actionFor(const QKeyEvent& event);
    void type(const QString& characters);
    void afterEdit();
    QRect textRect() const;

    SecureText& text_;
    QString placeholder_;
    bool allSelected_ = false;
};

} // namespace vellumark
