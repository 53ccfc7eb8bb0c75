// The controls' translator: the committed table in its exact form, the texts it gives, the errors
// a bad table raises, and what choosing Spanish does beyond the controls' texts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "formats/formats.h"
#include "ufrmsplash.h"
#include "widgets/localizer.h"

namespace {

class LocalizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TfrmSplash::RegistrarRecursos();
        loc().setActive(false);
        loc().setStorage(QStringLiteral(":/CXLOCALIZATION"));
        loc().setLocale(1033);
    }
    void TearDown() override { SetUp(); }
    static widgets::Localizer& loc() { return widgets::Localizer::instance(); }

    // Writes a table to a file of the test and points the localizer at it.
    void useTable(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("t%1.ini").arg(++files));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        loc().setStorage(path);
    }
    std::string activationError() {
        try {
            loc().setActive(true);
        } catch (const widgets::LocalizerError& e) {
            return e.what();
        }
        return "<nothing raised>";
    }

    QTemporaryDir dir;
    int files = 0;
};

}  // namespace

TEST_F(LocalizerTest, TheCommittedTableIsALatin1IniWithOneSpanishSection) {
    QFile f(QStringLiteral(":/CXLOCALIZATION"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    QList<QByteArray> lines = bytes.split('\n');
    ASSERT_TRUE(lines.takeLast().isEmpty());
    ASSERT_GT(lines.size(), 100);
    EXPECT_EQ(lines[0], QByteArray("[1034]\r"));
    const QRegularExpression entry(QStringLiteral("^s[A-Za-z]+=\"[^\"]+\"\\r$"));
    for (int i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(entry.match(QString::fromLatin1(lines[i])).hasMatch())
            << "line " << i + 1 << ": " << lines[i].toStdString();
    }
    // Single-byte: the accented letters are ISO 8859-1 bytes, not UTF-8 sequences.
    EXPECT_TRUE(bytes.contains("Ajuste \xF3ptimo"));
    EXPECT_FALSE(bytes.contains("\xC3\xB3"));

    loc().setActive(true);
    loc().setLocale(widgets::Localizer::kSpanish);
    EXPECT_EQ(loc().count(), lines.size() - 1);
}

TEST_F(LocalizerTest, GivesTheSpanishTextsOnceActiveOnSpanish) {
    const auto noData = [] {
        return loc().text("sGridNoDataInfoText", QStringLiteral("<No data to display>"));
    };
    EXPECT_EQ(noData(), QStringLiteral("<No data to display>"));
    loc().setLocale(widgets::Localizer::kSpanish);  // chosen before activation: applied on it
    EXPECT_EQ(noData(), QStringLiteral("<No data to display>"));
    loc().setActive(true);
    EXPECT_EQ(noData(), QStringLiteral("<No hay datos para mostrar>"));
    EXPECT_EQ(loc().text("sImageSliderPrevious", QStringLiteral("Previous")),
              QStringLiteral("Anterior"));
    EXPECT_EQ(loc().text("sImageSliderNext", QStringLiteral("Next")), QStringLiteral("Siguiente"));
    EXPECT_EQ(loc().text("sGridBestFit", QStringLiteral("Best Fit")),
              QStringLiteral("Ajuste óptimo"));
    EXPECT_EQ(loc().text("sNoSuchText", QStringLiteral("As built")), QStringLiteral("As built"));
    loc().setLocale(1033);
    EXPECT_EQ(noData(), QStringLiteral("<No data to display>"));
    EXPECT_EQ(loc().count(), 0);
}

TEST_F(LocalizerTest, SpanishAlsoBringsQtsOwnTextsAndLeavesTheNumberFormatsAlone) {
    // The separators are the user's, set by the application; the translator must not touch them.
    auto& fs = formats::formatSettings();
    const formats::FormatSettings saved = fs;
    fs.decimalSeparator = ',';
    fs.thousandSeparator = '.';
    loc().setActive(true);
    loc().setLocale(widgets::Localizer::kSpanish);
    EXPECT_EQ(formats::formatFloat("#,##0.00", 1234.5), "1.234,50");

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Cancelar"));
    loc().setLocale(1033);
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Cancel"));
    fs = saved;
}

TEST_F(LocalizerTest, ABadTableRaisesAndLeavesTheLocalizerOff) {
    struct Case {
        const char* what;
        QByteArray table;
        const char* message;  // after "El recurso de traducción <file> no es válido: "
    };
    const Case cases[] = {
        {"no section", "sA=\"x\"\r\n", "línea 1: entrada fuera de una sección"},
        {"empty", "", "no contiene ninguna sección"},
        {"only blank lines", "\r\n\r\n", "no contiene ninguna sección"},
        {"LF line ends", "[1034]\nsA=\"x\"\n", "línea 1: las líneas deben terminar en CR LF"},
        {"no quotes", "[1034]\r\nsA=x\r\n", "línea 2: se esperaba IDENTIFICADOR=\"texto\""},
        {"text after the quote", "[1034]\r\nsA=\"x\" y\r\n",
         "línea 2: se esperaba IDENTIFICADOR=\"texto\""},
        {"no identifier", "[1034]\r\n=\"x\"\r\n", "línea 2: se esperaba IDENTIFICADOR=\"texto\""},
        {"section not a number", "[es]\r\nsA=\"x\"\r\n",
         "línea 1: la sección debe ser un número de idioma"},
        {"unclosed section", "[1034\r\n", "línea 1: cabecera de sección mal formada"},
        {"section twice", "[1034]\r\nsA=\"x\"\r\n[1034]\r\n", "línea 3: sección [1034] repetida"},
        {"identifier twice", "[1034]\r\nsA=\"x\"\r\nsA=\"y\"\r\n",
         "línea 3: identificador sA repetido"},
        {"no Spanish section", "[1033]\r\nsA=\"x\"\r\n", "no tiene la sección [1034]"},
    };
    loc().setLocale(widgets::Localizer::kSpanish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useTable(c.table);
        const std::string expected = QStringLiteral("El recurso de traducción %1 no es válido: %2")
                                         .arg(loc().storage(), QString::fromUtf8(c.message))
                                         .toStdString();
        EXPECT_EQ(activationError(), expected);
        EXPECT_FALSE(loc().active());
        EXPECT_EQ(loc().text("sA", QStringLiteral("fallback")), QStringLiteral("fallback"));
    }
    loc().setStorage(dir.filePath(QStringLiteral("missing.ini")));
    EXPECT_EQ(activationError(),
              "No se encontró el recurso de traducción " + loc().storage().toStdString());

    // Comments, blank lines, quotes inside the text and Latin-1 letters are fine.
    useTable("; comment\r\n\r\n[1034]\r\nsA=\"dijo \"s\xED\"\"\r\n[1036]\r\nsA=\"oui\"\r\n");
    loc().setActive(true);
    EXPECT_EQ(loc().text("sA", QString()), QStringLiteral("dijo \"sí\""));
    // Choosing a locale the table lacks raises and keeps the one in use.
    EXPECT_THROW(loc().setLocale(1031), widgets::LocalizerError);
    EXPECT_EQ(loc().locale(), widgets::Localizer::kSpanish);
    EXPECT_EQ(loc().text("sA", QString()), QStringLiteral("dijo \"sí\""));
    loc().setLocale(1036);
    EXPECT_EQ(loc().text("sA", QString()), QStringLiteral("oui"));
}
