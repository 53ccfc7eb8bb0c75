// The committed calendar template and the loader that reads it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "fixture.h"
#include "report/builder.h"
#include "report/expression.h"
#include "report/template.h"

using namespace Qt::StringLiterals;

using namespace report;

namespace {

const Band& band(const Template& t, Band::Kind kind) {
    const Band* b = t.findBand(kind);
    if (b == nullptr) {
        throw std::runtime_error("band missing");
    }
    return *b;
}

const ReportObject* object(const Band& b, const QString& name) {
    for (const ReportObject& o : b.objects) {
        if (o.name == name) {
            return &o;
        }
    }
    return nullptr;
}

struct ObjectRow {
    const char* name;
    double left, top, width, height;
    const char* text;
    const char* style;
    const char* dataSet;
    const char* dataField;
};

void expectObjects(const Band& b, const std::vector<ObjectRow>& rows) {
    ASSERT_EQ(b.objects.size(), rows.size()) << b.name.toStdString();
    for (const ObjectRow& r : rows) {
        SCOPED_TRACE(r.name);
        const ReportObject* o = object(b, QString::fromUtf8(r.name));
        ASSERT_NE(o, nullptr);
        EXPECT_DOUBLE_EQ(o->left, r.left);
        EXPECT_DOUBLE_EQ(o->top, r.top);
        if (!o->autoWidth) {
            EXPECT_DOUBLE_EQ(o->width, r.width);
        }
        EXPECT_DOUBLE_EQ(o->height, r.height);
        if (o->type == ReportObject::Type::Text) {
            EXPECT_EQ(o->text, QString::fromUtf8(r.text));
            EXPECT_EQ(o->style, QString::fromUtf8(r.style));
            EXPECT_EQ(o->dataSet, QString::fromUtf8(r.dataSet));
            EXPECT_EQ(o->dataField, QString::fromUtf8(r.dataField));
            // Objects without a style take the band's font, which is the engine default.
            if (o->style.isEmpty()) {
                EXPECT_FALSE(o->font.has_value());
            }
        }
    }
}

const double L = 18.89765;
const double H = 22.67718;

}  // namespace

TEST(CalendarTemplate, ReportSettingsPageAndStyles) {
    const Template t = loadTemplate(fixture::templatePath());
    EXPECT_EQ(t.name, QStringLiteral("Calendario de riego guía"));
    EXPECT_TRUE(t.variables.empty());
    EXPECT_EQ(t.datasets, (QStringList{u"frxDBDataset1"_s, u"frxDBDataset2"_s, u"frxDBDataset3"_s,
                                       u"frxDBDataset4"_s, u"frxDBDataset5"_s, u"frxDBDataset6"_s,
                                       u"frxDBDataset7"_s}));
    EXPECT_DOUBLE_EQ(t.previewZoom, 1.0);
    EXPECT_TRUE(t.previewModal);
    EXPECT_EQ(t.printer, QStringLiteral("Default"));
    EXPECT_FALSE(t.dotMatrix);

    EXPECT_EQ(t.page.paperCode, 1);
    EXPECT_DOUBLE_EQ(t.page.paperWidth, 215.9);
    EXPECT_DOUBLE_EQ(t.page.paperHeight, 279.4);
    EXPECT_FALSE(t.page.landscape);
    EXPECT_EQ(t.page.columns, 1);
    for (double m :
         {t.page.marginLeft, t.page.marginRight, t.page.marginTop, t.page.marginBottom}) {
        EXPECT_DOUBLE_EQ(m, 10.0);
    }
    EXPECT_TRUE(t.page.printIfEmpty);

    struct StyleRow {
        const char* name;
        int height;
        bool bold;
        bool top, bottom;
        double width;
    };
    const std::vector<StyleRow> styles = {
        {"Title", -16, true, false, false, 1},        {"Header", -13, true, false, false, 1},
        {"Group header", -13, false, false, true, 1}, {"Data", -13, false, false, false, 1},
        {"Group footer", -13, false, true, false, 1}, {"Header line", -13, false, false, true, 2},
    };
    ASSERT_EQ(t.styles.size(), styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const Style& s = t.styles[i];
        SCOPED_TRACE(styles[i].name);
        EXPECT_EQ(s.name, QString::fromUtf8(styles[i].name));
        EXPECT_EQ(s.font.name, QStringLiteral("Arial"));
        EXPECT_EQ(s.font.height, styles[i].height);
        EXPECT_EQ(s.font.bold, styles[i].bold);
        EXPECT_EQ(s.font.color, QStringLiteral("windowText"));
        EXPECT_EQ(s.frame.top, styles[i].top);
        EXPECT_EQ(s.frame.bottom, styles[i].bottom);
        EXPECT_FALSE(s.frame.left || s.frame.right);
        EXPECT_DOUBLE_EQ(s.frame.width, styles[i].width);
    }
}

