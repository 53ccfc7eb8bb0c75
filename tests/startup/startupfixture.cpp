#include "startupfixture.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QTimer>

#include "tapplication.h"
#include "tarranque.h"
#include "ufrmsplash.h"

namespace startupfixture {

namespace {
Trace g_trace;
}

Trace& trace() {
    return g_trace;
}

std::function<void(const QString&, const QString&)> realMessageBox;

void installSeams() {
    realMessageBox = TdmData::MostrarMensaje;
    TdmData::Pausa = [](int ms, std::function<void()> then) {
        g_trace.pauses.push_back(ms);
        g_trace.splashShownInPause = frmSplash != nullptr && frmSplash->isVisible();
        g_trace.textInPause = frmSplash != nullptr ? frmSplash->lblLoad->text() : QString();
        then();
    };
    TdmData::MostrarMensaje = [](const QString& caption, const QString& text) {
        g_trace.messages.append(caption + QStringLiteral(": ") + text);
    };
    TfrmSplash::AlCargar = [](const QString& text) {
        g_trace.loads.append(text);
        g_trace.hourglass.push_back(overrideCursor() == Qt::WaitCursor);
    };
}

std::optional<Qt::CursorShape> overrideCursor() {
    if (const QCursor* c = QApplication::overrideCursor()) {
        return c->shape();
    }
    return std::nullopt;
}

std::unique_ptr<TdmData> createModule(const QStringList& commandLine, const QString& host) {
    // A splash window left by an earlier failed start-up goes, as the program's end would take it.
    delete frmSplash;
    g_trace = Trace{};
    qputenv("TOVENAL_HOST", host.toLatin1());
    TdmData::LineaDeOrdenes = [commandLine] { return commandLine; };
    auto module = std::make_unique<TdmData>(qApp);
    TArranque(*module).IniciarYEsperar();
    g_trace.quitRequested = takeQuitRequest();
    return module;
}

bool takeQuitRequest() {
    // The request is a queued call of quit(); run a loop that only that call (or a timeout) ends.
    bool quitted = true;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        quitted = false;
        QCoreApplication::exit(1);
    });
    timeout.start(150);
    const int code = QCoreApplication::exec();
    return quitted && code == 0;
}

}  // namespace startupfixture
