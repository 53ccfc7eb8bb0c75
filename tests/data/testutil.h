#pragma once
// Helpers of the data-layer tests: packets built from tables, and a provider that records what it
// was asked and answers as told.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "../formats/messageof.h"
#include "data/dataset.h"
#include "values/provider.h"

namespace datatest {

using formatstest::messageOf;

inline values::FieldDef def(std::string name, values::FieldType type, int size = 0) {
    values::FieldDef d;
    d.name = std::move(name);
    d.type = type;
    d.size = type == values::FieldType::String ? size : 0;
    return d;
}

inline values::FieldDef calcDef(std::string name, values::FieldType type, int size = 0) {
    values::FieldDef d = def(std::move(name), type, size);
    d.calculated = true;
    return d;
}

inline values::FieldDef nestedDef(std::string name, std::vector<values::FieldDef> children) {
    values::FieldDef d = def(std::move(name), values::FieldType::Nested);
    d.children = std::move(children);
    return d;
}

inline values::Packet packet(std::vector<values::FieldDef> fields,
                             std::vector<std::vector<values::Value>> rows) {
    values::Packet p;
    p.fields = std::move(fields);
    for (auto& values : rows) {
        values::Row r;
        r.values = std::move(values);
        p.rows.push_back(std::move(r));
    }
    return p;
}

inline values::Value nested(values::Packet p) {
    return std::make_shared<values::Packet>(std::move(p));
}

inline std::string str(const values::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return "<not a string>";
}

class RecordingProvider final : public values::Provider {
public:
    values::Packet records;
    std::function<values::ApplyResult(const values::Packet&, int)> answer;
    int getCalls = 0;
    std::vector<values::Packet> deltas;
    std::vector<int> maxErrorsSeen;
    std::vector<std::string> paramsSeen;  // "name=text" of every parameter of the last open

    values::Packet getRecords(const values::Params& params) override {
        ++getCalls;
        paramsSeen.clear();
        for (int i = 0; i < params.count(); ++i) {
            paramsSeen.push_back(params[i].name() + "=" + params[i].asString());
        }
        return records;
    }
    values::ApplyResult applyUpdates(const values::Packet& delta, int maxErrors) override {
        deltas.push_back(delta);
        maxErrorsSeen.push_back(maxErrors);
        return answer ? answer(delta, maxErrors) : values::ApplyResult{};
    }
};

}  // namespace datatest
