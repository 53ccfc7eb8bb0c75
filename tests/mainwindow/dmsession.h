#pragma once
// Runs the registered tests the way the program runs: one planning server on a loopback address,
// one data module that connected and loaded the catalogues of an edition; every test builds its
// own main window on top.

#include <QString>

// The data module connects to host, or to the server's own address when host is empty (a test
// puts a proxy of its own in between).
int runWithDataModule(int argc, char** argv, const QString& address, const char* edition,
                      const QString& host = {});
