// The application's one wheel filter over its value controls.
#include "app/ui/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace vellumark::WheelGuard {

namespace {

constexpr const char* filterName = "vellumark.wheelGuard";

// Whether the widget holds a value that the wheel would change: a choice box, a spin box (day
// and number fields) or a slider other than a scroll bar. A pop-up (a calendar, a list) is what
// the user is working in: its own controls keep the wheel.
bool guards(const QWidget* widget) {
    const bool valueControl =
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
        (qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget));
    return valueControl && widget->window()->windowType() != Qt::Popup;
}

class Filter : public QObject {
public:
    explicit Filter(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(filterName)); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            // Qt gives these controls the focus when the wheel turns over them; the user gives
            // it by a click or Tab only.
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && guards(widget) && widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        case QEvent::Wheel:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && guards(widget)) {
                // Ignored, the wheel goes on to the control's parents, as far as the scroll area
                // that moves; the control never sees it.
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

} // namespace

void install(QApplication& application) {
    if (application.findChild<QObject*>(QLatin1String(filterName), Qt::FindDirectChildrenOnly))
        return;
    application.installEventFilter(new Filter(&application));
}

} // namespace vellumark::WheelGuard
