#pragma once
// How an operation reports the flasher's outcome in the console, and what it shows besides.
#include "FlasherOutputParser.h"

#include <QList>

struct TFlasherReport {
    TFlasherErrorKind Kind = TFlasherErrorKind::None;
    QList<TFlasherConsoleLine> Lines;
};

// The console lines of an error (the first three kinds), shared by the operations:
// - serial exception: the ch340x driver hint (the driver buttons follow);
// - stopped by the user: that, in yellow, and nothing else;
// - flasher missing: the error between blank lines and the five-piece Python installer hint;
// - permission denied: "ERROR! " + the head of the error, then the dialout group hint;
// - any other: "ERROR! " + the head of the error, then the driver hint.
// A driver hint ends with a note that Linux carries these drivers already.
TFlasherReport FlasherErrorReport(const QString& lastFlasherError);
// The report of "Check ESP": the error report, or "Check completed successfully ".
TFlasherReport CheckEspReport(const QString& lastFlasherError);
// The report of a flash write: the Python hint when the flasher is missing, the stop when the
// user stopped it, the dialout hint when the port may not be opened; any other error as
// "ERROR! " + its head and the write's driver hint (a serial exception gets no hint of its own);
// or "FLASH uploaded successfully ".
TFlasherReport WriteFlashReport(const QString& lastFlasherError);

// The flasher could not reach the chip: the port is missing, busy or not ours to open, the adapter
// went away, or nothing answered on it. (Anything else the flasher said went wrong with the
// operation itself.)
bool FlasherNoAnswer(const QString& lastFlasherError);
