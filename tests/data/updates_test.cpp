// The change log: the delta packet, ApplyUpdates from the root of a nested chain, merging the
// provider's answer and one reconcile call per rejected row.

#include "data/dataset.h"

#include <gtest/gtest.h>

#include "testutil.h"

using namespace data;
using namespace datatest;

namespace {

std::vector<values::FieldDef> stationDefs() {
    values::FieldDef id = def("ID_ESTACION", values::FieldType::Integer);
    id.required = true;
    return {id, def("ID_ESTADO", values::FieldType::SmallInt),
            def("NOMBRE", values::FieldType::String, 50)};
}

values::Value stations(std::vector<std::pair<int, const char*>> rows, int state) {
    std::vector<std::vector<values::Value>> values;
    for (auto [id, name] : rows) {
        values.push_back({std::int32_t{id}, std::int32_t{state}, std::string(name)});
    }
    return nested(packet(stationDefs(), values));
}

struct Reconciled {
    std::string dataset;
    std::string message;
    UpdateKind kind;
    ReconcileAction proposed;
};

// States with their stations, as the data module holds them.
struct StateCatalogue {
    Dataset cdsEstado{"cdsEstado"};
    Dataset cdsEstacion{"cdsEstacion"};
    RecordingProvider dspEstado;
    std::vector<Reconciled> reconciled;
    ReconcileAction answer = ReconcileAction::Skip;
    bool keepProposal = true;

    StateCatalogue() {
        values::FieldDef key = def("ID_ESTADO", values::FieldType::SmallInt);
        key.key = true;
        key.required = true;
        cdsEstado.addField(key);
        cdsEstado.addField(def("NOMBRE", values::FieldType::String, 20));
        cdsEstacion.setDataSetField(&cdsEstado.addField(nestedDef("dtsEstacion", stationDefs())));
        for (const values::FieldDef& d : stationDefs())
            cdsEstacion.addField(d);
        dspEstado.records =
            packet({key, def("NOMBRE", values::FieldType::String, 20),
                    nestedDef("dtsEstacion", stationDefs())},
                   {{std::int32_t{1}, std::string("Sonora"),
                     stations({{10, "Obregon"}, {11, "Navojoa"}}, 1)},
                    {std::int32_t{2}, std::string("Sinaloa"), stations({{20, "Culiacan"}}, 2)},
                    {std::int32_t{3}, std::string("Chihuahua"), stations({}, 3)}});
        cdsEstado.setProvider(&dspEstado);
        for (Dataset* d : {&cdsEstado, &cdsEstacion}) {
            d->onReconcileError = [this](Dataset& ds, const ReconcileError& e, UpdateKind kind,
                                         ReconcileAction& action) {
                reconciled.push_back({ds.name(), e.what(), kind, action});
                if (!keepProposal)
                    action = answer;
            };
        }
        cdsEstado.open();
    }
    void rename(Dataset& d, const char* name) {
        d.edit();
        d.fieldByName("NOMBRE").setAsString(std::string(name));
        d.post();
    }
    // Rejects the rows at the given paths, as a provider does; skipped tells how it went on.
    void rejectPaths(std::vector<std::vector<int>> paths, bool skipped) {
        dspEstado.answer = [paths, skipped](const values::Packet& delta, int) {
            values::ApplyResult r;
            for (const auto& path : paths) {
                const values::Row* row = &delta.rows[static_cast<std::size_t>(path[0])];
                for (std::size_t i = 1; i + 1 < path.size(); i += 2) {
                    row = &std::get<std::shared_ptr<values::Packet>>(
                               row->values[static_cast<std::size_t>(path[i])])
                               ->rows[static_cast<std::size_t>(path[i + 1])];
                }
                r.rejected.push_back(
                    {path, row->state, "Rechazado " + std::to_string(path.back()), skipped});
                ++r.errorCount;
            }
            return r;
        };
    }
};

const values::Packet& detailOf(const values::Row& row, int field) {
    return *std::get<std::shared_ptr<values::Packet>>(row.values[static_cast<std::size_t>(field)]);
}

}  // namespace

