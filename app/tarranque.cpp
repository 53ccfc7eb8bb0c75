#include "tarranque.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>

#include "tapplication.h"
#include "udmdataplan.h"
#include "ufrmsplash.h"

namespace {

// The catalogues in the order they load, with the words the splash window says of them. Systems
// before crops: opening the crops computes the crop-type labels, which look systems up.
struct TCatalogo {
    data::Dataset TdmData::*dataset;
    remote::CatalogueProvider TdmData::*proveedor;
    const char* etiqueta;
};

}  // namespace

TArranque::TArranque(TdmData& Modulo, QObject* owner) : QObject(owner), FModulo(Modulo) {}

TArranque::~TArranque() {
    if (FPeticion) {
        FPeticion->cancel();
    }
}

void TArranque::Iniciar() {
    frmSplash = new TfrmSplash();
    if (TApplication* application = TApplication::Instancia()) {
        application->Poseer(frmSplash);
    } else {
        FSplashPropio.reset(frmSplash);
    }
    try {
        const QStringList arguments = TdmData::LineaDeOrdenes();
        const QString argument = arguments.size() > 1 ? arguments.at(1) : QString();
        if (frmSplash->ElegirAuto(argument)) {
            FModulo.SetNombre(argument);
        } else {
            FModulo.SetNombre(frmSplash->ElegirManual());
        }
        frmSplash->Mostrar();
        frmSplash->Load(QStringLiteral("Cargando idioma español"));
        FModulo.cxLocalizer.setActive(true);
        FModulo.cxLocalizer.setLocale(widgets::Localizer::kSpanish);
        remote::Connection& conexion = FModulo.cntConexion;
        conexion.setParam("HostName", TdmData::HostDelServidor().toStdString());
        conexion.setParam("CommunicationProtocol", TdmData::ProtocoloDelServidor().toStdString());
        conexion.setCaFile(QFile::encodeName(TdmData::AutoridadesDelServidor()).toStdString());
        conexion.setParam("ServerConnection",
                          "TsmModulo.GetConnection" + FModulo.Nombre().toStdString());
    } catch (...) {
        Fallar(std::current_exception());
        return;
    }
    Conectar();
}

void TArranque::Conectar() {
    remote::Connection& conexion = FModulo.cntConexion;
    frmSplash->Load(QStringLiteral("Conectando al servidor ") +
                    QString::fromStdString(conexion.param("HostName")));
    FPeticion = conexion.open([this](const std::exception_ptr& error) {
        FPeticion.reset();
        if (error) {
            Fallar(error);
            return;
        }
        FModulo.PonerCursorDeEspera();
        SiguienteCatalogo();
    });
}

void TArranque::SiguienteCatalogo() {
    static const TCatalogo catalogos[] = {
        {&TdmData::cdsSuelo, &TdmData::FSuelos, "texturas de suelo"},
        {&TdmData::cdsSistema, &TdmData::FSistemas, "sistemas de riego"},
        {&TdmData::cdsCultivo, &TdmData::FCultivos, "cultivos"},
        {&TdmData::cdsEstado, &TdmData::FEstados, "distritos"},
    };
    if (FCatalogo == std::size(catalogos)) {
        Terminar(true);
        return;
    }
    const TCatalogo& catalogo = catalogos[FCatalogo++];
    data::Dataset& dataset = FModulo.*catalogo.dataset;
    frmSplash->Load(QStringLiteral("Cargando ") + QString::fromUtf8(catalogo.etiqueta));
    FPeticion = (FModulo.*catalogo.proveedor)
                    .fetch(dataset.params(), [this, &dataset](const values::Packet& filas,
                                                              const std::exception_ptr& error) {
                        FPeticion.reset();
                        if (error) {
                            Fallar(error);
                            return;
                        }
                        try {
                            dataset.openWith(filas);
                        } catch (...) {
                            Fallar(std::current_exception());
                            return;
                        }
                        SiguienteCatalogo();
                    });
}

void TArranque::Fallar(const std::exception_ptr& error) {
    FModulo.QuitarCursorDeEspera();
    QString motivo;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        motivo = TApplication::ParaElUsuario(e);
    } catch (...) {
        motivo = QStringLiteral("Error inesperado");
    }
    // Two lines, so that the reason stands apart from what failed, and long enough on the screen
    // to be read.
    frmSplash->Load(QStringLiteral("Imposible conectar con el servidor\n") + motivo);
    const QPointer<TArranque> self(this);
    TdmData::Pausa(5000, [self] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        if (self) {
            self->Terminar(false);
        }
    });
}

void TArranque::Terminar(bool exitoso) {
    if (exitoso) {
        // Start-up frees the splash window once it is done with it, whoever owns it.
        if (FSplashPropio) {
            FSplashPropio.reset();
        } else {
            delete frmSplash;
        }
        FModulo.QuitarCursorDeEspera();
    }
    FTerminado = true;
    FExitoso = exitoso;
    emit Fin(exitoso);
}

bool TArranque::IniciarYEsperar() {
    QEventLoop bucle;
    connect(this, &TArranque::Fin, &bucle, &QEventLoop::quit);
    Iniciar();
    if (!FTerminado) {
        bucle.exec();
    }
    return FExitoso;
}
