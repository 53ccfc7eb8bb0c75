// The application object: exceptions that leave an event handler are shown and the program goes
// on; the windows it owns go with it.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "configuracionregional.h"
#include "formats/formats.h"
#include "tapplication.h"
#include "values/errors.h"

namespace {

struct Captured {
    Captured() {
        TApplication::CapturaDeExcepciones = [this](const QString& text) { texts.append(text); };
    }
    ~Captured() { TApplication::CapturaDeExcepciones = nullptr; }
    QStringList texts;
};

}  // namespace

TEST(TApplication, AppendsAPeriodWhenTheLastCharacterSortsAboveIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Field 'X' not found", "Field 'X' not found."},
        {"Ya termina en punto.", "Ya termina en punto."},
        {"", ""},
        {"Hola!", "Hola!"},                            // '!' sorts below '.'
        {"(entre paréntesis)", "(entre paréntesis)"},  // ')' too
        {"a-", "a-"},                                  // and '-'
        {"a/", "a/."},                                 // '/' sorts just above it
        {"¿Qué?", "¿Qué?."},
        {"Año", "Año."},
        {"3", "3."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TApplication::TextoDeExcepcion(QString::fromUtf8(c.message)),
                  QString::fromUtf8(c.shown))
            << c.message;
    }
}

TEST(TApplication, MessagesAreReadAsUtf8) {
    EXPECT_EQ(TApplication::MensajeDe(std::runtime_error("Conexión rechazada")),
              QStringLiteral("Conexión rechazada"));
    // Nothing is guessed: a byte that is not UTF-8 is shown as not understood.
    EXPECT_EQ(TApplication::MensajeDe(std::runtime_error("Canci\xF3n")),
              QStringLiteral("Canci\uFFFDn"));
}

TEST(TApplication, AnExceptionLeavingAHandlerIsShownAndTheProgramGoesOn) {
    Captured captured;
    QPushButton button(QStringLiteral("Planificar"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        if (clicks == 1) {
            throw formats::ConvertError("'abc' is not a valid integer value");
        }
        throw std::runtime_error("Sin conexión");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(captured.texts, (QStringList{QStringLiteral("'abc' is not a valid integer value."),
                                           QStringLiteral("Sin conexión.")}));

    // A timer's handler too.
    bool after = false;
    QTimer::singleShot(0, [] { throw formats::MathError("Floating point division by zero"); });
    QTimer::singleShot(5, [&] { after = true; });
    QTRY_VERIFY(after);
    EXPECT_EQ(captured.texts.value(2), QStringLiteral("Floating point division by zero."));
}

TEST(TApplication, TheMessageBoxIsAnErrorWithOneOkButton) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButton ok = QMessageBox::NoButton;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        ok = box->standardButton(buttons.value(0));
        box->accept();
    });
    TApplication::ShowException(std::runtime_error("El servidor no respondió"));
    EXPECT_EQ(title, QStringLiteral("Tovenal"));
    EXPECT_EQ(text, QStringLiteral("El servidor no respondió."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons.size(), 1);
    EXPECT_EQ(ok, QMessageBox::Ok);
}

TEST(TApplication, OwnedWindowsAreDeletedNewestFirst) {
    auto* app = TApplication::Instancia();
    ASSERT_NE(app, nullptr);
    QStringList order;
    auto* first = new QWidget;
    auto* second = new QWidget;
    auto* gone = new QWidget;
    QObject::connect(first, &QObject::destroyed, [&] { order.append(QStringLiteral("first")); });
    QObject::connect(second, &QObject::destroyed, [&] { order.append(QStringLiteral("second")); });
    app->Poseer(first);
    app->Poseer(gone);
    app->Poseer(second);
    delete gone;  // freed early, as start-up frees the splash window
    app->LiberarVentanas();
    EXPECT_EQ(order, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
}

TEST(ConfiguracionRegional, NumbersFollowTheUserAndDialogsSpeakSpanish) {
    const formats::FormatSettings saved = formats::formatSettings();
    const QLocale savedDefault;
    struct Case {
        QLocale system;
        const char* thousand;  // 1018.7 as "#,##0.00", UTF-8
        QLocale::Country dialogs;
    };
    const Case cases[] = {
        {QLocale::c(), "1,018.70", QLocale::Mexico},  // a system that names no locale
        {QLocale(QLocale::Spanish, QLocale::Mexico), "1,018.70", QLocale::Mexico},
        {QLocale(QLocale::Spanish, QLocale::Spain), "1.018,70", QLocale::Spain},
        {QLocale(QLocale::English, QLocale::UnitedStates), "1,018.70", QLocale::Mexico},
        {QLocale(QLocale::German, QLocale::Germany), "1.018,70", QLocale::Mexico},
        // The locale's own separator, kept as it is: the narrow no-break space, three bytes.
        {QLocale(QLocale::French, QLocale::France), "1\u202F018,70", QLocale::Mexico},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system.name().toStdString());
        AplicarConfiguracionRegional(c.system);
        EXPECT_EQ(formats::formatFloat("#,##0.00", 1018.7), c.thousand);
        EXPECT_EQ(QLocale().language(), QLocale::Spanish);
        EXPECT_EQ(QLocale().territory(), c.dialogs);
        EXPECT_EQ(QLocale().monthName(12), QStringLiteral("diciembre"));
    }
    formats::formatSettings() = saved;
    QLocale::setDefault(savedDefault);
}
