#include "modeloarchivos.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>

namespace {

// QFileSystemModel's columns.
enum Columna { Nombre = 0, Tamano = 1, Tipo = 2, Fecha = 3 };

}  // namespace

QVariant TModeloDeArchivos::data(const QModelIndex& index, int role) const {
    const auto* archivos = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (archivos == nullptr || role != Qt::DisplayRole ||
        (index.column() != Tipo && index.column() != Fecha))
        return QIdentityProxyModel::data(index, role);
    const QFileInfo info = archivos->fileInfo(mapToSource(index));
    if (index.column() == Fecha)
        // The default locale is the interface's Spanish one; the system's may be "C".
        return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
    if (info.isRoot())
        return QStringLiteral("Unidad");
    if (info.isDir())
        return QStringLiteral("Carpeta");
    const QString extension = info.suffix();
    return extension.isEmpty() ? QStringLiteral("Archivo")
                               : QStringLiteral("Archivo %1").arg(extension.toUpper());
}

QVariant TModeloDeArchivos::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QIdentityProxyModel::headerData(section, orientation, role);
    switch (section) {
        case Nombre:
            return QStringLiteral("Nombre");
        case Tamano:
            return QStringLiteral("Tamaño");
        case Tipo:
            return QStringLiteral("Tipo");
        case Fecha:
            return QStringLiteral("Fecha de modificación");
        default:
            return QIdentityProxyModel::headerData(section, orientation, role);
    }
}
