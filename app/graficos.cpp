#include "graficos.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <stdexcept>

namespace {

const TGraficos* g_graficos = nullptr;

}  // namespace

void RegistrarGraficos(const TGraficos& graficos) {
    g_graficos = &graficos;
}

const TGraficos& Graficos() {
    if (g_graficos != nullptr)
        return *g_graficos;
    // Where the build and the packages put it beside the program (mainwindow.cmake).
    const QString archivo =
        QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral(TOVENAL_GRAFICOS_DIR "/" TOVENAL_GRAFICOS_FILE));
    // Never unloaded: the widgets and the code it gave out live as long as the process.
    QLibrary modulo(archivo);
    if (!modulo.load())
        throw std::runtime_error("No se pudo cargar el módulo de gráficas e impresión " +
                                 QDir::toNativeSeparators(archivo).toStdString() + ": " +
                                 modulo.errorString().toStdString());
    const auto entrada = reinterpret_cast<TEntradaDeGraficos>(modulo.resolve("tovenal_graficos"));
    const TGraficos* graficos = entrada != nullptr ? entrada() : nullptr;
    if (graficos == nullptr)
        throw std::runtime_error("El módulo de gráficas e impresión " +
                                 QDir::toNativeSeparators(archivo).toStdString() +
                                 " no es de esta versión del programa");
    g_graficos = graficos;
    return *g_graficos;
}