TEST(CalendarTemplate, BandsInOrder) {
    const Template t = loadTemplate(fixture::templatePath());
    ASSERT_EQ(t.bands.size(), 6u);
    const std::vector<std::tuple<const char*, Band::Kind, double>> bands = {
        {"ReportTitle1", Band::Kind::ReportTitle, 332.59864},  // 88 mm
        {"PageHeader1", Band::Kind::PageHeader, H},
        {"MasterData1", Band::Kind::MasterData, L},
        {"ReportSummary1", Band::Kind::ReportSummary, H + L},  // totals, the legend
        {"PageFooter1", Band::Kind::PageFooter, 26.45671},
        {"Balance1", Band::Kind::Appendix, 922.0},
    };
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(t.bands[i].name, QString::fromUtf8(std::get<0>(bands[i])));
        EXPECT_EQ(t.bands[i].kind, std::get<1>(bands[i]));
        EXPECT_DOUBLE_EQ(t.bands[i].height, std::get<2>(bands[i]));
        EXPECT_DOUBLE_EQ(t.bands[i].width, 740.409927);
        EXPECT_FALSE(t.bands[i].stretch);
    }
    EXPECT_EQ(t.bands[2].dataSet, QStringLiteral("frxDBDataset1"));
    EXPECT_EQ(t.bands[5].dataSet, QStringLiteral("frxDBDataset7"));
}

