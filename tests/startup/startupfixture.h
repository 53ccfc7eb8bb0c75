#pragma once
// Creating the data module the way the program does, with the seams that let a test watch it:
// the texts the splash window was given (and the cursor at each), the pauses, the messages.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "udmdataplan.h"

namespace startupfixture {

// What the start-up showed.
struct Trace {
    QStringList loads;                // every text written through Load, in order
    std::vector<bool> hourglass;      // whether the hourglass was up when each was written
    std::vector<int> pauses;          // the pauses of the failure path, in milliseconds
    bool splashShownInPause = false;  // the splash window was visible during the pause...
    QString textInPause;              // ...with this text on it
    QStringList messages;             // "caption: text" of the module's message boxes
    bool quitRequested = false;       // the start-up asked the application to quit
};

// Seams shared by every test of the program: pauses and message boxes go to the current trace.
void installSeams();
Trace& trace();
// The module's own message box, as it was before installSeams replaced it.
extern std::function<void(const QString& caption, const QString& text)> realMessageBox;

// Creates the data module with the given command line (the program name first) and host
// (TOVENAL_HOST), after clearing the trace, and runs the start-up to its end. When the start-up
// failed, its quit request is taken off the queue so that it does not end a later test's modal
// window.
std::unique_ptr<TdmData> createModule(const QStringList& commandLine, const QString& host);

// True when the quit request of a failed start-up is waiting; consumes it.
bool takeQuitRequest();

// The application-wide cursor: none, or its shape.
std::optional<Qt::CursorShape> overrideCursor();

}  // namespace startupfixture
