#include "fixture.h"
#include "report/balancechart.h"

#include <utility>

#include <QDir>
#include <QProcess>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>
#include <stdexcept>

namespace fixture {

namespace {

values::FieldDef def(std::string name, values::FieldType type, int size = 0,
                     std::string format = {}, bool calculated = false) {
    values::FieldDef d;
    d.name = std::move(name);
    d.type = type;
    d.size = size;
    d.displayFormat = std::move(format);
    d.calculated = calculated;
    return d;
}

// Opens a catalogue on its rows and stands it on one of them.
void openCatalogue(data::Dataset& ds, std::vector<values::FieldDef> fields,
                   std::vector<std::vector<values::Value>> rows, int current) {
    values::Packet p;
    for (values::FieldDef& f : fields) {
        ds.addField(f);
        p.fields.push_back(f);
    }
    for (auto& values : rows) {
        values::Row r;
        r.values = std::move(values);
        p.rows.push_back(std::move(r));
    }
    ds.openWith(std::move(p));
    ds.setRecNo(current);
}

}  // namespace

values::Packet FixedProvider::getRecords(const values::Params&) {
    ++calls;
    if (!failure.empty()) {
        throw values::DatabaseError(failure);
    }
    return packet;
}

values::ApplyResult FixedProvider::applyUpdates(const values::Packet&, int) {
    return {};
}

void useTestFormats() {
    formats::FormatSettings& fs = formats::formatSettings();
    fs.decimalSeparator = '.';
    fs.thousandSeparator = ',';
    fs.shortDateFormat = "dd/MM/yyyy";
    fs.longTimeFormat = "HH:mm:ss";
}

PlanData::PlanData() {
    using T = values::FieldType;
    for (const values::FieldDef& f : planPacket({}).fields) {
        plan.addField(f);
        if (f.name == "LAMINA") {
            plan.addField(def("LAMINA_BRUTA", T::Double, 0, "#,##0.00", true));
            plan.addField(def("TIEMPO", T::Double, 0, "#,##0.00", true));
        }
    }
    // As the main window computes them, from the inputs current when the row is read.
    plan.onCalcFields = [this](data::Dataset& ds) {
        const data::Field& lamina = ds.fieldByName("LAMINA");
        if (!lamina.isNull() && maximo) {
            ds.fieldByName("LAMINA_BRUTA")
                .setAsFloat(formats::checkedDivide(lamina.asFloat(), *maximo / 100));
        }
        const double bruta = ds.fieldByName("LAMINA_BRUTA").asFloat();
        ds.fieldByName("TIEMPO").setAsFloat(formats::checkedDivide(bruta * area, flow) *
                                            27.77777777777778);
    };
    openCatalogue(cultivo,
                  {def("ID", T::String, 38), def("NOMBRE", T::String, 50),
                   def("REQUERIMIENTO", T::Double), def("CLAVE", T::String, 10)},
                  {{std::string("{0A}"), std::string("Maíz"), 500.0, std::string("MZ")},
                   {std::string("{0B}"), std::string("Frijol"), 400.0, std::string("FR")}},
                  1);
    openCatalogue(
        tipo,
        {def("ID_TIPO", T::String, 38), def("NOMBRE", T::String, 50), def("TIPO", T::String, 120)},
        {{std::string("{1A}"), std::string("Ciclo corto"), std::string("Frijol - Ciclo corto")}},
        0);
    openCatalogue(suelo, {def("ID_SUELO", T::String, 38), def("NOMBRE", T::String, 50)},
                  {{std::string("{2A}"), std::string("Franco arenoso")},
                   {std::string("{2B}"), std::string("Arcilla")}},
                  1);
    openCatalogue(estacion, {def("ID_ESTACION", T::Integer), def("NOMBRE", T::String, 80)},
                  {{std::int32_t{25014}, std::string("Culiacán")}}, 0);
    openCatalogue(subsistema,
                  {def("ID_SUBSISTEMA", T::String, 38), def("NOMBRE", T::String, 50),
                   def("MAXIMO", T::Double)},
                  {{std::string("{3A}"), std::string("Goteo"), 65.0}}, 0);
}

values::Packet PlanData::planPacket(const std::vector<PlanRow>& rows) {
    using T = values::FieldType;
    values::Packet p;
    p.fields = {def("NUMERO_RIEGO", T::Integer),
                def("FECHA_RIEGO", T::DateTime),
                def("LAMINA", T::Double, 0, "#,##0.00"),
                def("DGCA", T::Double, 0, "#,##0.00"),
                def("ETAPA", T::String, 51),
                def("MENSAJE", T::String, 256)};
    for (values::FieldDef& f : p.fields) {
        f.required = f.name != "LAMINA";
    }
    for (const PlanRow& r : rows) {
        values::Row row;
        row.values = {std::int32_t{r.numero},
                      r.fecha,
                      r.lamina ? values::Value(*r.lamina) : values::Value(),
                      r.dgca,
                      std::string(r.etapa),
                      std::string("MENSAJE-NO-IMPRESO")};
        p.rows.push_back(std::move(row));
    }
    return p;
}

void PlanData::openPlan(const std::vector<PlanRow>& rows) {
    plan.close();
    plan.openWith(planPacket(rows));
}

std::vector<PlanRow> PlanData::rows(int n) {
    std::vector<PlanRow> out;
    const formats::DateTime start = formats::encodeDate(2024, 3, 15);
    for (int i = 0; i < n; ++i) {
        out.push_back({i + 1, start + 7 * i, 6.5, 100.0 + i, "Floración"});
    }
    return out;
}

std::vector<PlanRow> PlanData::variedRows(int n) {
    static const char* const stages[] = {"Emergencia", "Desarrollo vegetativo", "Floración",
                                         "Llenado de grano", "Madurez fisiológica"};
    std::vector<PlanRow> out;
    formats::DateTime day = formats::encodeDate(2024, 3, 15);
    double dgca = 0;
    for (int i = 0; i < n; ++i) {
        day += 3 + (i * 7) % 9;
        dgca += 31.7 + (i * 13) % 40;
        PlanRow r{i + 1, day, 2.5 + (i * 37 % 90) / 10.0, dgca, stages[(i / 4) % 5]};
        if (i % 17 == 16) {
            r.lamina.reset();
        }
        out.push_back(r);
    }
    return out;
}

Printout::Printout(PlanData& data) {
    useTestFormats();
    report.loadFromFile(templatePath());
    ds1.setDataSource(&data.dsPredicciones);
    ds2.setDataSource(&data.dsCultivo);
    ds2.setFieldAliases({QStringLiteral("ID=ID"), QStringLiteral("NOMBRE=NOMBRE"),
                         QStringLiteral("REQUERIMIENTO=REQUERIMIENTO")});
    ds3.setDataSource(&data.dsTipo);
    ds4.setDataSource(&data.dsSuelo);
    ds5.setDataSource(&data.dsEstacion);
    ds6.setDataSource(&data.dsSubsistema);
    for (report::DBDataset* ds : {&ds1, &ds2, &ds3, &ds4, &ds5, &ds6}) {
        report.addDataset(ds);
    }
    report.setErrorSink([this](const QString& message) { errors.append(message); });
    report.setClock([this] { return now; });
}

bool Printout::print(const QString& lote, const QString& superficie, const QString& gasto,
                     const QString& clima) {
    report.setScriptVariable(QStringLiteral("Lote"), lote);
    report.setScriptVariable(QStringLiteral("Clima"), clima);
    report.setScriptVariable(QStringLiteral("Superficie"), superficie);
    report.setScriptVariable(QStringLiteral("Gasto"), gasto);
    // The rest of what the print command stores, unless a test stored its own.
    const std::pair<const char*, const char*> rest[] = {
        {"Estado", "SONORA"},
        {"FechaSiembra", "1 de enero de 2024"},
        {"Humedad", "100 % de HA"},
        {"Metodo", "Año 2024"},
        {"FuenteClima", "Clima diario modelado a partir de las normales 1991-2020 de la OMM."},
        {"TotalRiegos", "0"},
        {"TotalLaminaNeta", "0.00"},
        {"TotalLaminaBruta", "0.00"},
        {"TotalTiempo", "0.00"},
    };
    for (const auto& [name, value] : rest)
        if (!report.hasScriptVariable(QString::fromLatin1(name)))
            report.setScriptVariable(QString::fromLatin1(name), QString::fromUtf8(value));
    return report.prepareReport(true);
}

QString Printout::pdf(const QTemporaryDir& dir, const QString& name) const {
    const QString path = dir.filePath(name);
    report.exportToPdf(path);
    return path;
}

QString resourceDir() {
    return QDir(qEnvironmentVariable("TOVENAL_SOURCE_DIR"))
        .filePath(QStringLiteral("app/resources/report"));
}

QString templatePath() {
    return QDir(resourceDir()).filePath(QStringLiteral("calendario.json"));
}

PdfText readPdf(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        throw std::runtime_error("pdftotext failed: " + p.readAllStandardError().toStdString());
    }
    PdfText out;
    QXmlStreamReader xml(p.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            ++out.pages;
            out.pageWidth = a.value(QLatin1String("width")).toDouble();
            out.pageHeight = a.value(QLatin1String("height")).toDouble();
        } else if (xml.name() == QLatin1String("word")) {
            Word w;
            w.page = out.pages - 1;
            w.xMin = a.value(QLatin1String("xMin")).toDouble();
            w.yMin = a.value(QLatin1String("yMin")).toDouble();
            w.xMax = a.value(QLatin1String("xMax")).toDouble();
            w.yMax = a.value(QLatin1String("yMax")).toDouble();
            w.text = xml.readElementText();
            out.words.push_back(w);
        }
    }
    if (xml.hasError()) {
        throw std::runtime_error("pdftotext output: " + xml.errorString().toStdString());
    }
    return out;
}

