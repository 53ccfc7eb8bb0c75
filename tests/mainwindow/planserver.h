#pragma once
// The real planning server, started on a loopback address of its own for the test run.

#include <QProcess>
#include <QString>

class PlanServer final {
public:
    // Starts ${TOVENAL_BIN_DIR}/tovenal-server on address:8080 with the bundled database and waits
    // until it accepts connections. Aborts the test run when it cannot.
    explicit PlanServer(QString address);
    ~PlanServer();
    const QString& address() const { return m_address; }

private:
    QString m_address;
    QProcess m_process;
};
