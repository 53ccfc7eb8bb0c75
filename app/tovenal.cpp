// The program entry: the application object, the data module, the start-up that fills it, the
// main window once the start-up has succeeded, the message loop, and the end of the session.

#include <QTimer>

#include "tapplication.h"
#include "tarranque.h"
#include "udmdataplan.h"
#include "ufrmmainplan.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    auto* datos = new TdmData(&application);
    TArranque arranque(*datos);
    // A failed start-up has asked the application to quit after showing why; a good one opens
    // the working window.
    QObject::connect(&arranque, &TArranque::Fin, &application, [&application, datos](bool exitoso) {
        if (!exitoso)
            return;
        frmMainPlan = new TfrmMainPlan(*datos);
        application.Poseer(frmMainPlan);
        frmMainPlan->showMaximized();
    });
    QTimer::singleShot(0, &arranque, &TArranque::Iniciar);
    application.exec();
    // The session ends on the server as far as it answers within a moment; the loop runs again
    // only for that.
    application.LiberarVentanas();
    if (datos->Conexion().connected()) {
        datos->Conexion().close([] { QCoreApplication::quit(); });
        QTimer::singleShot(remote::Connection::kCloseWithin + std::chrono::milliseconds(500),
                           &application, &QCoreApplication::quit);
        application.exec();
    }
    // The data module goes while the application object still stands; the windows it owned went
    // before it.
    delete datos;
    return 0;
}
