#include "dmsession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "configuracionregional.h"
#include "fixture.h"
#include "planserver.h"
#include "tapplication.h"
#include "tarranque.h"
#include "udmdataplan.h"

int runWithDataModule(int argc, char** argv, const QString& address, const char* edition,
                      const QString& host) {
    ::testing::InitGoogleTest(&argc, argv);
    PlanServer server(address);
    qputenv("TOVENAL_HOST", (host.isEmpty() ? server.address() : host).toLatin1());

    // The edition is the program's first argument.
    static char program[] = "tovenal";
    static std::string editionArg;
    editionArg = edition;
    static char* args[] = {program, editionArg.data(), nullptr};
    int count = 2;
    TApplication app(count, args);
    // Whatever the machine says, the tests read the texts of the program's usual users.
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
