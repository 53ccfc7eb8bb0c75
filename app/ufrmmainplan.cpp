#include "ufrmmainplan.h"

TfrmMainPlan* frmMainPlan = nullptr;

TfrmMainPlan::TfrmMainPlan(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Plan"));
}

TfrmMainPlan::~TfrmMainPlan() = default;