TEST(ApplyUpdates, SendsNothingWithoutChanges) {
    StateCatalogue c;
    EXPECT_EQ(c.cdsEstado.applyUpdates(0), 0);
    EXPECT_EQ(c.cdsEstacion.applyUpdates(-1), 0);
    EXPECT_TRUE(c.dspEstado.deltas.empty());
}

TEST(ApplyUpdates, TheDeltaCarriesEachKindOfChange) {
    StateCatalogue c;
    c.rename(c.cdsEstado, "Sonora Sur");  // modified
    c.cdsEstado.next();
    c.cdsEstado.deleteRecord();  // deleted (Sinaloa)
    c.cdsEstado.append();        // inserted
    c.cdsEstado.fieldByName("ID_ESTADO").setAsInteger(4);
    c.cdsEstado.post();
    ASSERT_EQ(c.cdsEstado.changeCount(), 3);
    c.cdsEstado.applyUpdates(-1);
    ASSERT_EQ(c.dspEstado.deltas.size(), 1u);
    EXPECT_EQ(c.dspEstado.maxErrorsSeen, std::vector<int>{-1});
    const values::Packet& delta = c.dspEstado.deltas[0];
    ASSERT_EQ(delta.fields.size(), 3u);
    EXPECT_TRUE(delta.fields[0].key);
    EXPECT_EQ(delta.fields[2].children.size(), 3u);
    ASSERT_EQ(delta.rows.size(), 3u);
    EXPECT_EQ(delta.rows[0].state, values::RowState::Modified);
    EXPECT_EQ(delta.rows[0].values[1], values::Value(std::string("Sonora Sur")));
    ASSERT_EQ(delta.rows[0].original.size(), 3u);
    EXPECT_EQ(delta.rows[0].original[1], values::Value(std::string("Sonora")));
    EXPECT_EQ(delta.rows[1].state, values::RowState::Inserted);
    EXPECT_EQ(delta.rows[1].values[0], values::Value(std::int32_t{4}));
    EXPECT_EQ(delta.rows[2].state, values::RowState::Deleted);
    EXPECT_EQ(delta.rows[2].values[1], values::Value(std::string("Sinaloa")));
    EXPECT_TRUE(detailOf(delta.rows[2], 2).rows.empty());
    // Everything was accepted: the log is empty and the rows stay as edited.
    EXPECT_EQ(c.cdsEstado.changeCount(), 0);
    EXPECT_EQ(c.cdsEstado.recordCount(), 3);
    c.cdsEstado.applyUpdates(-1);
    EXPECT_EQ(c.dspEstado.deltas.size(), 1u);
}

TEST(ApplyUpdates, ADeletedModifiedRowTravelsWithItsOriginalValues) {
    StateCatalogue c;
    c.rename(c.cdsEstado, "Otro");
    c.cdsEstado.deleteRecord();
    c.cdsEstado.applyUpdates(0);
    const values::Packet& delta = c.dspEstado.deltas.at(0);
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0].state, values::RowState::Deleted);
    EXPECT_EQ(delta.rows[0].values[1], values::Value(std::string("Sonora")));
}

TEST(ApplyUpdates, ADetailChangeStartsFromTheRootAndItsMasterTravelsUnmodified) {
    StateCatalogue c;
    c.cdsEstado.next();
    c.rename(c.cdsEstacion, "Culiacan Centro");
    c.cdsEstacion.append();
    c.cdsEstacion.fieldByName("ID_ESTACION").setAsInteger(21);
    c.cdsEstacion.post();
    EXPECT_EQ(c.cdsEstacion.provider(), nullptr);
    EXPECT_EQ(c.cdsEstacion.applyUpdates(0), 0);  // through the root's provider
    ASSERT_EQ(c.dspEstado.deltas.size(), 1u);
    const values::Packet& delta = c.dspEstado.deltas[0];
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0].state, values::RowState::Unmodified);
    EXPECT_EQ(delta.rows[0].values[0], values::Value(std::int32_t{2}));
    const values::Packet& detail = detailOf(delta.rows[0], 2);
    ASSERT_EQ(detail.rows.size(), 2u);
    EXPECT_EQ(detail.rows[0].state, values::RowState::Modified);
    EXPECT_EQ(detail.rows[0].original[2], values::Value(std::string("Culiacan")));
    EXPECT_EQ(detail.rows[1].state, values::RowState::Inserted);
    EXPECT_EQ(c.cdsEstado.changeCount(), 0);
}

