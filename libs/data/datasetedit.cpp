// Editing a dataset: the edit and insert buffers, posting into the change log, deleting.

#include "data/convert.h"
#include "data/dataset.h"
#include "data/datasetimpl.h"

namespace data {

namespace {

[[noreturn]] void cannotModify(const Field& f) {
    throw values::DatabaseError("Field '" + f.fieldName() + "' cannot be modified");
}

}  // namespace

void Dataset::setActiveValue(int fieldIndex, values::Value value) {
    Impl& d = *m_impl;
    d.checkActive();
    const Field& f = field(fieldIndex);
    const auto s = static_cast<std::size_t>(d.slot[static_cast<std::size_t>(fieldIndex)]);
    if (f.calculated()) {
        // Calculated values belong to the handler's run; anything else would be lost on the
        // next read anyway.
        if (m_state != DatasetState::CalcFields || !d.calcRec)
            cannotModify(f);
        d.calcRec->calc[s] = std::move(value);
        return;
    }
    if (m_state == DatasetState::CalcFields)
        cannotModify(f);
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert) {
        throw values::DatabaseError(m_name + ": Dataset not in edit or insert mode");
    }
    if (f.dataType() == values::FieldType::Nested)
        cannotModify(f);
    d.buf->values[s] = std::move(value);
    d.modified = true;
    FirstError err;
    if (!d.calcFields.empty())
        err.run([&] { d.computeCalc(*d.buf); });
    d.notify(DatasetEvent::RecordChanged);
    err.rethrow();
}

void Dataset::Impl::postDetails() {
    for (int s : nestedSlots) {
        Dataset* detail = detailOf(s);
        if (detail && detail->active())
            detail->m_impl->checkBrowseMode();
    }
}

void Dataset::Impl::checkBrowseMode() {
    // Details first: their rows live in this dataset's current row, which is about to change.
    postDetails();
    if (ds.m_state == DatasetState::Edit || ds.m_state == DatasetState::Insert) {
        if (modified) {
            ds.post();
        } else {
            ds.cancel();
        }
    }
}

void Dataset::Impl::beginInsert(bool append) {
    checkActive();
    checkNotCalculating();
    checkBrowseMode();
    if (!store)
        throw values::DatabaseError(ds.m_name +
                                    ": Cannot insert a detail row without a master row");
    buf = newRec();
    insertPos = append ? rowCount() : (cur < 0 ? 0 : cur);
    ds.m_state = DatasetState::Insert;
    modified = false;
    try {
        reloadDetails();  // the details show the new row's, still empty
        if (ds.onNewRecord)
            ds.onNewRecord(ds);
    } catch (...) {
        // A new-row handler that fails abandons the insertion.
        buf.reset();
        ds.m_state = DatasetState::Browse;
        modified = false;
        FirstError restore;
        restore.run([&] { reloadDetails(); });
        notify(DatasetEvent::StateChanged);
        throw;
    }
    modified = false;
    FirstError err;
    if (!calcFields.empty())
        err.run([&] { computeCalc(*buf); });
    notify(DatasetEvent::StateChanged);
    err.rethrow();
    if (ds.afterScroll)
        ds.afterScroll(ds);
}

void Dataset::append() {
    m_impl->beginInsert(true);
}

void Dataset::insert() {
    m_impl->beginInsert(false);
}

void Dataset::edit() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        return;
    if (d.rowCount() == 0) {
        d.beginInsert(false);
        return;
    }
    d.buf = std::make_unique<Rec>(*d.store->rows[static_cast<std::size_t>(d.cur)]);
    m_state = DatasetState::Edit;
    d.modified = false;
    d.notify(DatasetEvent::StateChanged);
}

