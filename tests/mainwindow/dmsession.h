#pragma once
// Runs the registered tests the way the program runs: one planning server on a loopback address,
// one data module that connected and loaded the catalogues of an edition; every test builds its
// own main window on top.

#include <QString>

int runWithDataModule(int argc, char** argv, const QString& address, const char* edition);