TEST(CalendarTemplate, TitleBlockObjects) {
    const Template t = loadTemplate(fixture::templatePath());
    const Band& title = band(t, Band::Kind::ReportTitle);
    expectObjects(
        title,
        {
            {"Memo1", 136.06308, 0, 468.66172, H, "Calendario de riego guía", "Title", "", ""},
            {"MemoClima", 136.06308, 26.45671, 468.66172, L, "[Clima]", "", "", ""},
            {"Picture2", 0, 7.55906, 136.06308, 41.57483, "", "", "", ""},
            {"Picture1", 604.7248, 0, 136.06308, 71.81107, "", "", "", ""},
            {"Memo16", 7.55906, 64.25201, 94.48825, L, "Lote:", "", "", ""},
            {"Memo32", 151.1812, 64.25201, 400.63018, L, "[Lote]", "", "frxDBDataset2", ""},
            {"Memo26", 7.55906, 83.14966, 94.48825, L, "Superficie:", "", "", ""},
            {"Memo33", 151.1812, 83.14966, 400.63018, L, "[Superficie] ha", "", "frxDBDataset2",
             ""},
            {"Memo27", 7.55906, 102.04731, 94.48825, L, "Gasto", "", "", ""},
            {"Memo34", 151.1812, 102.04731, 400.63018, L, "[Gasto] l/s", "", "frxDBDataset2", ""},
            {"Memo6", 7.55906, 120.94496, 56.69295, L, "Cultivo", "", "", ""},
            {"frxDBDataset2NOMBRE", 151.1812, 120.94496, 400.63018, L, "[frxDBDataset2.\"NOMBRE\"]",
             "", "frxDBDataset2", "NOMBRE"},
            {"Memo28", 7.55906, 139.84261, 94.48825, L, "Tipo:", "", "", ""},
            {"frxDBDataset3NOMBRE", 151.1812, 139.84261, 400.63018, L, "[frxDBDataset3.\"NOMBRE\"]",
             "", "frxDBDataset3", "NOMBRE"},
            {"Memo29", 7.55906, 158.74026, 94.48825, L, "Suelo:", "", "", ""},
            {"frxDBDataset4NOMBRE", 151.1812, 158.74026, 400.63018, L, "[frxDBDataset4.\"NOMBRE\"]",
             "", "frxDBDataset4", "NOMBRE"},
            {"Memo30", 7.55906, 177.63791, 94.48825, L, "Estación:", "", "", ""},
            {"frxDBDataset5DISPLAYNAME", 151.1812, 177.63791, 400.63018, L,
             "[frxDBDataset5.\"NOMBRE\"]", "", "", ""},
            {"Memo31", 7.55906, 196.53556, 128.50402, L, "Subsistema de riego:", "", "", ""},
            {"frxDBDataset6NOMBRE", 151.1812, 196.53556, 400.63018, L, "[frxDBDataset6.\"NOMBRE\"]",
             "", "frxDBDataset6", "NOMBRE"},
            // What the calendar was asked for, and where its weather comes from.
            {"Memo35", 7.55906, 215.43321, 141.73238, L, "Estado:", "", "", ""},
            {"Memo36", 151.1812, 215.43321, 400.63018, L, "[Estado]", "", "frxDBDataset2", ""},
            {"Memo37", 7.55906, 234.33086, 141.73238, L, "Fecha de siembra:", "", "", ""},
            {"Memo38", 151.1812, 234.33086, 400.63018, L, "[FechaSiembra]", "", "frxDBDataset2",
             ""},
            {"Memo39", 7.55906, 253.22851, 141.73238, L, "Humedad de siembra:", "", "", ""},
            {"Memo40", 151.1812, 253.22851, 400.63018, L, "[Humedad]", "", "frxDBDataset2", ""},
            {"Memo41", 7.55906, 272.12616, 141.73238, L, "Método de cálculo:", "", "", ""},
            {"Memo42", 151.1812, 272.12616, 400.63018, L, "[Metodo]", "", "frxDBDataset2", ""},
            {"Memo43", 7.55906, 291.02381, 141.73238, L, "Clima:", "", "", ""},
            {"Memo44", 151.1812, 291.02381, 589.228727, 37.7953, "[FuenteClima]", "",
             "frxDBDataset2", ""},
        });
    const ReportObject* memo1 = object(title, QStringLiteral("Memo1"));
    EXPECT_EQ(memo1->hAlign, HAlign::Center);
    EXPECT_EQ(memo1->vAlign, VAlign::Center);
    EXPECT_EQ(memo1->align, ObjectAlign::Width);
    for (const char* name : {"Picture1", "Picture2"}) {
        const ReportObject* p = object(title, QString::fromUtf8(name));
        EXPECT_EQ(p->type, ReportObject::Type::Picture);
        EXPECT_TRUE(p->keepAspectRatio && p->stretched);
        EXPECT_FALSE(p->highQuality || p->transparent);
    }
    EXPECT_EQ(object(title, QStringLiteral("Picture2"))->image.size(), QSize(1142, 324));
    EXPECT_EQ(object(title, QStringLiteral("Picture1"))->image.size(), QSize(242, 111));
}

