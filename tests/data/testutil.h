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
#include "data/provider.h"

namespace datatest {

using formatstest::messageOf;

inline data::FieldDef def(std::string name, data::FieldType type, int size = 0) {
    data::FieldDef d;
    d.name = std::move(name);
    d.type = type;
    d.size = type == data::FieldType::String ? size : 0;
    return d;
}

inline data::FieldDef calcDef(std::string name, data::FieldType type, int size = 0) {
    data::FieldDef d = def(std::move(name), type, size);
    d.calculated = true;
    return d;
}

inline data::FieldDef nestedDef(std::string name, std::vector<data::FieldDef> children) {
    data::FieldDef d = def(std::move(name), data::FieldType::Nested);
    d.children = std::move(children);
    return d;
}

inline data::Packet packet(std::vector<data::FieldDef> fields,
                           std::vector<std::vector<data::Value>> rows) {
    data::Packet p;
    p.fields = std::move(fields);
    for (auto& values : rows) {
        data::Row r;
        r.values = std::move(values);
        p.rows.push_back(std::move(r));
    }
    return p;
}

inline data::Value nested(data::Packet p) {
    return std::make_shared<data::Packet>(std::move(p));
}

inline std::string str(const data::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return "<not a string>";
}

class RecordingProvider final : public data::Provider {
public:
    data::Packet records;
    std::function<data::ApplyResult(const data::Packet&, int)> answer;
    int getCalls = 0;
    std::vector<data::Packet> deltas;
    std::vector<int> maxErrorsSeen;
    std::vector<std::string> paramsSeen;  // "name=text" of every parameter of the last open

    data::Packet getRecords(const data::Params& params) override {
        ++getCalls;
        paramsSeen.clear();
        for (int i = 0; i < params.count(); ++i) {
            paramsSeen.push_back(params[i].name() + "=" + params[i].asString());
        }
        return records;
    }
    data::ApplyResult applyUpdates(const data::Packet& delta, int maxErrors) override {
        deltas.push_back(delta);
        maxErrorsSeen.push_back(maxErrors);
        return answer ? answer(delta, maxErrors) : data::ApplyResult{};
    }
};

}  // namespace datatest
