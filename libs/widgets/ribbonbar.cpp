#include "widgets/ribbonbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace widgets {

namespace {

// The white scheme: white surfaces, grey rules, blue text on the current tab, pale blue hover.
constexpr QRgb Rule = 0xFFD4D4D4;
constexpr QRgb GroupRule = 0xFFE1E1E1;
constexpr QRgb CaptionText = 0xFF666666;

const char* const StyleSheet = R"(
QTabBar { background: white; }
QTabBar::tab {
  background: white; color: #444444; border: 1px solid transparent; border-bottom: none;
  padding: 3px 14px 4px 14px; margin-left: 2px; margin-top: 2px;
}
QTabBar::tab:selected { color: #2B579A; border-color: #D4D4D4; }
QTabBar::tab:hover:!selected { color: #2B579A; }
QToolButton {
  background: transparent; color: #444444; border: 1px solid transparent; padding: 2px 4px;
}
QToolButton:hover { background: #D5E1F2; border-color: #A3BDE3; }
QToolButton:pressed { background: #A3BDE3; border-color: #3E6DB5; }
)";

}  // namespace

RibbonGroup::RibbonGroup(const QString& caption, QWidget* parent)
    : QWidget(parent), m_caption(caption) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 3, 8, 2);
    layout->setSpacing(0);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(2);
    m_buttons->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(m_buttons, 1);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(CaptionText));
    label->setPalette(pal);
    layout->addWidget(label);
}

QToolButton* RibbonGroup::addLargeButton(const QString& caption, const QIcon& icon,
                                         const QString& hint) {
    auto* button = new QToolButton(this);
    button->setText(caption);
    button->setIcon(icon);
    button->setIconSize(QSize(32, 32));
    button->setToolTip(hint);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    // Commands of a ribbon leave the focus in the input the user was typing in: a click takes no
    // focus, but Tab reaches them, and Space presses the one it is on.
    button->setFocusPolicy(Qt::TabFocus);
    button->setMinimumSize(42, 66);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_buttons->addWidget(button);
    return button;
}

void RibbonGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QColor::fromRgba(GroupRule));
    p.drawLine(width() - 1, 4, width() - 1, height() - 4);
}

RibbonBar::RibbonBar(QWidget* parent)
    : QWidget(parent), m_tabs(new QTabBar(this)), m_pages(new QStackedWidget(this)) {
    setFixedHeight(Height);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setStyleSheet(QString::fromLatin1(StyleSheet));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(0);
    layout->addWidget(m_tabs);
    layout->addWidget(m_pages, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
}

int RibbonBar::addTab(const QString& caption) {
    auto* page = new QWidget(m_pages);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(0);
    row->addStretch(1);
    m_pages->addWidget(page);
    return m_tabs->addTab(caption);
}

int RibbonBar::tabCount() const {
    return m_tabs->count();
}

RibbonGroup* RibbonBar::addGroup(int tab, const QString& caption) {
    QWidget* page = m_pages->widget(tab);
    if (!page)
        return nullptr;
    auto* row = static_cast<QHBoxLayout*>(page->layout());
    auto* group = new RibbonGroup(caption, page);
    row->insertWidget(row->count() - 1, group);
    return group;
}

void RibbonBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor::fromRgba(Rule));
    // The rules under the tabs and along the ribbon's lower edge.
    const int y = m_tabs->geometry().bottom() + 1;
    p.drawLine(0, y, width(), y);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace widgets