TEST(CalendarTemplate, HeadingsRowsAndFooter) {
    const Template t = loadTemplate(fixture::templatePath());
    expectObjects(
        band(t, Band::Kind::PageHeader),
        {
            {"Memo2", 0, 0, 740.7874015748032, H, "", "Header line", "", ""},
            {"Memo4", 1.53066741, 0, 34.62987, H, "No.", "Header", "", ""},
            {"Memo3", 37.7953, 0, 84.68032741, H, "Fecha", "Header", "", ""},
            {"Memo5", 123.08972741, 0, 53.50640001, H, "Ln (cm)", "Header", "", ""},
            {"Memo9", 179.47445572, 0, 52.30705, H, "Lb (cm)", "Header", "", ""},
            {"Memo10", 235.56103572, 0, 42.16781001, H, "Tr (h)", "Header", "", ""},
            {"Memo11", 281.50837573, 0, 61.59670915, H, "GDA (°C)", "Header", "", ""},
            {"Memo12", 346.88461488, 0, 390.12325669, H, "Etapa fenológica", "Header", "", ""},
        });
    expectObjects(band(t, Band::Kind::MasterData),
                  {
                      {"Memo14", 1.53066741, 0, 34.62987, L, "[frxDBDataset1.\"NUMERO_RIEGO\"]",
                       "Data", "frxDBDataset1", "NUMERO_RIEGO"},
                      {"Memo13", 37.7953, 0, 84.68032741, L, "[frxDBDataset1.\"FECHA_RIEGO\"]",
                       "Data", "frxDBDataset1", "FECHA_RIEGO"},
                      {"Memo15", 123.08972741, 0, 53.50640001, L, "[frxDBDataset1.\"LAMINA\"]",
                       "Data", "frxDBDataset1", "LAMINA"},
                      {"Memo19", 179.47445572, 0, 52.30705, L, "[frxDBDataset1.\"LAMINA_BRUTA\"]",
                       "Data", "frxDBDataset1", "LAMINA_BRUTA"},
                      {"Memo20", 235.56103572, 0, 42.16781001, L, "[frxDBDataset1.\"TIEMPO\"]",
                       "Data", "frxDBDataset1", "TIEMPO"},
                      {"Memo21", 281.50837573, 0, 61.59670915, L, "[frxDBDataset1.\"DGCA\"]",
                       "Data", "frxDBDataset1", "DGCA"},
                      {"Memo22", 346.88461488, 0, 390.12325669, L, "[frxDBDataset1.\"ETAPA\"]",
                       "Data", "frxDBDataset1", "ETAPA"},
                  });
    const Band& footer = band(t, Band::Kind::PageFooter);
    expectObjects(footer, {
                              {"Memo23", 0, 0, 740.409927, 0, "", "", "", ""},
                              {"Memo24", 0, 1, 0, H, "[Date] [Time]", "", "", ""},
                              {"Memo25", 664.819327, 1, 75.5906, H, "Página [Page#]", "", "", ""},
                          });
    const ReportObject* rule = object(footer, QStringLiteral("Memo23"));
    ASSERT_TRUE(rule->frame.has_value());
    EXPECT_TRUE(rule->frame->top && !rule->frame->bottom);
    EXPECT_DOUBLE_EQ(rule->frame->width, 2.0);
    EXPECT_EQ(rule->align, ObjectAlign::Width);
    EXPECT_TRUE(object(footer, QStringLiteral("Memo24"))->autoWidth);
    EXPECT_EQ(object(footer, QStringLiteral("Memo25"))->align, ObjectAlign::Right);
    EXPECT_EQ(object(footer, QStringLiteral("Memo25"))->hAlign, HAlign::Right);
}

