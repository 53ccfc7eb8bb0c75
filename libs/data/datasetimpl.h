#pragma once
// Private state of a Dataset, shared by its implementation files.
//
// Rows live in a tree of stores: a master's store holds its rows, and each row holds one store per
// nested field with the detail rows of that row. A detail dataset works directly on the store of
// its master's current row, so its edits stay with that row when the master moves away and
// come back. Each row carries its own change state (the change log) and the cached calculated
// values of its last read.

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "data/dataset.h"

namespace data {

struct Store;

struct Rec {
    std::vector<values::Value>
        values;  // one per stored field; a nested slot is refreshed on demand
    std::vector<std::shared_ptr<Store>> details;  // one per stored field; set for nested slots
    std::vector<values::Value> original;          // values before the first change (Modified)
    values::RowState state = values::RowState::Unmodified;
    int deletedAt = -1;               // position the row had when it was deleted
    std::vector<values::Value> calc;  // one per calculated field
    bool calcValid = false;
};

struct Store {
    std::vector<std::unique_ptr<Rec>> rows;
    std::vector<std::unique_ptr<Rec>> deleted;  // deleted rows that the server still has
};

// One row of a delta that was sent, with where it lives, so that the answer can be merged.
struct DeltaNode {
    Dataset* dataset = nullptr;  // the dataset that holds the row
    Store* store = nullptr;
    Rec* rec = nullptr;
    bool deletedRow = false;
    bool rejected = false;
    std::vector<std::vector<DeltaNode>> nested;  // per stored field of the row
};

struct Dataset::Impl {
    explicit Impl(Dataset& owner) : ds(owner) {}

    Dataset& ds;
    // Layout: for each field its slot among the stored or the calculated fields.
    std::vector<int> slot;
    std::vector<int> storedFields;  // field index of each stored slot
    std::vector<int> calcFields;    // field index of each calculated slot
    std::vector<int> nestedSlots;   // stored slots of the nested fields
    bool dynamicFields = false;     // fields were made from a packet and go away on close
    // Field definitions of each nested stored slot as the last packet gave them.
    std::vector<std::vector<values::FieldDef>> nestedDefs;

    std::shared_ptr<Store> store;
    int cur = -1;
    bool bof = true;
    bool eof = true;
    std::unique_ptr<Rec> buf;  // the edit or insert buffer
    int insertPos = 0;
    bool modified = false;
    Rec* calcRec = nullptr;
    std::uint64_t generation = 0;  // bumped whenever the rows are replaced or the dataset closes

    // Listeners are shared so that one removed or added while others are being told stays valid.
    struct ListenerEntry {
        int id;
        Listener fn;
        bool alive = true;
    };
    std::vector<std::shared_ptr<ListenerEntry>> listeners;
    int nextListenerId = 1;

    // --- dataset.cpp
    void buildLayout();
    int rowCount() const { return store ? static_cast<int>(store->rows.size()) : 0; }
    Rec* activeRec() const;
    const values::Value& nestedValue(Rec& rec, int storedSlot) const;
    void notify(DatasetEvent event);
    void checkActive() const;
    void checkNotCalculating() const;
    [[noreturn]] void closedError() const;
    std::vector<values::FieldDef> storedDefs() const;
    const std::vector<values::FieldDef>& childDefs(int storedSlot) const;
    Dataset* detailOf(int storedSlot) const;
    void prepare(const std::vector<values::FieldDef>& defs, bool fromPacket);
    std::shared_ptr<Store> convert(const values::Packet& packet);
    std::unique_ptr<Rec> newRec() const;
    std::shared_ptr<Store> ensureDetailStore(Rec& rec, int storedSlot);
    void computeCalc(Rec& rec);
    void computeAll();
    void loadRows();
    void openAsDetail();
    void openDetails();
    void reloadFromMaster();
    void reloadDetails();
    void closeInternal(bool notifyListeners);
    void moveTo(int index);
    void afterMove(bool rowsChanged);
    void checkBrowseMode();
    void postDetails();
    values::Packet snapshot(const Store& st, int storedSlot) const;

    // --- datasetedit.cpp
    void beginInsert(bool append);

    // --- datasetupdates.cpp
    int changeCount(const Store& st) const;
    values::Packet buildDelta(Store& st, std::vector<DeltaNode>& nodes);
};

// Runs every step, remembers the first exception and rethrows it at the end, so that a failing
// handler cannot leave a later step (a detail following its master, listeners) undone.
class FirstError {
public:
    template <typename F>
    void run(F&& step) {
        try {
            step();
        } catch (...) {
            if (!m_error)
                m_error = std::current_exception();
        }
    }
    void rethrow() {
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }
    bool failed() const { return static_cast<bool>(m_error); }

private:
    std::exception_ptr m_error;
};

}  // namespace data
