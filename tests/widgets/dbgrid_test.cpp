#include "widgets/dbgrid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include "fixtures.h"
#include "formats/formats.h"
#include "widgets/gridfooter.h"

namespace {

using widgets::ColumnKind;
using widgets::DBGrid;
using widgets::GridValue;
using widgets::SummaryKind;

const double Day1 = formats::encodeDate(2024, 3, 15);

struct Grid : ::testing::Test {
    fixtures::Calendario cal;
    DBGrid grid;
    Grid() {
        grid.setColumns({
            {QStringLiteral("colNumero"),
             "NUMERO_RIEGO",
             QStringLiteral("No. de riego"),
             {},
             -1,
             ColumnKind::Integer,
             false,
             SummaryKind::Count},
            {QStringLiteral("colFecha"),
             "FECHA_RIEGO",
             QStringLiteral("Fecha"),
             {},
             60,
             ColumnKind::Date,
             false,
             SummaryKind::None},
            {QStringLiteral("colLamina"), "LAMINA", QStringLiteral("Lamina neta (cm)"),
             QStringLiteral("Requerimiento de agua"), 91, ColumnKind::Number, false,
             SummaryKind::Sum},
            {QStringLiteral("colEtapa"),
             "ETAPA",
             QStringLiteral("Etapa"),
             {},
             -1,
             ColumnKind::Text,
             true,
             SummaryKind::None},
        });
        grid.setFooterVisible(true);
        grid.setDataSource(&cal.source);
        grid.resize(420, 200);
        grid.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    double number(int column) { return std::get<double>(grid.footerValue(column)); }
};

TEST_F(Grid, ColumnsHaveTheirCaptionsWidthsAndHints) {
    EXPECT_EQ(grid.model()->headerData(2, Qt::Horizontal).toString(),
              QStringLiteral("Lamina neta (cm)"));
    EXPECT_EQ(grid.horizontalHeader()->sectionSize(1), 60);
    EXPECT_EQ(grid.horizontalHeader()->sectionSize(2), 91);
    EXPECT_EQ(grid.columnByName(QStringLiteral("colLamina")), 2);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);

    // The header shows the hint over its section.
    QHeaderView* header = grid.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(2) + 10, header->height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Requerimiento de agua"));
    QToolTip::hideText();
}

TEST_F(Grid, FooterSumsCountsAndFormatsLikeItsColumn) {
    cal.open(
        {{1, Day1, 1000.25, "a"}, {2, Day1 + 9, 234.25, "b"}, {3, Day1 + 20, std::nullopt, "c"}});
    EXPECT_EQ(number(0), 3);
    EXPECT_EQ(grid.footerText(0), QStringLiteral("3"));
    EXPECT_DOUBLE_EQ(number(2), 1234.5);
    EXPECT_EQ(grid.footerText(2), QStringLiteral("1,234.50"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(grid.footerValue(1)));
    EXPECT_EQ(grid.footerText(3), QStringLiteral(""));

    // An empty calendar counts no irrigation and sums nothing.
    cal.open({});
    EXPECT_EQ(grid.footerText(0), QStringLiteral("0"));
    EXPECT_EQ(grid.footerText(2), QStringLiteral(""));
    // Closed: no values at all.
    cal.ds.close();
    EXPECT_EQ(grid.footerText(0), QStringLiteral(""));
    EXPECT_EQ(grid.model()->rowCount(), 0);
}

TEST_F(Grid, MaximumAndMinimumSkipNulls) {
    auto columns = grid.gridColumns();
    columns[2].footer = SummaryKind::Max;
    grid.setColumns(columns);
    cal.open({{1, Day1, 3.5, "a"}, {2, Day1, std::nullopt, "b"}, {3, Day1, 7.25, "c"}});
    EXPECT_EQ(grid.footerText(2), QStringLiteral("7.25"));
    columns[2].footer = SummaryKind::Min;
    grid.setColumns(columns);
    EXPECT_EQ(grid.footerText(2), QStringLiteral("3.50"));
    cal.open({{1, Day1, std::nullopt, "a"}});
    EXPECT_EQ(grid.footerText(2), QStringLiteral(""));
}

TEST_F(Grid, FooterCellsStayUnderTheirColumns) {
    cal.open({{1, Day1, 1.0, "a"}});
    auto* footer = static_cast<widgets::GridFooter*>(grid.footer());
    QHeaderView* header = grid.horizontalHeader();
    auto aligned = [&](int column) {
        const QRect cell = footer->cellRect(column);
        const QPoint headerLeft =
            header->mapTo(&grid, QPoint(header->sectionViewportPosition(column), 0));
        return footer->mapTo(&grid, cell.topLeft()).x() == headerLeft.x() &&
               cell.width() == header->sectionSize(column);
    };
    ASSERT_TRUE(footer->isVisible());
    // Above the horizontal scroll bar, right under the rows.
    EXPECT_EQ(footer->geometry().top(), grid.viewport()->geometry().bottom() + 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(aligned(c)) << c;

    header->resizeSection(0, 150);
    EXPECT_TRUE(aligned(2));
    header->moveSection(2, 0);
    EXPECT_TRUE(aligned(2));
    EXPECT_EQ(footer->cellRect(2).left(), 0);

    grid.resize(200, 200);
    QApplication::processEvents();
    ASSERT_GT(grid.horizontalScrollBar()->maximum(), 0);
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(aligned(c)) << c;
}

TEST_F(Grid, SnapshotIsTheViewAsDisplayed) {
    cal.open({{1, Day1, 2.5, "Floración"}, {2, Day1 + 1, std::nullopt, "x"}});
    grid.horizontalHeader()->moveSection(3, 0);  // the stage first
    grid.horizontalHeader()->resizeSection(2, 120);
    const widgets::GridSnapshot s = grid.snapshot();
    ASSERT_EQ(s.columns.size(), 4u);
    EXPECT_EQ(s.columns[0].caption, QStringLiteral("Etapa"));
    EXPECT_EQ(s.columns[0].kind, ColumnKind::Text);
    EXPECT_EQ(s.columns[1].fieldName, "NUMERO_RIEGO");
    EXPECT_EQ(s.columns[1].kind, ColumnKind::Integer);
    EXPECT_EQ(s.columns[2].kind, ColumnKind::Date);
    EXPECT_EQ(s.columns[3].width, 120);
    EXPECT_EQ(s.columns[3].displayFormat, "#,##0.00");
    EXPECT_EQ(s.columns[3].footer, SummaryKind::Sum);
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(s.rows[0][0]), "FLORACIÓN");
    EXPECT_EQ(std::get<double>(s.rows[0][1]), 1.0);
    EXPECT_EQ(std::get<double>(s.rows[0][2]), Day1);
    EXPECT_EQ(std::get<double>(s.rows[0][3]), 2.5);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.rows[1][3]));
    ASSERT_TRUE(s.showFooter);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.footer[0]));
    EXPECT_EQ(std::get<double>(s.footer[1]), 2.0);
    EXPECT_EQ(s.footerTexts[3], "2.50");

    auto columns = grid.gridColumns();
    columns[1].visible = false;
    grid.setColumns(columns);
    EXPECT_EQ(grid.snapshot().columns.size(), 3u);
}

}  // namespace
