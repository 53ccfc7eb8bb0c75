// The plain input controls: number box, drop-down with close-up, radio group, capitals.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "formats/formats.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/radiogroup.h"
#include "widgets/uppercasevalidator.h"

namespace {

using widgets::CurrencyEdit;

TEST(CurrencyEdit, ReadsTextAsNumberAndZeroOtherwise) {
    const struct {
        const char* format;
        const char* text;
        double value;
    } cases[] = {
        {"0.00", "", 0},
        {"0.00", "abc", 0},
        {"0.00", "12.5", 12.5},
        {"0.00", "12,5", 12.5},  // never 125: ungrouped, a comma can only be the decimal one
        {"0.00", " 80 ", 80},
        {"0.00", "1,234.50", 0},
        {"0.00", "-3.25", -3.25},
        {"0.00", "+4", 4},
        {"0.00", "1.2.3", 0},
        {"0.00", "12,5x", 0},
        {"0.00", "inf", 0},
        {"0.00", "1e6", 0},
        {"0.00", "ñ", 0},
        {"#,##0.00", "1,234.50", 1234.5},
        {"#,##0.00", "12,5", 0},  // grouped, but not every three digits
        {"#,##0.00", "1,234,567", 1234567},
        {"#,##0.00", "1234,567", 0},
    };
    for (const auto& c : cases) {
        CurrencyEdit box;
        box.setDisplayFormat(c.format);
        box.setText(QString::fromUtf8(c.text));
        EXPECT_EQ(box.value(), c.value) << c.format << " " << c.text;
    }
}

// Typing refuses, key by key, what the box could not read as the number meant.
TEST(CurrencyEdit, TypingTakesOnlyWhatItCanRead) {
    struct Separators {
        char decimal, thousand;
    };
    const Separators mexico{'.', ','}, spain{',', '.'};
    const struct {
        Separators locale;
        const char* format;
        double min, max;
        const char* typed;
        const char* shown;
        double value;
    } cases[] = {
        {mexico, "###0.00", 0, 1e5, "12.5", "12.5", 12.5},
        {mexico, "###0.00", 0, 1e5, "12,5", "12.5", 12.5},
        {spain, "###0.00", 0, 1e5, "12,5", "12,5", 12.5},
        {spain, "###0.00", 0, 1e5, "12.5", "12,5", 12.5},
        {mexico, "###0.00", 0, 1e5, "8x", "8", 8},     // no letters
        {mexico, "###0.00", 0, 1e5, "-40", "40", 40},  // no sign where none is meaningful
        {mexico, "###0.00", 0, 1e5, "+40", "40", 40},
        {mexico, "###0.00", 0, 1e5, "1e6", "16", 16},  // no exponent
        {mexico, "###0.00", 0, 1e5, "1.2.3", "1.23", 1.23},
        {mexico, "###0.00", 0, 1e5, "3.14159", "3.14", 3.14},   // the decimals shown
        {mexico, "###0.00", 0, 1e5, "999999", "99999", 99999},  // nothing above the limit
        {mexico, "###0.00", 0, 1e5, ".5", ".5", 0.5},
        {mexico, "0", 0, 100, "150", "15", 15},
        {mexico, "0", 0, 100, "55.4", "55", 55},  // no decimals at all
        {mexico, "0", 0, 100, "100", "100", 100},
        {mexico, "0.00", -10, 10, "-2.5", "-2.5", -2.5},  // a sign where the limits allow one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + c.format + " with '" + c.locale.decimal + "'");
        formats::formatSettings().decimalSeparator = c.locale.decimal;
        formats::formatSettings().thousandSeparator = c.locale.thousand;
        CurrencyEdit box;
        box.setDisplayFormat(c.format);
        box.setLimits(c.min, c.max);
        box.clear();
        QTest::keyClicks(&box, QString::fromUtf8(c.typed));
        EXPECT_EQ(box.text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(box.value(), c.value);
        // Pasted text goes through the same check as a whole.
        box.clear();
        box.insert(QString::fromLatin1(c.typed));
        EXPECT_TRUE(box.text().isEmpty() || box.hasAcceptableInput()) << box.text().toStdString();
    }
    formats::formatSettings() = formats::FormatSettings{};
}

TEST(CurrencyEdit, ShowsTheDisplayFormatAfterEditing) {
    CurrencyEdit box;
    box.setDisplayFormat("###0.00");
    EXPECT_EQ(box.text(), QStringLiteral("0.00"));
    box.setText(QStringLiteral("12345.678"));
    emit box.editingFinished();
    EXPECT_EQ(box.text(), QStringLiteral("12345.68"));
    box.setText(QStringLiteral("basura"));
    emit box.editingFinished();
    EXPECT_EQ(box.text(), QStringLiteral("0.00"));

    // The user's separators.
    formats::formatSettings().decimalSeparator = ',';
    formats::formatSettings().thousandSeparator = '.';
    box.setText(QStringLiteral("12,5"));
    EXPECT_EQ(box.value(), 12.5);
    emit box.editingFinished();
    EXPECT_EQ(box.text(), QStringLiteral("12,50"));
    box.setValue(7.5);
    EXPECT_EQ(box.text(), QStringLiteral("7,50"));
    formats::formatSettings() = formats::FormatSettings{};
}

TEST(CurrencyEdit, KeepsValuesWithinItsLimits) {
    CurrencyEdit box;
    box.setDisplayFormat("0");
    box.setLimits(0, 100);
    for (auto [text, value, shown] :
         {std::tuple{"150", 100.0, "100"}, {"-5", 0.0, "0"}, {"55.4", 55.4, "55"}}) {
        box.setText(QString::fromUtf8(text));
        EXPECT_EQ(box.value(), value) << text;
        emit box.editingFinished();
        EXPECT_EQ(box.text(), QString::fromUtf8(shown)) << text;
    }
}

struct CloseUp : ::testing::Test {
    widgets::ComboBox box;
    QSignalSpy spy{&box, &widgets::ComboBox::closeUp};
    CloseUp() {
        box.addItems({QStringLiteral("Enero"), QStringLiteral("Febrero"), QStringLiteral("Marzo")});
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
};

TEST_F(CloseUp, IsToldOncePerOpeningAfterThePick) {
    int seen = -1;
    QObject::connect(&box, &widgets::ComboBox::closeUp, [&] { seen = box.currentIndex(); });
    box.showPopup();
    QAbstractItemView* list = box.view();
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(list->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(CloseUp, IsToldWhenClosedWithoutAPick) {
    box.showPopup();
    QTest::keyClick(box.view(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(box.currentIndex(), 0);

    // Closed from outside (a click elsewhere hides the popup window itself).
    box.showPopup();
    box.view()->window()->hide();
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(CloseUp, IsNotToldForChangesWithoutTheDropDown) {
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Down);
    box.setCurrentIndex(2);
    box.hidePopup();  // nothing was open
    QApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST(RadioGroup, TellsEachChangeOfItemOnce) {
    widgets::RadioGroup group(QStringLiteral("Método de cálculo"));
    group.setItems(
        {QStringLiteral("Año"), QStringLiteral("Promedio"), QStringLiteral("Cambio climático")});
    group.resize(226, 67);
    group.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&group));
    QSignalSpy spy(&group, &widgets::RadioGroup::itemIndexChanged);
    EXPECT_EQ(group.itemIndex(), -1);
    group.setItemIndex(0);
    group.button(2)->click();
    group.setItemIndex(2);  // no change
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toInt(), 0);
    EXPECT_EQ(spy[1][0].toInt(), 2);
    EXPECT_EQ(group.itemIndex(), 2);
    // The items share the group's height under its caption, in order.
    EXPECT_LT(group.button(0)->y(), group.button(1)->y());
    EXPECT_LE(group.button(2)->geometry().bottom(), group.height());
    // The items take the group's font although its look comes from a style sheet.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    group.setFont(font);
    EXPECT_EQ(group.button(1)->font().pixelSize(), 11);
}

// Types text, letters outside ASCII included (QTest only types ASCII).
void type(QLineEdit& edit, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&edit, &press);
    }
}

TEST(UpperCaseValidator, TurnsTypingIntoCapitals) {
    QLineEdit edit;
    edit.setValidator(new widgets::UpperCaseValidator(&edit));
    type(edit, QString::fromUtf8("lote 3 ñandú"));
    EXPECT_EQ(edit.text(), QString::fromUtf8("LOTE 3 ÑANDÚ"));
    edit.setCursorPosition(4);
    QTest::keyClicks(&edit, QStringLiteral("b"));
    EXPECT_EQ(edit.text(), QString::fromUtf8("LOTEB 3 ÑANDÚ"));
}

}  // namespace
