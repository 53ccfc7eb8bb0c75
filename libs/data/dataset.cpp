#include "data/dataset.h"

#include "data/convert.h"
#include "data/datasetimpl.h"
#include "values/textutil.h"

namespace data {

namespace {
const values::Value kNull;
}

// --- Impl: layout and records ----------------------------------------------------------------

void Dataset::Impl::buildLayout() {
    slot.assign(ds.m_fields.size(), -1);
    storedFields.clear();
    calcFields.clear();
    nestedSlots.clear();
    for (std::size_t i = 0; i < ds.m_fields.size(); ++i) {
        const Field& f = *ds.m_fields[i];
        auto& list = f.calculated() ? calcFields : storedFields;
        slot[i] = static_cast<int>(list.size());
        if (!f.calculated() && f.dataType() == values::FieldType::Nested)
            nestedSlots.push_back(slot[i]);
        list.push_back(static_cast<int>(i));
    }
    nestedDefs.assign(storedFields.size(), {});
}

Rec* Dataset::Impl::activeRec() const {
    switch (ds.m_state) {
        case DatasetState::CalcFields:
            return calcRec;
        case DatasetState::Edit:
        case DatasetState::Insert:
            return buf.get();
        case DatasetState::Browse:
            return cur >= 0 && cur < rowCount() ? store->rows[static_cast<std::size_t>(cur)].get()
                                                : nullptr;
        case DatasetState::Inactive:
            break;
    }
    return nullptr;
}

void Dataset::Impl::checkActive() const {
    if (ds.m_state == DatasetState::Inactive)
        closedError();
}

void Dataset::Impl::closedError() const {
    throw values::DatabaseError(formats::ErrorCode::DatasetClosed, {},
                                ds.m_name + ": Cannot perform this operation on a closed dataset");
}

void Dataset::Impl::checkNotCalculating() const {
    // A calc-fields handler that moved or edited its own dataset would recurse into itself.
    if (ds.m_state == DatasetState::CalcFields) {
        throw values::DatabaseError(ds.m_name +
                                    ": Cannot perform this operation while calculating fields");
    }
}

Dataset* Dataset::Impl::detailOf(int storedSlot) const {
    return ds
        .m_fields[static_cast<std::size_t>(storedFields[static_cast<std::size_t>(storedSlot)])]
        ->nestedDataset();
}

const std::vector<values::FieldDef>& Dataset::Impl::childDefs(int storedSlot) const {
    const auto s = static_cast<std::size_t>(storedSlot);
    const values::FieldDef& def = ds.m_fields[static_cast<std::size_t>(storedFields[s])]->def();
    return def.children.empty() ? nestedDefs[s] : def.children;
}

std::vector<values::FieldDef> Dataset::Impl::storedDefs() const {
    std::vector<values::FieldDef> defs;
    defs.reserve(storedFields.size());
    for (std::size_t s = 0; s < storedFields.size(); ++s) {
        values::FieldDef def = ds.m_fields[static_cast<std::size_t>(storedFields[s])]->def();
        if (def.type == values::FieldType::Nested) {
            const Dataset* detail = detailOf(static_cast<int>(s));
            def.children = detail ? detail->m_impl->storedDefs() : childDefs(static_cast<int>(s));
        }
        defs.push_back(std::move(def));
    }
    return defs;
}

values::Packet Dataset::Impl::snapshot(const Store& st, int storedSlot) const {
    values::Packet p;
    const Dataset* detail = detailOf(storedSlot);
    p.fields = detail ? detail->m_impl->storedDefs() : childDefs(storedSlot);
    p.rows.reserve(st.rows.size());
    for (const auto& r : st.rows) {
        values::Row row;
        row.values = r->values;
        if (detail) {
            for (int s : detail->m_impl->nestedSlots) {
                row.values[static_cast<std::size_t>(s)] = detail->m_impl->nestedValue(*r, s);
            }
        }
        p.rows.push_back(std::move(row));
    }
    return p;
}

const values::Value& Dataset::Impl::nestedValue(Rec& rec, int storedSlot) const {
    const auto s = static_cast<std::size_t>(storedSlot);
    if (s < rec.details.size() && rec.details[s]) {
        rec.values[s] = std::make_shared<values::Packet>(snapshot(*rec.details[s], storedSlot));
    } else if (isNull(rec.values[s])) {
        auto empty = std::make_shared<values::Packet>();
        empty->fields = childDefs(storedSlot);
        rec.values[s] = std::move(empty);
    }
    return rec.values[s];
}

std::unique_ptr<Rec> Dataset::Impl::newRec() const {
    auto rec = std::make_unique<Rec>();
    rec->values.resize(storedFields.size());
    rec->details.resize(storedFields.size());
    for (int s : nestedSlots)
        rec->details[static_cast<std::size_t>(s)] = std::make_shared<Store>();
    rec->calc.resize(calcFields.size());
    return rec;
}

// --- Impl: loading -------------------------------------------------------------------------

void Dataset::Impl::prepare(const std::vector<values::FieldDef>& defs, bool fromPacket) {
    if (ds.m_fields.empty() && fromPacket) {
        for (const values::FieldDef& def : defs) {
            if (def.calculated)
                continue;
            ds.m_fields.push_back(
                std::make_unique<Field>(ds, def, static_cast<int>(ds.m_fields.size())));
        }
        dynamicFields = true;
    }
    buildLayout();
    for (int s : nestedSlots) {
        const Field& f =
            *ds.m_fields[static_cast<std::size_t>(storedFields[static_cast<std::size_t>(s)])];
        for (const values::FieldDef& def : defs) {
            if (values::sameText(def.name, f.fieldName()))
                nestedDefs[static_cast<std::size_t>(s)] = def.children;
        }
        if (Dataset* detail = f.nestedDataset())
            detail->m_impl->prepare(childDefs(s), true);
    }
}

namespace {

template <typename E>
[[noreturn]] void rethrowFor(const std::string& dataset, const E& e) {
    throw E(e.code(), e.args(), dataset + ": " + e.what());
}

}  // namespace

std::shared_ptr<Store> Dataset::Impl::convert(const values::Packet& packet) {
    auto st = std::make_shared<Store>();
    if (packet.rows.empty() && packet.fields.empty())
        return st;
    std::vector<std::size_t> column(storedFields.size());
    for (std::size_t s = 0; s < storedFields.size(); ++s) {
        const std::string& name =
            ds.m_fields[static_cast<std::size_t>(storedFields[s])]->fieldName();
        std::size_t c = 0;
        while (c < packet.fields.size() && !values::sameText(packet.fields[c].name, name))
            ++c;
        if (c == packet.fields.size())
            throw values::DatabaseError(formats::ErrorCode::FieldNotFound, {name},
                                        ds.m_name + ": Field '" + name + "' not found");
        column[s] = c;
    }
    st->rows.reserve(packet.rows.size());
    for (const values::Row& row : packet.rows) {
        if (row.values.size() < packet.fields.size()) {
            throw values::DatabaseError(ds.m_name + ": Invalid data packet");
        }
        auto rec = std::make_unique<Rec>();
        rec->values.resize(storedFields.size());
        rec->details.resize(storedFields.size());
        for (std::size_t s = 0; s < storedFields.size(); ++s) {
            const Field& f = *ds.m_fields[static_cast<std::size_t>(storedFields[s])];
            const values::Value& cell = row.values[column[s]];
            values::Value v;
            try {
                v = convertValue(f.def(), cell, true);
            } catch (const formats::ConvertError& e) {
                rethrowFor(ds.m_name, e);
            } catch (const values::DatabaseError& e) {
                rethrowFor(ds.m_name, e);
            }
            if (f.dataType() == values::FieldType::Nested && f.nestedDataset()) {
                const auto* detailPacket = std::get_if<std::shared_ptr<values::Packet>>(&v);
                rec->details[s] = detailPacket && *detailPacket
                                      ? f.nestedDataset()->m_impl->convert(**detailPacket)
                                      : std::make_shared<Store>();
            } else {
                rec->values[s] = std::move(v);
            }
        }
        rec->calc.resize(calcFields.size());
        st->rows.push_back(std::move(rec));
    }
    return st;
}

std::shared_ptr<Store> Dataset::Impl::ensureDetailStore(Rec& rec, int storedSlot) {
    const auto s = static_cast<std::size_t>(storedSlot);
    if (rec.details[s])
        return rec.details[s];
    // Rows loaded before the detail was attached still hold the packet they came with.
    const auto* p = std::get_if<std::shared_ptr<values::Packet>>(&rec.values[s]);
    Dataset* detail = detailOf(storedSlot);
    rec.details[s] = p && *p && detail ? detail->m_impl->convert(**p) : std::make_shared<Store>();
    rec.values[s] = std::monostate{};
    return rec.details[s];
}

// --- Impl: calculated fields ---------------------------------------------------------------

void Dataset::Impl::computeCalc(Rec& rec) {
    rec.calc.assign(calcFields.size(), values::Value{});
    rec.calcValid = true;
    if (calcFields.empty() || !ds.onCalcFields)
        return;
    Rec* savedRec = calcRec;
    const DatasetState savedState = ds.m_state;
    const std::uint64_t gen = generation;
    calcRec = &rec;
    ds.m_state = DatasetState::CalcFields;
    auto restore = [&] {
        calcRec = savedRec;
        // The handler may have closed this dataset (through its master); then it stays closed.
        if (ds.m_state == DatasetState::CalcFields)
            ds.m_state = savedState;
    };
    try {
        ds.onCalcFields(ds);
    } catch (...) {
        restore();
        if (generation == gen)
            rec.calc.assign(calcFields.size(), values::Value{});
        throw;
    }
    restore();
}

void Dataset::Impl::computeAll() {
    if (!store)
        return;
    const std::shared_ptr<Store> keep = store;
    for (auto& r : keep->rows)
        r->calcValid = false;
    if (calcFields.empty() || !ds.onCalcFields)
        return;
    const std::uint64_t gen = generation;
    for (std::size_t i = 0; i < keep->rows.size(); ++i) {
        // A handler that moved this dataset's master has reloaded it already.
        if (generation != gen)
            return;
        computeCalc(*keep->rows[i]);
    }
    if (generation == gen && cur >= 0 && cur < rowCount()) {
        computeCalc(*keep->rows[static_cast<std::size_t>(cur)]);
    }
}

// --- Impl: details -------------------------------------------------------------------------

void Dataset::Impl::loadRows() {
    Dataset* master = ds.master();
    Impl& mi = *master->m_impl;
    const int s = mi.slot[static_cast<std::size_t>(ds.m_dataSetField->index())];
    ++generation;
    // Normally posted before the master moved; an edit the master dropped under it (a cancelled
    // master insertion) goes with the rows it belonged to.
    if (ds.m_state == DatasetState::Edit || ds.m_state == DatasetState::Insert) {
        ds.m_state = DatasetState::Browse;
        modified = false;
    }
    buf.reset();
    store.reset();
    cur = -1;
    bof = eof = true;
    // An edited master row shares its detail rows with its edit buffer.
    const bool masterEditing = master->m_state == DatasetState::Edit && mi.buf;
    Rec* mr =
        masterEditing ? mi.store->rows[static_cast<std::size_t>(mi.cur)].get() : mi.activeRec();
    if (mr) {
        store = mi.ensureDetailStore(*mr, s);
        if (masterEditing)
            mi.buf->details[static_cast<std::size_t>(s)] = store;
    }
    cur = rowCount() > 0 ? 0 : -1;
    eof = rowCount() == 0;
    computeAll();
}

void Dataset::Impl::openDetails() {
    for (int s : nestedSlots) {
        Dataset* detail = detailOf(s);
        if (detail && !detail->active())
            detail->m_impl->openAsDetail();
    }
}

void Dataset::Impl::openAsDetail() {
    Dataset* master = ds.master();
    if (!master->active())
        master->m_impl->closedError();
    const int s = master->m_impl->slot[static_cast<std::size_t>(ds.m_dataSetField->index())];
    try {
        prepare(master->m_impl->childDefs(s), true);
        ds.m_state = DatasetState::Browse;
        calcRec = nullptr;
        modified = false;
        loadRows();
    } catch (...) {
        closeInternal(false);
        throw;
    }
    notify(DatasetEvent::Opened);
    try {
        openDetails();
    } catch (...) {
        closeInternal(true);
        throw;
    }
    if (ds.afterScroll)
        ds.afterScroll(ds);
}

void Dataset::Impl::reloadFromMaster() {
    FirstError err;
    err.run([&] { loadRows(); });
    err.run([&] { reloadDetails(); });
    notify(DatasetEvent::RowsReplaced);
    err.rethrow();
    if (ds.afterScroll)
        ds.afterScroll(ds);
}

void Dataset::Impl::reloadDetails() {
    FirstError err;
    for (int s : nestedSlots) {
        Dataset* detail = detailOf(s);
        if (detail && detail->active())
            err.run([&] { detail->m_impl->reloadFromMaster(); });
    }
    err.rethrow();
}

void Dataset::Impl::closeInternal(bool notifyListeners) {
    for (int s : nestedSlots) {
        if (Dataset* detail = detailOf(s))
            detail->m_impl->closeInternal(notifyListeners);
    }
    const bool wasActive = ds.m_state != DatasetState::Inactive;
    ds.m_state = DatasetState::Inactive;
    store.reset();
    buf.reset();
    cur = -1;
    bof = eof = true;
    calcRec = nullptr;
    modified = false;
    ++generation;
    if (dynamicFields) {
        // Details attached to fields made from a packet lose their master with those fields.
        for (const auto& f : ds.m_fields) {
            if (Dataset* detail = f->nestedDataset())
                detail->m_dataSetField = nullptr;
        }
        ds.m_fields.clear();
        dynamicFields = false;
        buildLayout();
    }
    if (wasActive && notifyListeners)
        notify(DatasetEvent::Closed);
}

// --- Impl: moving --------------------------------------------------------------------------

void Dataset::Impl::moveTo(int index) {
    cur = index;
    afterMove(false);
}

void Dataset::Impl::afterMove(bool rowsChanged) {
    FirstError err;
    if (cur >= 0 && cur < rowCount()) {
        const std::shared_ptr<Store> keep = store;
        const auto row = static_cast<std::size_t>(cur);
        err.run([&] { computeCalc(*keep->rows[row]); });
    }
    err.run([&] { reloadDetails(); });
    notify(rowsChanged ? DatasetEvent::RowsReplaced : DatasetEvent::Scrolled);
    err.rethrow();
    if (ds.afterScroll)
        ds.afterScroll(ds);
}

void Dataset::Impl::notify(DatasetEvent event) {
    if (listeners.empty())
        return;
    const auto snapshotOfListeners = listeners;
    for (const auto& entry : snapshotOfListeners) {
        if (entry->alive)
            entry->fn(event);
    }
}

// --- Dataset: structure --------------------------------------------------------------------

Dataset::Dataset(std::string name)
    : m_name(std::move(name)), m_impl(std::make_unique<Impl>(*this)) {}

Dataset::~Dataset() {
    // Controls bound to this dataset forget it here, whatever order their owners are torn down
    // in; the dataset is still whole while they hear of it.
    m_impl->notify(DatasetEvent::Destroyed);
    if (m_dataSetField && m_dataSetField->nestedDataset() == this) {
        m_dataSetField->setNestedDataset(nullptr);
    }
    for (const auto& f : m_fields) {
        if (Dataset* detail = f->nestedDataset()) {
            detail->m_impl->closeInternal(false);
            detail->m_dataSetField = nullptr;
        }
    }
}

Field& Dataset::addField(values::FieldDef def) {
    if (active())
        throw values::DatabaseError(m_name + ": Cannot perform this operation on an open dataset");
    if (findField(def.name))
        throw values::DatabaseError(m_name + ": Duplicate field name '" + def.name + "'");
    m_fields.push_back(
        std::make_unique<Field>(*this, std::move(def), static_cast<int>(m_fields.size())));
    m_impl->buildLayout();
    return *m_fields.back();
}

Field* Dataset::findField(std::string_view name) const {
    for (const auto& f : m_fields) {
        if (values::sameText(f->fieldName(), name))
            return f.get();
    }
    return nullptr;
}

Field& Dataset::fieldByName(std::string_view name) const {
    if (Field* f = findField(name))
        return *f;
    throw values::DatabaseError(formats::ErrorCode::FieldNotFound, {std::string(name)},
                                m_name + ": Field '" + std::string(name) + "' not found");
}

void Dataset::setDataSetField(Field* nestedField) {
    if (active())
        throw values::DatabaseError(m_name + ": Cannot perform this operation on an open dataset");
    if (nestedField) {
        if (nestedField->dataType() != values::FieldType::Nested) {
            throw values::DatabaseError(m_name + ": Field '" + nestedField->fieldName() +
                                        "' is not a nested dataset field");
        }
        for (Dataset* d = &nestedField->dataset(); d; d = d->master()) {
            if (d == this)
                throw values::DatabaseError(m_name + ": Circular datalinks are not allowed");
        }
    }
    if (m_dataSetField && m_dataSetField->nestedDataset() == this) {
        m_dataSetField->setNestedDataset(nullptr);
    }
    m_dataSetField = nestedField;
    if (nestedField) {
        if (Dataset* previous = nestedField->nestedDataset(); previous && previous != this) {
            previous->m_impl->closeInternal(true);
            previous->m_dataSetField = nullptr;
        }
        nestedField->setNestedDataset(this);
    }
}

Dataset* Dataset::master() const {
    return m_dataSetField ? &m_dataSetField->dataset() : nullptr;
}

Dataset& Dataset::root() {
    Dataset* d = this;
    while (Dataset* m = d->master())
        d = m;
    return *d;
}

// --- Dataset: lifecycle --------------------------------------------------------------------

void Dataset::open() {
    if (active())
        return;
    if (master()) {
        m_impl->openAsDetail();
        return;
    }
    if (!m_provider)
        throw values::DatabaseError(m_name + ": Missing data provider or data packet");
    openWith(m_provider->getRecords(m_params));
}

void Dataset::openWith(const values::Packet& packet) {
    if (master())
        throw values::DatabaseError(m_name + ": Cannot perform this operation on a nested dataset");
    if (active())
        close();
    Impl& d = *m_impl;
    try {
        d.prepare(packet.fields, true);
        d.store = d.convert(packet);
        d.cur = d.rowCount() > 0 ? 0 : -1;
        d.bof = true;
        d.eof = d.rowCount() == 0;
        d.calcRec = nullptr;
        d.modified = false;
        ++d.generation;
        m_state = DatasetState::Browse;
        d.computeAll();
    } catch (...) {
        d.closeInternal(false);
        throw;
    }
    d.notify(DatasetEvent::Opened);
    try {
        d.openDetails();
    } catch (...) {
        d.closeInternal(true);
        throw;
    }
    if (afterScroll)
        afterScroll(*this);
}

void Dataset::close() {
    if (!active())
        return;
    m_impl->checkNotCalculating();
    m_impl->closeInternal(true);
}

// --- Dataset: navigation -------------------------------------------------------------------

void Dataset::first() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();
    d.bof = true;
    d.eof = d.rowCount() == 0;
    d.moveTo(d.rowCount() > 0 ? 0 : -1);
}

