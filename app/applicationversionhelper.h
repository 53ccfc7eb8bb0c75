#pragma once
// The version resource of the running executable, read once and kept by the application object.

#include <QObject>
#include <QString>

#include <memory>

#include "versioninfo.h"

class QCoreApplication;

// Owned by the application object; holds the reader of the running executable.
class TApplicationVersionContainer : public QObject {
    Q_OBJECT

public:
    // AOwner must be the application object.
    explicit TApplicationVersionContainer(QObject* AOwner);
    ~TApplicationVersionContainer() override;

    TVersionInfo* Version() const { return FVersion.get(); }
    QString System() const { return FSystem; }
    void SetSystem(const QString& Value) { FSystem = Value; }

private:
    std::unique_ptr<TVersionInfo> FVersion;
    QString FSystem;
};

// The reader of the running executable: the first container among the application object's
// children supplies it; without one, a container is created with the application as owner.
// The reader stays owned by its container. Raises std::logic_error without an application object.
TVersionInfo* ApplicationVersionInfo(QCoreApplication* Application);
TVersionInfo* ApplicationVersionInfo();  // on qApp
