// The floor for the program's start-up: a bare Qt Widgets program that does what start-up cannot
// avoid, and nothing else. It opens a session on the planning server, fetches the four catalogues
// the program loads at start (soil textures, irrigation systems, crops, states) with the same HTTP
// client and decodes them with the same codec into packets, then shows one window with a label
// sized from its text. No splash window, no datasets, no main window.
//
//   startup_baseline [EDITION]    the server's address from TOVENAL_HOST (default localhost)
//

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "remote/connection.h"
#include "remote/providerconnection.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const char* host = std::getenv("TOVENAL_HOST");
    const std::string edition = argc > 1 ? argv[1] : "ToveGranos";
    std::size_t rows = 0;
    try {
        remote::Connection connection;
        connection.setParam("HostName", host != nullptr && *host != '\0' ? host : "localhost");
        connection.setParam("ServerConnection", "TsmModulo.GetConnection" + edition);
        connection.openAndWait();
        remote::ProviderConnection provider(connection, "TsmModulo");
        for (const char* name : {"dspSuelos", "dspSistemas", "dspCultivo", "dspEstado"}) {
            rows += provider.getRecordsAndWait(name).rows.size();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_baseline: %s\n", e.what());
        return 1;
    }
    QLabel label(QStringLiteral("%1 filas en los cuatro catálogos").arg(rows));
    // Sized from its text, as a window laid out by its contents is: the text is measured, so the
    // fonts are found and loaded before the window is mapped, as they are before any real window
    // of text maps (a fixed size would map first and leave the fonts to its first paint, after
    // the clock has stopped).
    label.setMargin(40);
    label.adjustSize();
    label.show();
    return QApplication::exec();
}