void Dataset::last() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();
    d.eof = true;
    d.bof = d.rowCount() == 0;
    d.moveTo(d.rowCount() - 1);
}

void Dataset::next() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();
    if (d.cur + 1 < d.rowCount()) {
        d.bof = d.eof = false;
        d.moveTo(d.cur + 1);
    } else {
        d.eof = true;
    }
}

void Dataset::prior() {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();
    if (d.cur > 0) {
        d.bof = d.eof = false;
        d.moveTo(d.cur - 1);
    } else {
        d.bof = true;
    }
}

bool Dataset::eof() const {
    return !active() || m_impl->eof;
}
bool Dataset::bof() const {
    return !active() || m_impl->bof;
}
bool Dataset::isEmpty() const {
    return !active() || m_impl->rowCount() == 0;
}
int Dataset::recordCount() const {
    return active() ? m_impl->rowCount() : 0;
}
int Dataset::recNo() const {
    return active() ? m_impl->cur : -1;
}

void Dataset::setRecNo(int index) {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    d.checkBrowseMode();
    const int n = d.rowCount();
    if (n == 0)
        return;
    const int target = index < 0 ? 0 : (index >= n ? n - 1 : index);
    if (target == d.cur)
        return;
    d.bof = d.eof = false;
    d.moveTo(target);
}

