#pragma once
// A ribbon in the white look of the 2013 office programs: a row of tabs, each showing groups of
// large buttons with the group's caption underneath.

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QIcon;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace widgets {

class RibbonGroup final : public QWidget {
    Q_OBJECT

public:
    RibbonGroup(const QString& caption, QWidget* parent);
    QString caption() const { return m_caption; }
    // A button with its caption under a 32 x 32 picture; the hint shows as its tooltip.
    QToolButton* addLargeButton(const QString& caption, const QIcon& icon, const QString& hint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QHBoxLayout* m_buttons;
};

class RibbonBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int Height = 122;

    explicit RibbonBar(QWidget* parent = nullptr);
    // Adds a tab and returns its index.
    int addTab(const QString& caption);
    RibbonGroup* addGroup(int tab, const QString& caption);
    QTabBar* tabBar() const { return m_tabs; }
    int tabCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
};

}  // namespace widgets