QString PdfText::lineAt(int page, double y, double tolerance) const {
    std::vector<const Word*> hits;
    for (const Word& w : words) {
        if (w.page == page && std::abs(w.yMin - y) <= tolerance) {
            hits.push_back(&w);
        }
    }
    std::sort(hits.begin(), hits.end(),
              [](const Word* a, const Word* b) { return a->xMin < b->xMin; });
    QStringList texts;
    for (const Word* w : hits) {
        texts.append(w->text);
    }
    return texts.join(u' ');
}

QStringList PdfText::lines(int page) const {
    std::vector<double> tops;
    for (const Word& w : words) {
        if (w.page != page) {
            continue;
        }
        const bool known = std::any_of(tops.begin(), tops.end(),
                                       [&](double t) { return std::abs(t - w.yMin) <= 1.0; });
        if (!known) {
            tops.push_back(w.yMin);
        }
    }
    std::sort(tops.begin(), tops.end());
    QStringList out;
    for (double t : tops) {
        out.append(lineAt(page, t));
    }
    return out;
}

const Word* PdfText::find(int page, const QString& text) const {
    for (const Word& w : words) {
        if (w.page == page && w.text == text) {
            return &w;
        }
    }
    return nullptr;
}

int PdfText::count(int page, const QString& text) const {
    return static_cast<int>(std::count_if(words.begin(), words.end(), [&](const Word& w) {
        return w.page == page && w.text == text;
    }));
}

std::vector<values::FieldDef> balanceFields() {
    std::vector<values::FieldDef> fields;
    for (const char* name : report::kBalanceFields) {
        values::FieldDef f;
        f.name = name;
        const std::string n = name;
        f.type = n == "FECHA"   ? values::FieldType::DateTime
                 : n == "DDS"   ? values::FieldType::Integer
                 : n == "ETAPA" ? values::FieldType::String
                                : values::FieldType::Double;
        f.size = n == "ETAPA" ? 51 : 0;
        fields.push_back(f);
    }
    return fields;
}

}  // namespace fixture