bool Dataset::locate(std::string_view fieldName, const values::Value& value) {
    Impl& d = *m_impl;
    d.checkActive();
    d.checkNotCalculating();
    const Field& f = fieldByName(fieldName);
    d.checkBrowseMode();
    values::Value wanted;
    if (f.dataType() == values::FieldType::String && std::holds_alternative<std::string>(value)) {
        wanted = value;  // compared whole: a longer text must not match a cut one
    } else {
        try {
            wanted = convertValue(f.def(), value, false);
        } catch (const formats::Exception&) {
            return false;  // no row of this type can hold it
        }
    }
    for (int i = 0; i < d.rowCount(); ++i) {
        if (valueAt(i, f.index()) == wanted) {
            d.bof = d.eof = false;
            d.moveTo(i);
            return true;
        }
    }
    return false;
}

const values::Value& Dataset::valueAt(int row, int fieldIndex) const {
    const Impl& d = *m_impl;
    d.checkActive();
    if (row < 0 || row >= d.rowCount())
        throw values::DatabaseError(m_name + ": Record index out of range");
    const Field& f = field(fieldIndex);
    const int s = d.slot[static_cast<std::size_t>(fieldIndex)];
    const bool editingRow = m_state == DatasetState::Edit && row == d.cur && d.buf;
    Rec& rec = editingRow ? *d.buf : *d.store->rows[static_cast<std::size_t>(row)];
    if (f.calculated()) {
        if (!rec.calcValid) {
            // Never read since the last load; a handler that fails leaves the values null.
            m_impl->computeCalc(rec);
        }
        return rec.calc[static_cast<std::size_t>(s)];
    }
    if (f.dataType() == values::FieldType::Nested)
        return d.nestedValue(rec, s);
    return rec.values[static_cast<std::size_t>(s)];
}

