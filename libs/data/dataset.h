#pragma once
// An in-memory table of typed fields with a current row: the program's one way of holding data.
//
// A master dataset takes its rows from a Provider when it opens. A detail dataset is attached to
// a Nested field of its master; it shows the detail rows of the master's current row, stands on
// the first of them after every master move, and opens and closes with its master. Changes are
// logged per row until applyUpdates sends them, always from the root master of the chain.
//
// Calculated fields are computed by onCalcFields for a row each time the dataset reads it: when
// the cursor moves onto it, and when the rows are (re)loaded (open, master move), in row order,
// ending with the current row so that side effects of the handler reflect the current row last.
// Before the handler runs they are null; they are never stored in a row nor sent. valueAt() reads
// any row without moving the cursor and uses the calculated values of the last (re)load; resync()
// recomputes them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "values/errors.h"
#include "values/params.h"
#include "values/provider.h"
#include "values/value.h"

namespace data {

enum class DatasetState { Inactive, Browse, Edit, Insert, CalcFields };
enum class UpdateKind { Modify, Insert, Delete };
enum class ReconcileAction { Skip, Abort, Merge, Correct, Cancel, Refresh };

// What controls are told after a dataset changed.
enum class DatasetEvent {
    Opened,
    Closed,
    RowsReplaced,   // the set of rows changed (a detail followed its master, rows added/removed)
    Scrolled,       // the current row changed
    RecordChanged,  // a value of the current row changed (edit, post, cancel)
    StateChanged,   // browse/edit/insert
    Destroyed,      // the dataset is going away: drop every pointer to it (sent once, last)
};

class ReconcileError : public values::DatabaseError {
public:
    using values::DatabaseError::DatabaseError;
};

class Dataset {
public:
    explicit Dataset(std::string name);
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const std::string& name() const { return m_name; }

    // --- Structure: persistent fields, defined while the dataset is closed. A dataset without
    // persistent fields takes its fields from the packet it loads (a detail: from the nested
    // field's definitions) and drops them again when it closes; a detail attached to such a
    // field is detached then. When persistent fields
    // exist, the packet's columns are matched to them by name (without regard to case) and
    // converted to their types; a stored field missing from the packet raises
    // "<name>: Field '<field>' not found"; strings are cut to the field size; extra columns are
    // ignored.
    Field& addField(values::FieldDef def);
    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    Field& field(int index) const { return *m_fields.at(static_cast<std::size_t>(index)); }
    const std::vector<std::unique_ptr<Field>>& fields() const { return m_fields; }
    Field* findField(std::string_view name) const;    // ASCII case-insensitive
    Field& fieldByName(std::string_view name) const;  // raises "<name>: Field '<f>' not found"

    // --- Where rows come from.
    void setProvider(values::Provider* provider) { m_provider = provider; }
    values::Provider* provider() const { return m_provider; }
    // Makes this dataset the detail of the master that owns nestedField (a Nested field).
    void setDataSetField(Field* nestedField);
    Field* dataSetField() const { return m_dataSetField; }
    Dataset* master() const;
    Dataset& root();  // the top master of the chain (this when not a detail)
    values::Params& params() { return m_params; }
    const values::Params& params() const { return m_params; }
    // Marked as filtered, without a filter expression or handler, every row stays visible.
    bool filtered() const { return m_filtered; }
    void setFiltered(bool on) { m_filtered = on; }

    // --- Lifecycle. open() on a master asks the provider for its rows (passing params()) and
    // opens its details; on a detail it requires an open master. An exception while opening
    // leaves the dataset closed.
    void open();
    void close();
    bool active() const { return m_state != DatasetState::Inactive; }
    DatasetState state() const { return m_state; }
    // Opens on the given rows without a provider (tests, and the provider plumbing itself).
    void openWith(const values::Packet& packet);

    // --- Navigation. The moves and locate raise DatabaseError on a closed dataset; the queries
    // answer as for an empty one (eof and bof true, no rows, recNo -1) so that controls can ask
    // at any time. A calc-fields handler may not move or edit its own dataset (DatabaseError
    // "<name>: Cannot perform this operation while calculating fields"); it may move others.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;
    int recNo() const;         // 0-based; -1 when empty
    void setRecNo(int index);  // moves the cursor (clamped to the rows)
    // First row whose field equals value exactly (strings byte for byte, with case). On success the
    // row becomes current and the result is true; otherwise the cursor stays and it is false.
    bool locate(std::string_view fieldName, const values::Value& value);

    // Reads a row without moving the cursor: stored values as held, calculated ones from the last
    // (re)load or resync (a row not computed since, e.g. after a failing handler stopped a load,
    // is computed now and an exception of the handler propagates). The row being edited reads
    // from its edit buffer. A row out of range raises DatabaseError.
    const values::Value& valueAt(int row, int fieldIndex) const;
    std::string displayTextAt(int row, int fieldIndex) const;
    // Recomputes the calculated fields of every row (same order as a load) and tells listeners.
    void resync();

    // --- Editing. post() checks required fields ("Field '<f>' must have a value"). Moving,
    // locating or applying while editing posts the row if a field was set, else cancels it. An
    // exception from onNewRecord abandons the insertion. Editing an empty dataset inserts.
    void append();
    void insert();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    // Pending changes of the whole chain (counted from the root master).
    int changeCount() const;
    // Sends the pending changes of the whole chain, from the root master, through the root's
    // provider; sends nothing when there are none. Rows the provider rejected get one
    // onReconcileError call each, on the dataset that holds the row (a detail for a detail row),
    // with the proposal Skip when the provider skipped the row and Abort otherwise; Abort stops
    // the remaining calls. Rejected changes stay pending (with the changes of their details);
    // the others are merged, unless the provider stopped at its error limit (errorCount above
    // maxErrors >= 0), which applies nothing and so leaves every change pending. A handler that
    // answers Cancel or Refresh undoes the row's change locally; Merge takes it as applied;
    // Correct keeps it pending like Skip. Returns the provider's error count.
    int applyUpdates(int maxErrors);

    // --- Events (the program's handlers).
    std::function<void(Dataset&)> onCalcFields;
    std::function<void(Dataset&)> onNewRecord;
    std::function<void(Dataset&)> afterDelete;
    std::function<void(Dataset&)> afterPost;
    std::function<void(Dataset&)> afterScroll;
    std::function<void(Dataset&, const ReconcileError&, UpdateKind, ReconcileAction&)>
        onReconcileError;

    // --- Observers (controls). Listeners are called after the change, in registration order.
    using Listener = std::function<void(DatasetEvent)>;
    int addListener(Listener listener);
    void removeListener(int id);

    // Internal to Field: the active record's values (current row, or the row being calculated).
    const values::Value& activeValue(int fieldIndex) const;
    void setActiveValue(int fieldIndex, values::Value value);

private:
    struct Impl;
    std::string m_name;
    std::vector<std::unique_ptr<Field>> m_fields;
    values::Provider* m_provider = nullptr;
    Field* m_dataSetField = nullptr;
    values::Params m_params;
    bool m_filtered = false;
    DatasetState m_state = DatasetState::Inactive;
    std::unique_ptr<Impl> m_impl;
};

// Binds a dataset to controls and reports (the program's ds... components).
class DataSource final {
public:
    explicit DataSource(Dataset* dataset = nullptr) : m_dataset(dataset) {}
    Dataset* dataSet() const { return m_dataset; }
    void setDataSet(Dataset* dataset) { m_dataset = dataset; }

private:
    Dataset* m_dataset;
};

}  // namespace data
