// The Windows client's tests run the way the program runs: one data module that connected to the
// planning server at TOVENAL_HOST (client.sh starts one there) and loaded the catalogues of the
// edition TOVENAL_EDITION; every test builds its own main window on top.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "configuracionregional.h"
#include "fixture.h"
#include "tapplication.h"
#include "tarranque.h"
#include "udmdataplan.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariable("TOVENAL_HOST").isEmpty()) {
        std::fprintf(stderr, "TOVENAL_HOST must name the planning server\n");
        return 2;
    }
    static char program[] = "tovenal";
    static std::string edition =
        qEnvironmentVariable("TOVENAL_EDITION", QStringLiteral("ToveGranos")).toStdString();
    static char* args[] = {program, edition.data(), nullptr};
    int count = 2;
    TApplication app(count, args);
    AplicarConfiguracionRegional(QLocale(QLocale::Spanish, QLocale::Mexico));
    TdmData::Pausa = [](int, std::function<void()> then) { then(); };
    dmData = new TdmData(&app);
    if (!TArranque(*dmData).IniciarYEsperar() ||
        dmData->Catalogo("cdsCultivo").recordCount() == 0) {
        std::fprintf(stderr, "the data module loaded no catalogues\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    delete dmData;
    dmData = nullptr;
    return result;
}
