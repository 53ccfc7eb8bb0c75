#pragma once
// The program's start-up, step by step from the event loop, each step shown on the splash window:
// the edition (from the command line, or picked on the splash window), the Spanish texts of the
// controls, the connection to the planning server, then the catalogues one after another. The
// window stays painted and the program responsive while the server answers; nothing waits for it.
//
// On a failure the splash window says what failed and why ("Imposible conectar con el
// servidor" and the reason on a second line), keeps it on the screen for 5 s (a timer) and asks the
// application to quit.

#include <QObject>
#include <QString>
#include <cstddef>
#include <exception>
#include <memory>

#include "remote/connection.h"

class TdmData;
class TfrmSplash;

class TArranque : public QObject {
    Q_OBJECT

public:
    explicit TArranque(TdmData& Modulo, QObject* owner = nullptr);
    ~TArranque() override;

    // Shows the splash window with the edition, once it is chosen (on the splash window itself
    // when the command line names none), and starts the rest; Fin reports the end.
    void Iniciar();
    bool Terminado() const { return FTerminado; }
    bool Exitoso() const { return FExitoso; }

    // Runs the start-up and returns at its end, running an event loop of its own meanwhile: for
    // tests, benchmarks and tools that have no main window to wait with. The program does not.
    bool IniciarYEsperar();

signals:
    // The start-up ended: with every catalogue loaded, or (after the failure's pause) not.
    void Fin(bool exitoso);

private:
    void Conectar();
    void SiguienteCatalogo();
    void Fallar(const std::exception_ptr& error);
    void Terminar(bool exitoso);

    TdmData& FModulo;
    std::size_t FCatalogo = 0;
    remote::Connection::CallHandle FPeticion;
    bool FTerminado = false;
    bool FExitoso = false;
    // The splash window when no application object can own it (a data module started on its
    // own, as some tools and tests do); otherwise the application owns it.
    std::unique_ptr<TfrmSplash> FSplashPropio;
};