TEST(ApplyUpdates, APendingEditIsPostedFirst) {
    StateCatalogue c;
    c.cdsEstacion.edit();
    c.cdsEstacion.fieldByName("NOMBRE").setAsString(std::string("Nuevo"));
    c.cdsEstado.applyUpdates(0);
    EXPECT_EQ(c.cdsEstacion.state(), DatasetState::Browse);
    ASSERT_EQ(c.dspEstado.deltas.size(), 1u);
    EXPECT_EQ(detailOf(c.dspEstado.deltas[0].rows[0], 2).rows.size(), 1u);
}

TEST(ApplyUpdates, DeletingAStationAppliesTheWholeStateCatalogue) {
    // The data module's after-delete handler applies with no errors allowed.
    StateCatalogue c;
    for (Dataset* d : {&c.cdsEstado, &c.cdsEstacion}) {
        d->afterDelete = [](Dataset& ds) { ds.applyUpdates(0); };
    }
    c.rename(c.cdsEstado, "Sonora Norte");  // pending until something is deleted
    EXPECT_TRUE(c.dspEstado.deltas.empty());
    c.cdsEstacion.next();
    c.cdsEstacion.deleteRecord();
    ASSERT_EQ(c.dspEstado.deltas.size(), 1u);
    EXPECT_EQ(c.dspEstado.maxErrorsSeen, std::vector<int>{0});
    const values::Packet& delta = c.dspEstado.deltas[0];
    ASSERT_EQ(delta.rows.size(), 1u);
    EXPECT_EQ(delta.rows[0].state, values::RowState::Modified);
    const values::Packet& detail = detailOf(delta.rows[0], 2);
    ASSERT_EQ(detail.rows.size(), 1u);
    EXPECT_EQ(detail.rows[0].state, values::RowState::Deleted);
    EXPECT_EQ(detail.rows[0].values[0], values::Value(std::int32_t{11}));
    EXPECT_EQ(c.cdsEstado.changeCount(), 0);
}

TEST(Reconcile, OneCallPerRejectedRowOnTheDatasetHoldingIt) {
    StateCatalogue c;
    c.rename(c.cdsEstado, "A");    // root row 0
    c.rename(c.cdsEstacion, "B");  // row 0 of its stations
    c.cdsEstacion.next();
    c.rename(c.cdsEstacion, "C");  // row 1 of its stations
    c.cdsEstado.last();
    c.cdsEstado.deleteRecord();  // root row 1 (deleted rows come last)
    ASSERT_EQ(c.cdsEstado.changeCount(), 4);
    c.rejectPaths({{0, 2, 1}, {1}}, true);
    EXPECT_EQ(c.cdsEstado.applyUpdates(-1), 2);
    ASSERT_EQ(c.reconciled.size(), 2u);
    EXPECT_EQ(c.reconciled[0].dataset, "cdsEstacion");
    EXPECT_EQ(c.reconciled[0].message, "Rechazado 1");
    EXPECT_EQ(c.reconciled[0].kind, UpdateKind::Modify);
    EXPECT_EQ(c.reconciled[0].proposed, ReconcileAction::Skip);
    EXPECT_EQ(c.reconciled[1].dataset, "cdsEstado");
    EXPECT_EQ(c.reconciled[1].kind, UpdateKind::Delete);
    // The two rejected changes stay pending; the two accepted ones are merged.
    EXPECT_EQ(c.cdsEstado.changeCount(), 2);
    c.dspEstado.answer = nullptr;
    c.cdsEstado.applyUpdates(-1);
    const values::Packet& again = c.dspEstado.deltas.at(1);
    ASSERT_EQ(again.rows.size(), 2u);
    EXPECT_EQ(again.rows[0].state, values::RowState::Unmodified);
    const values::Packet& detail = detailOf(again.rows[0], 2);
    ASSERT_EQ(detail.rows.size(), 1u);
    EXPECT_EQ(detail.rows[0].values[2], values::Value(std::string("C")));
    EXPECT_EQ(again.rows[1].state, values::RowState::Deleted);
    EXPECT_EQ(c.cdsEstado.changeCount(), 0);
}

