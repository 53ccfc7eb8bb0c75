#include "fixtures.h"

#include <optional>

#include "formats/formats.h"

namespace fixtures {

namespace {

data::FieldDef def(const char* name, data::FieldType type, int size = 0, bool key = false) {
    data::FieldDef d;
    d.name = name;
    d.type = type;
    d.size = size;
    d.key = key;
    d.required = key;
    return d;
}

data::Row row(std::vector<data::Value> values) {
    data::Row r;
    r.values = std::move(values);
    return r;
}

data::Row stationRow(int id, const char* nameUtf8) {
    return row({std::int32_t{id}, std::string(nameUtf8)});
}

}  // namespace

Estados::Estados() {
    data::FieldDef nested = def("dtsEstacion", data::FieldType::Nested);
    nested.children = {def("ID_ESTACION", data::FieldType::Integer, 0, true),
                       def("NOMBRE", data::FieldType::String, 50)};
    data::Packet packet;
    packet.fields = {def("ID_ESTADO", data::FieldType::SmallInt, 0, true),
                     def("NOMBRE", data::FieldType::String, 20), nested};
    auto stations = [&](std::vector<data::Row> rows) {
        auto p = std::make_shared<data::Packet>();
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
    for (const data::FieldDef& f : packet.fields)
        estado.addField(f);
    estacion.setDataSetField(estado.findField("dtsEstacion"));
    estado.openWith(packet);
}

Calendario::Calendario() {
    ds.addField(def("NUMERO_RIEGO", data::FieldType::Integer));
    ds.addField(def("FECHA_RIEGO", data::FieldType::DateTime));
    data::FieldDef lamina = def("LAMINA", data::FieldType::Double);
    lamina.displayFormat = "#,##0.00";
    ds.addField(lamina);
    ds.addField(def("ETAPA", data::FieldType::String, 51));
}

void Calendario::open(const std::vector<Fila>& filas) {
    data::Packet packet;
    for (const auto& f : ds.fields())
        packet.fields.push_back(f->def());
    for (const Fila& f : filas) {
        data::Row row;
        row.values = {std::int32_t{f.numero}, f.fecha,
                      f.lamina ? data::Value(*f.lamina) : data::Value{}, std::string(f.etapa)};
        packet.rows.push_back(std::move(row));
    }
    ds.close();
    ds.openWith(packet);
}

}  // namespace fixtures
