// The change log on its way to the provider: counting, the delta packet, and merging the answer.

#include <algorithm>

#include "data/dataset.h"
#include "data/datasetimpl.h"

namespace data {

int Dataset::Impl::changeCount(const Store& st) const {
    int count = static_cast<int>(st.deleted.size());
    for (const auto& r : st.rows) {
        if (r->state != values::RowState::Unmodified)
            ++count;
        for (int s : nestedSlots) {
            const auto& detailStore = r->details[static_cast<std::size_t>(s)];
            const Dataset* detail = detailOf(s);
            if (detailStore && detail)
                count += detail->m_impl->changeCount(*detailStore);
        }
    }
    return count;
}

int Dataset::changeCount() const {
    const Dataset* r = this;
    while (const Dataset* m = r->master())
        r = m;
    return r->m_impl->store ? r->m_impl->changeCount(*r->m_impl->store) : 0;
}

values::Packet Dataset::Impl::buildDelta(Store& st, std::vector<DeltaNode>& nodes) {
    values::Packet delta;
    delta.fields = storedDefs();
    auto emptyDetail = [&](int s) {
        auto p = std::make_shared<values::Packet>();
        p->fields = delta.fields[static_cast<std::size_t>(s)].children;
        return p;
    };
    auto emit = [&](Rec& rec, bool deletedRow) {
        DeltaNode node{&ds, &st, &rec, deletedRow, false, {}};
        node.nested.resize(storedFields.size());
        values::Row row;
        row.values = rec.values;
        bool detailChanges = false;
        for (int s : nestedSlots) {
            const auto k = static_cast<std::size_t>(s);
            Dataset* detail = detailOf(s);
            if (!deletedRow && detail && rec.details[k]) {
                auto sub = std::make_shared<values::Packet>(
                    detail->m_impl->buildDelta(*rec.details[k], node.nested[k]));
                detailChanges = detailChanges || !sub->rows.empty();
                row.values[k] = std::move(sub);
            } else {
                row.values[k] = emptyDetail(s);
            }
        }
        row.state = deletedRow ? values::RowState::Deleted : rec.state;
        if (row.state == values::RowState::Unmodified && !detailChanges)
            return;
        if (row.state == values::RowState::Modified) {
            row.original = rec.original;
            for (int s : nestedSlots)
                row.original[static_cast<std::size_t>(s)] = emptyDetail(s);
        }
        delta.rows.push_back(std::move(row));
        nodes.push_back(std::move(node));
    };
    for (auto& r : st.rows)
        emit(*r, false);
    for (auto& r : st.deleted)
        emit(*r, true);
    return delta;
}

namespace {

DeltaNode* findNode(std::vector<DeltaNode>& roots, const std::vector<int>& path) {
    if (path.empty() || path.size() % 2 == 0)
        return nullptr;
    std::vector<DeltaNode>* level = &roots;
    DeltaNode* node = nullptr;
    for (std::size_t i = 0; i < path.size(); i += 2) {
        const int index = path[i];
        if (index < 0 || static_cast<std::size_t>(index) >= level->size())
            return nullptr;
        node = &(*level)[static_cast<std::size_t>(index)];
        if (i + 1 < path.size()) {
            const int f = path[i + 1];
            if (f < 0 || static_cast<std::size_t>(f) >= node->nested.size())
                return nullptr;
            level = &node->nested[static_cast<std::size_t>(f)];
        }
    }
    return node;
}

// Rows taken out of a store while the answer is merged; they stay alive until the end because
// later rejected rows may still point into them.
using Graveyard = std::vector<std::unique_ptr<Rec>>;

void bury(std::vector<std::unique_ptr<Rec>>& list, const Rec* rec, Graveyard& graveyard) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == rec) {
            graveyard.push_back(std::move(*it));
            list.erase(it);
            return;
        }
    }
}

// The change of one row is now what the server holds.
void acceptChange(DeltaNode& node, Graveyard& graveyard) {
    if (node.deletedRow) {
        bury(node.store->deleted, node.rec, graveyard);
        return;
    }
    node.rec->state = values::RowState::Unmodified;
    node.rec->original.clear();
}

