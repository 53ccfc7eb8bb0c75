#include "report/dbdataset.h"

#include "data/dataset.h"

namespace report {

namespace {

QString fieldPart(const QString& entry) {
    return entry.section(u'=', 0, 0).trimmed();
}

QString aliasPart(const QString& entry) {
    return entry.contains(u'=') ? entry.section(u'=', 1).trimmed() : fieldPart(entry);
}

}  // namespace

DBDataset::DBDataset(QString userName, data::DataSource* source)
    : m_userName(std::move(userName)), m_source(source) {}

data::Dataset& DBDataset::dataset() const {
    if (m_source == nullptr || m_source->dataSet() == nullptr) {
        throw ReportError("el conjunto de datos no está enlazado a un origen de datos");
    }
    return *m_source->dataSet();
}

QStringList DBDataset::fieldNames() const {
    QStringList names;
    if (!m_aliases.isEmpty()) {
        for (const QString& entry : m_aliases) {
            names.append(aliasPart(entry));
        }
        return names;
    }
    for (const auto& f : dataset().fields()) {
        names.append(QString::fromStdString(f->fieldName()));
    }
    return names;
}

data::Field* DBDataset::findField(const QString& name) const {
    QString real = name;
    if (!m_aliases.isEmpty()) {
        real.clear();
        for (const QString& entry : m_aliases) {
            if (aliasPart(entry).compare(name, Qt::CaseInsensitive) == 0) {
                real = fieldPart(entry);
                break;
            }
        }
        if (real.isEmpty()) {
            return nullptr;
        }
    }
    return dataset().findField(real.toStdString());
}

QString DBDataset::displayText(const QString& name) const {
    data::Field* field = findField(name);
    if (field == nullptr) {
        throw ReportError(
            QStringLiteral("%1 no tiene el campo «%2»").arg(m_userName, name).toStdString());
    }
    return displayText(*field);
}

QString DBDataset::displayText(const data::Field& field) {
    const data::Dataset& ds = field.dataset();
    if (!ds.active() || ds.isEmpty()) {
        return {};
    }
    return QString::fromStdString(field.displayText());
}

}  // namespace report