std::string Dataset::displayTextAt(int row, int fieldIndex) const {
    return displayTextOf(field(fieldIndex), valueAt(row, fieldIndex));
}

void Dataset::resync() {
    m_impl->checkActive();
    m_impl->checkNotCalculating();
    m_impl->computeAll();
    m_impl->notify(DatasetEvent::RowsReplaced);
}

// --- Dataset: active record and listeners --------------------------------------------------

const values::Value& Dataset::activeValue(int fieldIndex) const {
    const Impl& d = *m_impl;
    d.checkActive();
    Rec* rec = d.activeRec();
    if (!rec)
        return kNull;
    const Field& f = field(fieldIndex);
    const auto s = static_cast<std::size_t>(d.slot[static_cast<std::size_t>(fieldIndex)]);
    if (f.calculated())
        return s < rec->calc.size() ? rec->calc[s] : kNull;
    if (f.dataType() == values::FieldType::Nested)
        return d.nestedValue(*rec, static_cast<int>(s));
    return rec->values[s];
}

int Dataset::addListener(Listener listener) {
    const int id = m_impl->nextListenerId++;
    m_impl->listeners.push_back(
        std::make_shared<Impl::ListenerEntry>(Impl::ListenerEntry{id, std::move(listener)}));
    return id;
}

void Dataset::removeListener(int id) {
    auto& list = m_impl->listeners;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->alive = false;
            list.erase(it);
            return;
        }
    }
}

}  // namespace data