// Changes of a rejected row stay pending with everything below it: a detail change the server
// may not have reached is sent again rather than lost.
void mergeAccepted(std::vector<DeltaNode>& nodes, Graveyard& graveyard) {
    for (DeltaNode& node : nodes) {
        if (node.rejected)
            continue;
        for (auto& level : node.nested)
            mergeAccepted(level, graveyard);
        acceptChange(node, graveyard);
    }
}

// Undoes the change of one row, as if it had never been made.
void revertChange(DeltaNode& node, const std::vector<int>& nestedSlots, Graveyard& graveyard) {
    Store& st = *node.store;
    if (node.deletedRow) {
        auto it = std::find_if(st.deleted.begin(), st.deleted.end(),
                               [&](const std::unique_ptr<Rec>& r) { return r.get() == node.rec; });
        if (it == st.deleted.end())
            return;
        std::unique_ptr<Rec> rec = std::move(*it);
        st.deleted.erase(it);
        rec->state = values::RowState::Unmodified;
        const auto pos =
            std::min(static_cast<std::size_t>(std::max(rec->deletedAt, 0)), st.rows.size());
        st.rows.insert(st.rows.begin() + static_cast<std::ptrdiff_t>(pos), std::move(rec));
    } else if (node.rec->state == values::RowState::Inserted) {
        bury(st.rows, node.rec, graveyard);
    } else if (node.rec->state == values::RowState::Modified) {
        for (std::size_t s = 0; s < node.rec->values.size(); ++s) {
            if (std::find(nestedSlots.begin(), nestedSlots.end(), static_cast<int>(s)) ==
                nestedSlots.end()) {
                node.rec->values[s] = node.rec->original[s];
            }
        }
        node.rec->state = values::RowState::Unmodified;
        node.rec->original.clear();
    }
}

UpdateKind updateKindOf(values::RowState state) {
    switch (state) {
        case values::RowState::Inserted:
            return UpdateKind::Insert;
        case values::RowState::Deleted:
            return UpdateKind::Delete;
        default:
            return UpdateKind::Modify;
    }
}

}  // namespace

int Dataset::applyUpdates(int maxErrors) {
    Dataset& r = root();
    if (&r != this)
        return r.applyUpdates(maxErrors);
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();  // the pending edits of the whole chain go too
    std::vector<DeltaNode> nodes;
    const values::Packet delta = d.buildDelta(*d.store, nodes);
    if (delta.rows.empty())
        return 0;
    if (!m_provider)
        throw values::DatabaseError(m_name + ": Missing data provider or data packet");
    const values::ApplyResult result = m_provider->applyUpdates(delta, maxErrors);

    std::vector<DeltaNode*> rejected;
    rejected.reserve(result.rejected.size());
    for (const values::RejectedRow& row : result.rejected) {
        DeltaNode* node = findNode(nodes, row.path);
        if (node)
            node->rejected = true;
        rejected.push_back(node);
    }
    // Past the error limit the provider applied nothing, so nothing may be merged.
    const bool stopped = maxErrors >= 0 && result.errorCount > maxErrors;
    Graveyard graveyard;
    if (!stopped)
        mergeAccepted(nodes, graveyard);

    bool reverted = false;
    for (std::size_t i = 0; i < result.rejected.size(); ++i) {
        const values::RejectedRow& row = result.rejected[i];
        DeltaNode* node = rejected[i];
        Dataset& holder = node ? *node->dataset : *this;
        ReconcileAction action = row.skipped ? ReconcileAction::Skip : ReconcileAction::Abort;
        if (holder.onReconcileError) {
            holder.onReconcileError(holder, ReconcileError(row.message), updateKindOf(row.kind),
                                    action);
        }
        if (node && (action == ReconcileAction::Cancel || action == ReconcileAction::Refresh)) {
            revertChange(*node, node->dataset->m_impl->nestedSlots, graveyard);
            reverted = true;
        } else if (node && action == ReconcileAction::Merge) {
            acceptChange(*node, graveyard);
        }
        if (action == ReconcileAction::Abort)
            break;
    }
    if (reverted) {
        // Reverted insertions and deletions change the visible rows of the chain.
        if (d.cur >= d.rowCount())
            d.cur = d.rowCount() - 1;
        if (d.cur < 0 && d.rowCount() > 0)
            d.cur = 0;
        d.bof = d.eof = d.rowCount() == 0;
        d.afterMove(true);
    }
    return result.errorCount;
}

}  // namespace data
