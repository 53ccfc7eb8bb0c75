// The program entry: the application object, the data module (whose creation runs the whole
// start-up), the main window, the message loop.

#include "tapplication.h"
#include "udmdataplan.h"
#include "ufrmmainplan.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    // The data module's creation connects and loads the catalogues; after a failed start-up it has
    // posted the quit request, so the main window below is shown only for a moment.
    dmData = new TdmData(&application);
    frmMainPlan = new TfrmMainPlan();
    application.Poseer(frmMainPlan);
    frmMainPlan->showMaximized();
    application.exec();
    // Windows first: the main window's controls are bound to the data module's datasets.
    application.LiberarVentanas();
    delete dmData;
    dmData = nullptr;
    return 0;
}