TEST(Reconcile, AbortStopsTheRemainingCallsAndAStoppedProviderMergesNothing) {
    StateCatalogue c;
    c.rename(c.cdsEstado, "A");
    c.cdsEstado.next();
    c.rename(c.cdsEstado, "B");
    c.cdsEstado.next();
    c.rename(c.cdsEstado, "C");
    c.rejectPaths({{0}, {1}}, false);
    EXPECT_EQ(c.cdsEstado.applyUpdates(0), 2);
    ASSERT_EQ(c.reconciled.size(), 1u);
    EXPECT_EQ(c.reconciled[0].proposed, ReconcileAction::Abort);
    EXPECT_EQ(c.reconciled[0].kind, UpdateKind::Modify);
    // Past its error limit the provider applied nothing: row 2 was not rejected, yet it stays.
    EXPECT_EQ(c.cdsEstado.changeCount(), 3);
}

TEST(Reconcile, ARejectedMasterKeepsItsDetailChangesPending) {
    StateCatalogue c;
    c.cdsEstado.append();
    c.cdsEstado.fieldByName("ID_ESTADO").setAsInteger(9);
    c.cdsEstacion.append();
    c.cdsEstacion.fieldByName("ID_ESTACION").setAsInteger(90);
    c.cdsEstacion.post();
    c.cdsEstado.post();
    ASSERT_EQ(c.cdsEstado.changeCount(), 2);
    c.rejectPaths({{0}}, true);
    c.cdsEstado.applyUpdates(-1);
    EXPECT_EQ(c.reconciled.size(), 1u);
    EXPECT_EQ(c.reconciled[0].kind, UpdateKind::Insert);
    EXPECT_EQ(c.cdsEstado.changeCount(), 2);
}

TEST(Reconcile, CancelUndoesTheRejectedChange) {
    StateCatalogue c;
    c.keepProposal = false;
    c.answer = ReconcileAction::Cancel;
    c.rename(c.cdsEstado, "Cambiado");
    c.cdsEstado.last();
    c.cdsEstado.deleteRecord();
    c.cdsEstado.append();
    c.cdsEstado.fieldByName("ID_ESTADO").setAsInteger(7);
    c.cdsEstado.post();
    ASSERT_EQ(c.cdsEstado.recordCount(), 3);
    c.rejectPaths({{0}, {1}, {2}}, true);
    c.cdsEstado.applyUpdates(-1);
    EXPECT_EQ(c.reconciled.size(), 3u);
    EXPECT_EQ(c.cdsEstado.changeCount(), 0);
    ASSERT_EQ(c.cdsEstado.recordCount(), 3);
    EXPECT_EQ(c.cdsEstado.displayTextAt(0, 1), std::string("Sonora"));
    EXPECT_EQ(c.cdsEstado.displayTextAt(2, 1), std::string("Chihuahua"));
    EXPECT_EQ(c.cdsEstado.valueAt(1, 0), values::Value(std::int32_t{2}));
}

TEST(Reconcile, ErrorsThatLeaveTheHandlerPropagate) {
    StateCatalogue c;
    c.cdsEstado.onReconcileError = [](Dataset&, const ReconcileError& e, UpdateKind,
                                      ReconcileAction&) { throw e; };
    c.rename(c.cdsEstado, "A");
    c.rejectPaths({{0}}, true);
    EXPECT_THROW(c.cdsEstado.applyUpdates(-1), ReconcileError);
    EXPECT_EQ(c.cdsEstado.changeCount(), 1);
}

TEST(ApplyUpdates, WithoutAProviderPendingChangesCannotGo) {
    Dataset ds("cdsLocal");
    ds.openWith(packet({def("X", values::FieldType::Integer)}, {{std::int32_t{1}}}));
    EXPECT_EQ(ds.applyUpdates(0), 0);
    ds.deleteRecord();
    EXPECT_THROW(ds.applyUpdates(0), values::DatabaseError);
    EXPECT_EQ(ds.changeCount(), 1);
}