TEST(CalendarTemplate, LogosArePngWithEightBitColourAndAlpha) {
    for (const auto& [file, size] : {std::pair{"logo-izquierdo.png", QSize(1142, 324)},
                                     std::pair{"logo-derecho.png", QSize(242, 111)}}) {
        SCOPED_TRACE(file);
        QFile f(fixture::resourceDir() + u'/' + QString::fromUtf8(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(33);
        ASSERT_EQ(head.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        ASSERT_EQ(head.mid(12, 4), QByteArray("IHDR"));
        auto be32 = [&](int at) {
            return (static_cast<uchar>(head[at]) << 24) | (static_cast<uchar>(head[at + 1]) << 16) |
                   (static_cast<uchar>(head[at + 2]) << 8) | static_cast<uchar>(head[at + 3]);
        };
        EXPECT_EQ(be32(16), size.width());
        EXPECT_EQ(be32(20), size.height());
        EXPECT_EQ(static_cast<int>(head[24]), 8);  // bits per channel
        EXPECT_EQ(static_cast<int>(head[25]), 6);  // truecolour with alpha
    }
}

TEST(CalendarTemplate, ResourceLoadsLikeTheFile) {
    const Template fromResource = loadTemplate(QStringLiteral(":/report/calendario.json"));
    const Template fromFile = loadTemplate(fixture::templatePath());
    ASSERT_EQ(fromResource.bands.size(), fromFile.bands.size());
    const Band& title = band(fromResource, Band::Kind::ReportTitle);
    EXPECT_EQ(object(title, QStringLiteral("Picture1"))->image,
              object(band(fromFile, Band::Kind::ReportTitle), QStringLiteral("Picture1"))->image);
}

TEST(TemplateLoader, RejectsBrokenTemplatesWithTheReason) {
    QTemporaryDir dir;
    QFile::copy(fixture::resourceDir() + QStringLiteral("/logo-derecho.png"),
                dir.filePath(QStringLiteral("a.png")));
    const QByteArray head = R"("format": "tovenal-report", "version": 1, )";
    auto page = [](const QByteArray& bands) { return "\"page\": {\"bands\": [" + bands + "]}}"; };
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {"{not json", "posición"},
        {"[]", "se esperaba un objeto"},
        {R"({"format": "other", "version": 1, "page": {}})", "no es una plantilla"},
        {R"({"format": "tovenal-report", "version": 2, "page": {}})", "versión no admitida"},
        {"{" + head + R"("page": 3})", "page: se esperaba un objeto"},
        {"{" + head + page(R"({"kind": "masterData", "height": 5})"),
         "la banda de datos no tiene conjunto"},
        {"{" + head + page(R"({"kind": "footer"})"), "page.bands[0].kind"},
        {"{" + head + page(R"({"kind": "pageHeader"}, {"kind": "pageHeader"})"), "banda repetida"},
        {"{" + head + page(R"({"kind": "pageHeader", "height": -1})"),
         "page.bands[0].height: valor fuera de rango"},
        {"{" + head + page(R"({"kind": "pageHeader", "objects": [{"style": "Nope"}]})"),
         "estilo desconocido"},
        {"{" + head + page(R"({"kind": "pageHeader", "objects": [{"left": "7"}]})"),
         "objects[0].left: se esperaba un número"},
        {"{" + head + page(R"({"kind": "pageHeader", "objects": [{"font": {"height": 0}}]})"),
         "la altura no puede ser 0"},
        {"{" + head +
             page(R"({"kind": "pageHeader", "objects": [{"frame": {"lines": ["middle"]}}]})"),
         "lines[0]"},
        {"{" + head +
             page(R"({"kind": "pageHeader", "objects": [{"font": {"color": "pinkish"}}]})"),
         "color no reconocido"},
        {"{" + head + R"("page": {"margins": {"left": 120, "right": 100}}})",
         "los márgenes no dejan espacio"},
        {"{" + head +
             page(R"({"kind": "pageHeader", "objects": [{"type": "picture", "file": "b.png"}]})"),
         "no se pudo leer la imagen «b.png»"},
    };
    for (const auto& [json, reason] : cases) {
        SCOPED_TRACE(json.toStdString());
        try {
            parseTemplate(json, dir.path());
            ADD_FAILURE() << "accepted";
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    // The same document with a good picture loads.
    const Template ok = parseTemplate(
        "{" + head +
            page(R"({"kind": "pageHeader", "objects": [{"type": "picture", "file": "a.png"}]})"),
        dir.path());
    EXPECT_EQ(ok.bands.at(0).objects.at(0).image.size(), QSize(242, 111));
}

TEST(TemplateLoader, PicturesComeOnlyFromBesideTheTemplate) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    const QString logo = fixture::resourceDir() + QStringLiteral("/logo-derecho.png");
    QFile::copy(logo, dir.filePath(QStringLiteral("sub/x.png")));
    QFile::copy(logo, dir.filePath(QStringLiteral("x.png")));
    for (const char* file : {"../x.png", "sub/x.png", "sub\\x.png", "/etc/passwd",
                             ":/report/logo-derecho.png", ".x.png", ""}) {
        SCOPED_TRACE(file);
        const QByteArray json =
            QByteArray(R"({"format": "tovenal-report", "version": 1, "page": {"bands": [{"kind":
            "pageHeader", "objects": [{"type": "picture", "file": ")") +
            file + R"("}]}]}})";
        EXPECT_THROW(parseTemplate(json, dir.filePath(QStringLiteral("sub"))), TemplateError);
    }
    EXPECT_THROW(loadTemplate(dir.filePath(QStringLiteral("missing.json"))), TemplateError);
}

