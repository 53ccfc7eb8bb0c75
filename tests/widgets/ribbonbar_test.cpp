#include "widgets/ribbonbar.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "widgets/imagelist.h"

namespace {

TEST(RibbonBar, HoldsTabsGroupsAndLargeButtons) {
    widgets::RibbonBar ribbon;
    const int tab = ribbon.addTab(QStringLiteral("Opciones"));
    widgets::RibbonGroup* group = ribbon.addGroup(tab, QStringLiteral("Cálculo"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(ribbon.addGroup(5, QStringLiteral("x")), nullptr);
    QPixmap picture(32, 32);
    picture.fill(Qt::blue);
    QToolButton* a = group->addLargeButton(QStringLiteral("Planificar"), QIcon(picture),
                                           QStringLiteral("Planificar el riego"));
    QToolButton* b = group->addLargeButton(QStringLiteral("Exportar"), QIcon(picture),
                                           QStringLiteral("Exportar"));
    ribbon.resize(600, widgets::RibbonBar::Height);
    ribbon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ribbon));

    EXPECT_EQ(ribbon.height(), 122);
    EXPECT_EQ(ribbon.tabBar()->tabText(0), QStringLiteral("Opciones"));
    EXPECT_EQ(group->caption(), QStringLiteral("Cálculo"));
    EXPECT_EQ(a->toolTip(), QStringLiteral("Planificar el riego"));
    EXPECT_EQ(a->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(a->iconSize(), QSize(32, 32));
    // Tab reaches a command, a click leaves the focus where it was.
    EXPECT_EQ(a->focusPolicy(), Qt::TabFocus);
    // Buttons in their order, left to right, inside the ribbon.
    EXPECT_LT(a->mapTo(&ribbon, QPoint()).x(), b->mapTo(&ribbon, QPoint()).x());
    EXPECT_LE(a->mapTo(&ribbon, QPoint(0, a->height())).y(), ribbon.height());

    QSignalSpy clicked(a, &QToolButton::clicked);
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ImageList, KeepsPicturesOfItsSize) {
    widgets::ImageList list(QSize(16, 16));
    QPixmap big(64, 64);
    big.fill(Qt::red);
    EXPECT_EQ(list.add(big), 0);
    EXPECT_EQ(list.add(QPixmap(16, 16)), 1);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.pixmap(0).size(), QSize(16, 16));
    EXPECT_TRUE(list.pixmap(2).isNull());
    EXPECT_TRUE(list.pixmap(-1).isNull());
}

}  // namespace
