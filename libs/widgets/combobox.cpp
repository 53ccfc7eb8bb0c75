#include "widgets/combobox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QSizeGrip>

#include <algorithm>

namespace widgets {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {}

void ComboBox::setDropDownSizeable(bool on)
{
    m_sizeable = on;
    if (m_grip)
        m_grip->setVisible(on);
}

int ComboBox::contentWidth() const
{
    QAbstractItemView* v = view();
    int w = v->sizeHintForColumn(modelColumn());
    if (w < 0)
        w = 0;
    // Room for the frame and for a vertical scroll bar when the list is longer than the drop-down.
    w += 2 * v->frameWidth() + 8;
    if (count() > maxVisibleItems())
        w += v->verticalScrollBar()->sizeHint().width();
    return w;
}

void ComboBox::showPopup()
{
    if (m_autoWidth)
        view()->setMinimumWidth(std::max(width(), contentWidth()));
    m_open = true;
    QComboBox::showPopup();
    QWidget* container = view()->parentWidget();
    if (container && container != m_container) {
        m_container = container;
        m_container->installEventFilter(this);
        delete m_grip;
        m_grip = new QSizeGrip(m_container);
    }
    if (m_grip) {
        m_grip->setVisible(m_sizeable);
        placeGrip();
    }
}

void ComboBox::hidePopup()
{
    // The close-up is told once the drop-down is really gone, so a handler that raises leaves
    // the box in a clean state.
    m_hiding = true;
    QComboBox::hidePopup();
    m_hiding = false;
    notifyCloseUp();
}

void ComboBox::notifyCloseUp()
{
    if (!m_open)
        return;
    m_open = false;
    emit closeUp();
}

void ComboBox::placeGrip()
{
    if (!m_grip || !m_container)
        return;
    const QSize s = m_grip->sizeHint();
    m_grip->setGeometry(m_container->width() - s.width(), m_container->height() - s.height(),
                        s.width(), s.height());
    m_grip->raise();
}

bool ComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_container) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            placeGrip();
        } else if (event->type() == QEvent::Hide && !m_hiding) {
            // A click outside the drop-down closes it without going through hidePopup(); the
            // close-up is told from the event loop, outside Qt's hiding code, because its
            // handler may raise.
            QMetaObject::invokeMethod(this, &ComboBox::notifyCloseUp, Qt::QueuedConnection);
        }
    }
    return QComboBox::eventFilter(watched, event);
}

}  // namespace widgets
