// One planning server and one data module for the whole run, as in the program: the data module
// connects and loads the catalogues once; every test builds its own main window on top.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "planserver.h"
#include "tapplication.h"
#include "udmdataplan.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    PlanServer server(QStringLiteral("127.0.0.52"));
    qputenv("TOVENAL_HOST", server.address().toLatin1());

    // The edition is the program's first argument.
    static char program[] = "tovenal";
    static char edition[] = "ToveGranos";
    static char* args[] = {program, edition, nullptr};
    int count = 2;
    TApplication app(count, args);
    TdmData::Pausa = [](int) {};
    dmData = new TdmData(&app);
    if (dmData->cdsCultivo.recordCount() == 0) {
        std::fprintf(stderr, "the data module loaded no catalogues\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    delete dmData;
    dmData = nullptr;
    return result;
}
