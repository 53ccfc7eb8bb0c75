// Moving through datasets: a large calendar-like table with calculated fields, and a catalogue of
// masters whose nested details follow every move.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "data/dataset.h"
#include "formats/formats.h"

namespace {

values::FieldDef def(std::string name, values::FieldType type, int size = 0) {
    values::FieldDef d;
    d.name = std::move(name);
    d.type = type;
    d.size = size;
    return d;
}

// NUMERO_RIEGO, FECHA_RIEGO, LAMINA, DGCA, ETAPA for `rows` irrigations.
values::Packet planRows(int rows) {
    values::Packet p;
    p.fields = {def("NUMERO_RIEGO", values::FieldType::Integer),
                def("FECHA_RIEGO", values::FieldType::DateTime),
                def("LAMINA", values::FieldType::Double), def("DGCA", values::FieldType::Double),
                def("ETAPA", values::FieldType::String, 51)};
    p.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        values::Row r;
        r.values = {std::int32_t{i + 1}, 45000.0 + i, 5.0 + (i % 7) * 0.5, 100.0 + i,
                    std::string("Desarrollo")};
        p.rows.push_back(std::move(r));
    }
    return p;
}

// The plan's two calculated fields: gross depth and irrigation time.
void addPlanFields(data::Dataset& ds) {
    for (const values::FieldDef& d : planRows(0).fields)
        ds.addField(d);
    values::FieldDef bruta = def("LAMINA_BRUTA", values::FieldType::Double);
    bruta.calculated = true;
    values::FieldDef tiempo = def("TIEMPO", values::FieldType::Double);
    tiempo.calculated = true;
    data::Field& lamina = ds.fieldByName("LAMINA");
    data::Field& laminaBruta = ds.addField(bruta);
    data::Field& horas = ds.addField(tiempo);
    ds.onCalcFields = [&lamina, &laminaBruta, &horas](data::Dataset&) {
        laminaBruta.setAsFloat(
            formats::checkedDivide(lamina.asFloat(), formats::checkedDivide(65.0, 100)));
        horas.setAsFloat(formats::checkedDivide(laminaBruta.asFloat() * 12.5, 80) *
                         27.77777777777778);
    };
}

void BM_ScrollRowsWithCalcFields(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    data::Dataset ds("cdsPredicciones");
    addPlanFields(ds);
    ds.openWith(planRows(rows));
    double sum = 0;
    for (auto _ : state) {
        for (ds.first(); !ds.eof(); ds.next())
            sum += ds.field(6).asFloat();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["ns_per_row"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScrollRowsWithCalcFields)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_OpenRowsWithCalcFields(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const values::Packet p = planRows(rows);
    data::Dataset ds("cdsPredicciones");
    addPlanFields(ds);
    for (auto _ : state) {
        ds.openWith(p);
        ds.close();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_OpenRowsWithCalcFields)->Arg(100'000)->Unit(benchmark::kMillisecond);

// `masters` states with `details` stations each, the stations with a calc field.
struct Catalogue {
    data::Dataset master{"cdsEstado"};
    data::Dataset detail{"cdsEstacion"};
    Catalogue(int masters, int details) {
        const std::vector<values::FieldDef> detailDefs = {
            def("ID_ESTACION", values::FieldType::Integer),
            def("NOMBRE", values::FieldType::String, 50)};
        values::FieldDef nestedField = def("dtsEstacion", values::FieldType::Nested);
        nestedField.children = detailDefs;
        master.addField(def("ID_ESTADO", values::FieldType::SmallInt));
        master.addField(def("NOMBRE", values::FieldType::String, 20));
        detail.setDataSetField(&master.addField(nestedField));
        for (const values::FieldDef& d : detailDefs)
            detail.addField(d);
        values::FieldDef label = def("ETIQUETA", values::FieldType::String, 50);
        label.calculated = true;
        detail.addField(label);
        // As the program's crop-type label.
        detail.onCalcFields = [](data::Dataset& d) {
            d.field(2).setAsString(d.field(1).asString() + " - " + d.field(0).asString());
        };
        values::Packet p;
        p.fields = {master.field(0).def(), master.field(1).def(), nestedField};
        for (int m = 0; m < masters; ++m) {
            auto sub = std::make_shared<values::Packet>();
            sub->fields = detailDefs;
            for (int k = 0; k < details; ++k) {
                values::Row r;
                r.values = {std::int32_t{m * 100 + k},
                            std::string("Estacion ") + std::to_string(k)};
                sub->rows.push_back(std::move(r));
            }
            values::Row row;
            row.values = {std::int32_t{m % 30000}, std::string("Estado"), values::Value(sub)};
            p.rows.push_back(std::move(row));
        }
        master.openWith(std::move(p));
    }
};

void BM_MasterMoveWithNestedDetails(benchmark::State& state) {
    const int masters = static_cast<int>(state.range(0));
    Catalogue c(masters, static_cast<int>(state.range(1)));
    std::int64_t moves = 0;
    for (auto _ : state) {
        c.master.next();
        if (c.master.eof())
            c.master.first();
        ++moves;
    }
    benchmark::DoNotOptimize(c.detail.recordCount());
    state.SetItemsProcessed(moves);
}
BENCHMARK(BM_MasterMoveWithNestedDetails)->Args({10'000, 5})->Args({10'000, 50});

}  // namespace

BENCHMARK_MAIN();