void Dataset::post() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        return;
    for (std::size_t s = 0; s < d.storedFields.size(); ++s) {
        const Field& f = field(d.storedFields[s]);
        if (f.required() && f.dataType() != values::FieldType::Nested && isNull(d.buf->values[s])) {
            throw values::DatabaseError(formats::ErrorCode::FieldRequired, {f.fieldName()},
                                        "Field '" + f.fieldName() + "' must have a value");
        }
    }
    const bool inserted = m_state == DatasetState::Insert;
    if (inserted) {
        std::unique_ptr<Rec> rec = std::move(d.buf);
        rec->state = values::RowState::Inserted;
        const int pos = d.insertPos > d.rowCount() ? d.rowCount() : d.insertPos;
        d.store->rows.insert(d.store->rows.begin() + pos, std::move(rec));
        d.cur = pos;
    } else {
        Rec& r = *d.store->rows[static_cast<std::size_t>(d.cur)];
        if (r.state == values::RowState::Unmodified) {
            r.original = r.values;
            r.state = values::RowState::Modified;
        }
        for (std::size_t s = 0; s < d.storedFields.size(); ++s) {
            if (field(d.storedFields[s]).dataType() != values::FieldType::Nested) {
                r.values[s] = std::move(d.buf->values[s]);
            }
        }
        d.buf.reset();
    }
    m_state = DatasetState::Browse;
    d.modified = false;
    d.bof = d.eof = false;
    FirstError err;
    const std::shared_ptr<Store> keep = d.store;
    const auto row = static_cast<std::size_t>(d.cur);
    err.run([&] { d.computeCalc(*keep->rows[row]); });
    d.notify(DatasetEvent::StateChanged);
    d.notify(inserted ? DatasetEvent::RowsReplaced : DatasetEvent::RecordChanged);
    err.rethrow();
    if (afterPost)
        afterPost(*this);
}

void Dataset::cancel() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    if (m_state == DatasetState::Edit) {
        d.buf.reset();
        m_state = DatasetState::Browse;
        d.modified = false;
        d.notify(DatasetEvent::StateChanged);
        d.notify(DatasetEvent::RecordChanged);
    } else if (m_state == DatasetState::Insert) {
        d.buf.reset();
        m_state = DatasetState::Browse;
        d.modified = false;
        FirstError err;
        if (d.cur >= 0 && d.cur < d.rowCount()) {
            const std::shared_ptr<Store> keep = d.store;
            const auto row = static_cast<std::size_t>(d.cur);
            err.run([&] { d.computeCalc(*keep->rows[row]); });
        }
        err.run([&] { d.reloadDetails(); });
        d.notify(DatasetEvent::StateChanged);
        d.notify(DatasetEvent::RowsReplaced);
        err.rethrow();
    }
}

void Dataset::deleteRecord() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    if (m_state == DatasetState::Insert) {
        cancel();
        return;
    }
    d.postDetails();
    const bool wasEditing = m_state == DatasetState::Edit;
    if (wasEditing) {
        d.buf.reset();
        m_state = DatasetState::Browse;
        d.modified = false;
    }
    if (d.rowCount() == 0) {
        throw values::DatabaseError(m_name + ": Cannot perform this operation on an empty dataset");
    }
    auto& rows = d.store->rows;
    std::unique_ptr<Rec> rec = std::move(rows[static_cast<std::size_t>(d.cur)]);
    rows.erase(rows.begin() + d.cur);
    if (rec->state != values::RowState::Inserted) {
        // The server knows the row by its values as they were.
        if (rec->state == values::RowState::Modified) {
            for (std::size_t s = 0; s < d.storedFields.size(); ++s) {
                if (field(d.storedFields[s]).dataType() != values::FieldType::Nested) {
                    rec->values[s] = rec->original[s];
                }
            }
        }
        rec->state = values::RowState::Deleted;
        rec->deletedAt = d.cur;
        d.store->deleted.push_back(std::move(rec));
    }
    if (d.cur >= d.rowCount())
        d.cur = d.rowCount() - 1;
    d.bof = d.eof = d.rowCount() == 0;
    FirstError err;
    if (d.cur >= 0) {
        const std::shared_ptr<Store> keep = d.store;
        const auto row = static_cast<std::size_t>(d.cur);
        err.run([&] { d.computeCalc(*keep->rows[row]); });
    }
    err.run([&] { d.reloadDetails(); });
    if (wasEditing)
        d.notify(DatasetEvent::StateChanged);
    d.notify(DatasetEvent::RowsReplaced);
    err.rethrow();
    if (afterDelete)
        afterDelete(*this);
    if (afterScroll)
        afterScroll(*this);
}

}  // namespace data
