#pragma once
// The program's working window: the plan inputs, the ribbon commands and the irrigation calendar.

#include <QMainWindow>

class TfrmMainPlan : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMainPlan(QWidget* parent = nullptr);
    ~TfrmMainPlan() override;
};

extern TfrmMainPlan* frmMainPlan;
