#include "widgets/dblookupcombobox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QSizeGrip>
#include <QTest>

#include "fixtures.h"
#include "widgets/datasetmodel.h"

namespace {

using widgets::DBLookupComboBox;

struct Lookups : ::testing::Test {
    fixtures::Estados e;
    DBLookupComboBox estado;
    DBLookupComboBox estacion;
    Lookups() {
        estado.setUpperCase(true);
        estado.setListSource(&e.dsEstado, "ID_ESTADO", "NOMBRE");
        estacion.setUpperCase(true);
        estacion.setListSource(&e.dsEstacion, "ID_ESTACION", "NOMBRE");
    }
    // What a user's pick does: the box's entry is activated.
    static void pick(DBLookupComboBox& box, int index) {
        box.setCurrentIndex(index);
        emit box.activated(index);
    }
};

TEST_F(Lookups, ShowTheCurrentRowInCapitals) {
    EXPECT_EQ(estado.count(), 3);
    EXPECT_EQ(estado.currentIndex(), 0);
    EXPECT_EQ(estado.currentText(), QStringLiteral("CHIHUAHUA"));
    EXPECT_EQ(estacion.currentText(), QStringLiteral("DELICIAS"));
    EXPECT_EQ(std::get<std::int32_t>(estacion.keyValue()), 101);
}

TEST_F(Lookups, PickingMovesTheDatasetAndTheDetailFollows) {
    pick(estado, 1);
    EXPECT_EQ(e.estado.recNo(), 1);
    EXPECT_EQ(estacion.count(), 3);
    EXPECT_EQ(estacion.currentText(), QStringLiteral("HERMOSILLO"));

    pick(estacion, 1);
    EXPECT_EQ(e.estacion.recNo(), 1);
    EXPECT_EQ(e.estacion.fieldByName("ID_ESTACION").asInteger(), 202);
    EXPECT_EQ(estacion.currentText(), QStringLiteral("CIUDAD OBREGÓN"));

    // Another state: the station becomes that state's first.
    pick(estado, 0);
    EXPECT_EQ(estacion.count(), 2);
    EXPECT_EQ(estacion.currentIndex(), 0);
    EXPECT_EQ(e.estacion.fieldByName("ID_ESTACION").asInteger(), 101);

    // A state without stations leaves an empty box.
    pick(estado, 2);
    EXPECT_EQ(estacion.count(), 0);
    EXPECT_EQ(estacion.currentIndex(), -1);
    EXPECT_TRUE(values::isNull(estacion.keyValue()));
}

TEST_F(Lookups, KeyboardPickOnTheClosedBoxMovesTheDataset) {
    estado.setFocus();
    QTest::keyClick(&estado, Qt::Key_Down);
    EXPECT_EQ(e.estado.recNo(), 1);
    EXPECT_EQ(estacion.currentText(), QStringLiteral("HERMOSILLO"));
}

TEST_F(Lookups, MovesOfTheDatasetShowInTheBox) {
    e.estado.setRecNo(1);
    EXPECT_EQ(estado.currentText(), QStringLiteral("SONORA"));
    EXPECT_EQ(estacion.currentText(), QStringLiteral("HERMOSILLO"));
    e.estacion.last();
    EXPECT_EQ(estacion.currentText(), QStringLiteral("NAVOJOA"));
    EXPECT_TRUE(e.estado.locate("ID_ESTADO", values::Value{std::int32_t{1}}));
    EXPECT_EQ(estado.currentText(), QStringLiteral("CHIHUAHUA"));
    e.estado.close();
    EXPECT_EQ(estado.count(), 0);
    EXPECT_EQ(estacion.count(), 0);
}

TEST_F(Lookups, DropDownFitsItsContentAndCanBeResized) {
    estacion.resize(40, 21);
    estacion.setDropDownSizeable(true);
    e.estado.setRecNo(1);
    estacion.showPopup();
    QWidget* popup = estacion.view()->window();
    ASSERT_TRUE(popup->isVisible());
    const int widest = estacion.view()->sizeHintForColumn(0);
    EXPECT_GE(estacion.view()->width(), widest);
    ASSERT_NE(estacion.sizeGrip(), nullptr);
    EXPECT_TRUE(estacion.sizeGrip()->isVisible());
    EXPECT_EQ(estacion.sizeGrip()->geometry().bottomRight(), popup->rect().bottomRight());
    estacion.hidePopup();

    estado.setDropDownSizeable(false);
    estado.showPopup();
    ASSERT_NE(estado.sizeGrip(), nullptr);
    EXPECT_FALSE(estado.sizeGrip()->isVisible());
    estado.hidePopup();
}

}  // namespace
