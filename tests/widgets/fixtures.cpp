#include "fixtures.h"

#include <optional>

#include "formats/formats.h"

namespace fixtures {

namespace {

values::FieldDef def(const char* name, values::FieldType type, int size = 0, bool key = false) {
    values::FieldDef d;
    d.name = name;
    d.type = type;
    d.size = size;
    d.key = key;
    d.required = key;
    return d;
}

values::Row row(std::vector<values::Value> values) {
    values::Row r;
    r.values = std::move(values);
    return r;
}

values::Row stationRow(int id, const char* nameUtf8) {
    return row({std::int32_t{id}, std::string(nameUtf8)});
}

}  // namespace

Estados::Estados() {
    values::FieldDef nested = def("dtsEstacion", values::FieldType::Nested);
    nested.children = {def("ID_ESTACION", values::FieldType::Integer, 0, true),
                       def("NOMBRE", values::FieldType::String, 50)};
    values::Packet packet;
    packet.fields = {def("ID_ESTADO", values::FieldType::SmallInt, 0, true),
                     def("NOMBRE", values::FieldType::String, 20), nested};
    auto stations = [&](std::vector<values::Row> rows) {
        auto p = std::make_shared<values::Packet>();
        p->fields = nested.children;
        p->rows = std::move(rows);
        return p;
    };
    packet.rows.push_back(
        row({std::int32_t{1}, std::string("Chihuahua"),
             stations({stationRow(101, "Delicias"), stationRow(102, "Cuauhtémoc")})}));
    packet.rows.push_back(
        row({std::int32_t{2}, std::string("Sonora"),
             stations({stationRow(201, "Hermosillo"), stationRow(202, "Ciudad Obregón"),
                       stationRow(203, "Navojoa")})}));
    packet.rows.push_back(row({std::int32_t{3}, std::string("Sin estaciones"), stations({})}));
    for (const values::FieldDef& f : packet.fields)
        estado.addField(f);
    estacion.setDataSetField(estado.findField("dtsEstacion"));
    estado.openWith(packet);
}

Calendario::Calendario() {
    ds.addField(def("NUMERO_RIEGO", values::FieldType::Integer));
    ds.addField(def("FECHA_RIEGO", values::FieldType::DateTime));
    values::FieldDef lamina = def("LAMINA", values::FieldType::Double);
    lamina.displayFormat = "#,##0.00";
    ds.addField(lamina);
    ds.addField(def("ETAPA", values::FieldType::String, 51));
}

void Calendario::open(const std::vector<Fila>& filas) {
    values::Packet packet;
    for (const auto& f : ds.fields())
        packet.fields.push_back(f->def());
    for (const Fila& f : filas) {
        values::Row row;
        row.values = {std::int32_t{f.numero}, f.fecha,
                      f.lamina ? values::Value(*f.lamina) : values::Value{}, std::string(f.etapa)};
        packet.rows.push_back(std::move(row));
    }
    ds.close();
    ds.openWith(packet);
}

}  // namespace fixtures