TEST(Expressions, SplitIntoLiteralsAndBracketedParts) {
    struct Case {
        QString text;
        std::vector<TextPart> parts;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Page [Page#]"),
         {{false, QStringLiteral("Page ")}, {true, QStringLiteral("Page#")}}},
        {QStringLiteral("[Date] [Time]"),
         {{true, QStringLiteral("Date")},
          {false, QStringLiteral(" ")},
          {true, QStringLiteral("Time")}}},
        {QStringLiteral("[frxDBDataset5.\"NOMBRE\"]"),
         {{true, QStringLiteral("frxDBDataset5.\"NOMBRE\"")}}},
        {QStringLiteral("a [b [c] d] e"),
         {{false, QStringLiteral("a ")},
          {true, QStringLiteral("b [c] d")},
          {false, QStringLiteral(" e")}}},
        {QStringLiteral("[x.\"a]b\"]!"),
         {{true, QStringLiteral("x.\"a]b\"")}, {false, QStringLiteral("!")}}},
        {QStringLiteral("open [ never closed"), {{false, QStringLiteral("open [ never closed")}}},
        {QStringLiteral("lone ] bracket"), {{false, QStringLiteral("lone ] bracket")}}},
        {QStringLiteral("[]"), {{true, QString()}}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::vector<TextPart> parts = splitExpressions(c.text);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].expression, c.parts[i].expression);
            EXPECT_EQ(parts[i].text, c.parts[i].text);
        }
    }
}

TEST(Expressions, ValuesAreInsertedWithoutBeingExpandedAgain) {
    const QString out = expandText(QStringLiteral("<[a]|[b]>"), [](const QString& e) {
        return e == QLatin1String("a") ? QStringLiteral("[b]") : QStringLiteral("B");
    });
    EXPECT_EQ(out, QStringLiteral("<[b]|B>"));
}

TEST(Expressions, FieldReferences) {
    const std::vector<std::tuple<QString, QString, QString>> good = {
        {u"frxDBDataset5.\"NOMBRE\""_s, u"frxDBDataset5"_s, u"NOMBRE"_s},
        {u" ds . \"A B\" "_s, u"ds"_s, u"A B"_s},
        {u"ds.\"É\""_s, u"ds"_s, u"É"_s},
    };
    for (const auto& [text, ds, field] : good) {
        const auto ref = parseFieldRef(text);
        ASSERT_TRUE(ref.has_value()) << text.toStdString();
        EXPECT_EQ(ref->dataSet, ds);
        EXPECT_EQ(ref->field, field);
    }
    for (const char* bad :
         {"Lote", "ds.NOMBRE", "ds.\"\"", "ds.\"a\"b\"", ".\"x\"", "ds.\"x", "ds-1.\"x\""}) {
        EXPECT_FALSE(parseFieldRef(QString::fromUtf8(bad)).has_value()) << bad;
    }
}

TEST(Expressions, TimeOfDayInTheLongTimeForm) {
    const formats::DateTime t = formats::encodeDate(2025, 3, 7) + formats::encodeTime(9, 5, 3, 0);
    const std::vector<std::pair<QString, QString>> cases = {
        {u"HH:mm:ss"_s, u"09:05:03"_s}, {u"H:m:s"_s, u"9:5:3"_s}, {u"hh.mm"_s, u"09.05"_s},
        {u"HH'h'mm"_s, u"09h05"_s},     {QString(), QString()},
    };
    for (const auto& [pattern, text] : cases) {
        EXPECT_EQ(formatTime(t, pattern), text) << pattern.toStdString();
    }
    EXPECT_EQ(formatTime(formats::encodeDate(2025, 3, 7) + formats::encodeTime(23, 59, 59, 0),
                         QStringLiteral("HH:mm:ss")),
              QStringLiteral("23:59:59"));
}
