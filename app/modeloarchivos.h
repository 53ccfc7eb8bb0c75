#pragma once
// The file list of Qt's own file dialog in the program's Spanish: the type and date columns of
// QFileSystemModel come from the system's locale and from texts that Qt's Spanish translation
// lacks ("Folder", "Jan"), so a dialog shows them as the window shows its dates.

#include <QIdentityProxyModel>

class TModeloDeArchivos final : public QIdentityProxyModel {
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
};
