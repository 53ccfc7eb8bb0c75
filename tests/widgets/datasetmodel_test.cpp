#include "widgets/datasetmodel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "fixtures.h"
#include "formats/formats.h"

namespace {

using widgets::ColumnKind;
using widgets::DatasetColumn;
using widgets::DatasetModel;

const double Mar15_2024 = formats::encodeDate(2024, 3, 15);

TEST(DatasetModel, ShowsRowsColumnsAndDisplayTexts) {
    fixtures::Calendario cal;
    cal.open(
        {{1, Mar15_2024, 1234.5, "Emergencia"}, {2, Mar15_2024 + 12, std::nullopt, "Floración"}});
    DatasetModel model;
    model.setDataSource(&cal.source);
    model.setColumns({{"NUMERO_RIEGO", QStringLiteral("No."), {}, ColumnKind::Auto, false},
                      {"FECHA_RIEGO", QStringLiteral("Fecha"), {}, ColumnKind::Date, false},
                      {"LAMINA", {}, QStringLiteral("Lámina neta"), ColumnKind::Auto, false},
                      {"ETAPA", QStringLiteral("Etapa"), {}, ColumnKind::Text, true}});
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_EQ(model.columnCount(), 4);

    const struct {
        int row, column;
        QString text;
    } cases[] = {
        {0, 0, QStringLiteral("1")},          {0, 1, QStringLiteral("15/03/2024")},
        {0, 2, QStringLiteral("1,234.50")},   {0, 3, QStringLiteral("EMERGENCIA")},
        {1, 1, QStringLiteral("27/03/2024")}, {1, 2, QString()},
        {1, 3, QStringLiteral("FLORACIÓN")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.index(c.row, c.column).data().toString(), c.text)
            << c.row << "," << c.column;

    EXPECT_EQ(model.kind(0), ColumnKind::Integer);
    EXPECT_EQ(model.kind(2), ColumnKind::Number);
    EXPECT_EQ(model.index(0, 2).data(widgets::NativeValueRole).toDouble(), 1234.5);
    EXPECT_FALSE(model.index(1, 2).data(widgets::NativeValueRole).isValid());
    EXPECT_EQ(model.index(0, 1).data(widgets::NativeValueRole).toDateTime(),
              QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    EXPECT_EQ(model.index(0, 3).data(widgets::NativeValueRole).toString(),
              QStringLiteral("EMERGENCIA"));
    EXPECT_TRUE(model.index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                Qt::AlignRight);

    // Captions: the given one, else the field's label (here its name); hints as tooltips.
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("No."));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("LAMINA"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("Lámina neta"));
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(DatasetModel, WithoutColumnsShowsEveryStoredField) {
    fixtures::Estados e;
    DatasetModel model;
    model.setDataSource(&e.dsEstado);
    // The nested field has no column of its own.
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("NOMBRE"));
    EXPECT_EQ(model.index(2, 1).data().toString(), QStringLiteral("Sin estaciones"));
}

TEST(DatasetModel, FollowsOpenCloseAndMasterMoves) {
    fixtures::Estados e;
    DatasetModel stations;
    stations.setDataSource(&e.dsEstacion);
    stations.setColumns({{"NOMBRE", {}, {}, ColumnKind::Auto, false}});
    QSignalSpy resets(&stations, &QAbstractItemModel::modelReset);
    ASSERT_EQ(stations.rowCount(), 2);
    EXPECT_EQ(stations.index(1, 0).data().toString(), QStringLiteral("Cuauhtémoc"));

    e.estado.setRecNo(1);
    EXPECT_EQ(stations.rowCount(), 3);
    EXPECT_EQ(stations.index(1, 0).data().toString(), QStringLiteral("Ciudad Obregón"));
    EXPECT_GE(resets.count(), 1);

    e.estado.setRecNo(2);
    EXPECT_EQ(stations.rowCount(), 0);

    e.estado.close();
    EXPECT_EQ(stations.rowCount(), 0);
    EXPECT_EQ(stations.index(0, 0).data().toString(), QStringLiteral(""));
}

TEST(DatasetModel, DateTimesCountDaysFrom1899) {
    EXPECT_EQ(DatasetModel::toDateTime(0), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(DatasetModel::toDateTime(2.25), QDateTime(QDate(1900, 1, 1), QTime(6, 0)));
    // Before the epoch the fraction still counts forward from midnight.
    EXPECT_EQ(DatasetModel::toDateTime(-1.5), QDateTime(QDate(1899, 12, 29), QTime(12, 0)));
    EXPECT_EQ(DatasetModel::toDateTime(formats::encodeDate(5, 3, 15)).date(), QDate(5, 3, 15));
}

}  // namespace

// Qt's own checker of the model contract watches every signal the model sends while its dataset
// is opened, edited, appended to, deleted from, moved over, refilled by its master, closed and
// finally destroyed; any inconsistency fails the test through QtTest's failure hook.
TEST(DatasetModel, KeepsTheModelContractThroughEveryDatasetChange) {
    auto e = std::make_unique<fixtures::Estados>();
    DatasetModel states;
    DatasetModel stations;
    states.setDataSource(&e->dsEstado);
    stations.setDataSource(&e->dsEstacion);
    QAbstractItemModelTester checkStates(&states,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester checkStations(&stations,
                                           QAbstractItemModelTester::FailureReportingMode::QtTest);

    e->estado.setRecNo(1);  // master move: the detail is refilled
    ASSERT_EQ(stations.rowCount(), 3);
    e->estacion.last();
    e->estacion.deleteRecord();
    EXPECT_EQ(stations.rowCount(), 2);
    e->estacion.append();
    e->estacion.fieldByName("ID_ESTACION").setAsInteger(204);
    e->estacion.fieldByName("NOMBRE").setAsString(std::string("Guaymas"));
    e->estacion.post();
    EXPECT_EQ(stations.rowCount(), 3);
    e->estacion.first();
    e->estacion.edit();
    e->estacion.fieldByName("NOMBRE").setAsString(std::string("Caborca"));
    e->estacion.post();
    EXPECT_EQ(stations.index(0, 1).data().toString(), QStringLiteral("Caborca"));
    e->estado.setRecNo(2);  // a master without details
    EXPECT_EQ(stations.rowCount(), 0);
    e->estado.close();
    EXPECT_EQ(states.rowCount(), 0);
    EXPECT_EQ(stations.rowCount(), 0);
    EXPECT_FALSE(QTest::currentTestFailed());
}

// The datasets go first here, as when a data module is freed before the windows bound to it: the
// models must forget them instead of reading freed memory (the sanitizer build would report it).
TEST(DatasetModel, ForgetsADatasetThatIsDestroyed) {
    auto e = std::make_unique<fixtures::Estados>();
    auto cal = std::make_unique<fixtures::Calendario>();
    cal->open({{1, Mar15_2024, 10.0, "Emergencia"}});
    DatasetModel stations;
    DatasetModel calendar;
    stations.setDataSource(&e->dsEstacion);
    calendar.setDataSource(&cal->source);
    QAbstractItemModelTester check(&calendar,
                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<data::DatasetEvent> told;
    QObject::connect(&calendar, &DatasetModel::datasetChanged,
                     [&](data::DatasetEvent event) { told.push_back(event); });

    cal.reset();
    e.reset();
    EXPECT_EQ(calendar.rowCount(), 0);
    EXPECT_EQ(calendar.dataset(), nullptr);
    EXPECT_EQ(calendar.dataSource(), nullptr);
    EXPECT_EQ(stations.dataset(), nullptr);
    EXPECT_FALSE(calendar.index(0, 0).isValid());
    EXPECT_EQ(told, std::vector<data::DatasetEvent>{data::DatasetEvent::Destroyed});
    // Binding again after the loss works as on a new model.
    fixtures::Calendario again;
    again.open({{1, Mar15_2024, 5.0, "Emergencia"}, {2, Mar15_2024 + 1, 6.0, "Emergencia"}});
    calendar.setDataSource(&again.source);
    EXPECT_EQ(calendar.rowCount(), 2);
    EXPECT_FALSE(QTest::currentTestFailed());
}
