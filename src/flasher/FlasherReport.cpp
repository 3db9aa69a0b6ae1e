/*
 * Turns the error text a run left in LastFlasherError into the console lines an operation shows.
 * FlasherErrorKind sorts the text first, and FlasherErrorReport builds the lines for each kind.
 * The check report reuses it as it is; the write report reuses it for three kinds and builds its
 * own lines for the rest. FlasherNoAnswer sorts the same way to tell whether the flasher reached
 * the chip at all. An empty text is the None kind and gets no error lines.
 */
#include "FlasherReport.h"
#include "ConsoleColors.h"

using namespace ConsoleColor;

namespace {
// The driver buttons fetch Windows drivers; a Linux user is told that the system has them.
TFlasherConsoleLine linuxDriversNote()
{
    // Appended after the driver hints, both in FlasherErrorReport and in WriteFlashReport, as its
    // own pink line ending in a line break.
    return {QStringLiteral("On Linux the CH340, FT232 and CP210x drivers come with the system already;\r\n"
                           "the buttons download the Windows drivers."),
            Pink, true};
}
}

TFlasherReport FlasherErrorReport(const QString& lastFlasherError)
{
    TFlasherReport r;
    // The kind alone picks the lines. None leaves Lines empty, so a caller can add its own success
    // line, as CheckEspReport does.
    r.Kind = FlasherErrorKind(lastFlasherError);
    switch (r.Kind) {
    case TFlasherErrorKind::None:
        break;
    case TFlasherErrorKind::Stopped:
        // The stop text is shown as it stands, in yellow, with no driver advice after it.
        r.Lines << TFlasherConsoleLine{lastFlasherError, Yellow, true};
        break;
    case TFlasherErrorKind::SerialException:
        r.Lines << TFlasherConsoleLine{
            QStringLiteral("Potetial problem with ch340x driver, please reinstall or reset driver and start again."), Pink, true}
                << linuxDriversNote();
        break;
    case TFlasherErrorKind::PermissionDenied:
        // On this system the port's group decides who may open it; no driver is missing.
        r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), LightRed, true}
                << TFlasherConsoleLine{QStringLiteral("You may not open this serial port. Add your user to the dialout group\r\n"
                                                      "(sudo usermod -aG dialout $USER), then log out and log in again."),
                                       Pink, true};
        break;
    case TFlasherErrorKind::FlasherMissing:
        // The text is framed by line breaks. The five pieces that follow make one console line,
        // because only the last has CRLF set, so "Click blue/yellow python logo and install" reads
        // as one sentence.
        r.Lines << TFlasherConsoleLine{QStringLiteral("\r\n") + lastFlasherError + QStringLiteral("\r\n"), LightRed, true}
                << TFlasherConsoleLine{QStringLiteral("Click "), Silver, false}
                << TFlasherConsoleLine{QStringLiteral("blue"), SteelBlue, false}
                << TFlasherConsoleLine{QStringLiteral("/"), Silver, false}
                << TFlasherConsoleLine{QStringLiteral("yellow "), Gold, false}
                << TFlasherConsoleLine{QStringLiteral("python logo and install \"ALL in ONE\"\r\n"
                                                      "You need about 160 MB free disk space for python & esptool"),
                                       Silver, true};
        break;
    case TFlasherErrorKind::Other:
        // FlasherErrorHead cuts the text before "For troubleshooting", so only the reason follows
        // "ERROR! ".
        r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), LightRed, true}
                << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232, CP210x or another USB/RS232\r\n"
                                                      "adapter driver installed. Click the right button in the upper\r\n"
                                                      "right corner to download and install\r\n"
                                                      "the correct drivers for your chip."),
                                       Pink, true}
                << linuxDriversNote();
        break;
    }
    return r;
}

TFlasherReport CheckEspReport(const QString& lastFlasherError)
{
    TFlasherReport r = FlasherErrorReport(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::None)
        r.Lines << TFlasherConsoleLine{QStringLiteral("Check completed successfully "), Green, true};
    return r;
}

TFlasherReport WriteFlashReport(const QString& lastFlasherError)
{
    TFlasherReport r;
    r.Kind = FlasherErrorKind(lastFlasherError);
    // SerialException is not among these three kinds. It falls through to the generic branch below
    // and gets the write's driver hint instead of the ch340x hint.
    if (r.Kind == TFlasherErrorKind::FlasherMissing || r.Kind == TFlasherErrorKind::Stopped
        || r.Kind == TFlasherErrorKind::PermissionDenied)
        return FlasherErrorReport(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::None) {
        r.Lines << TFlasherConsoleLine{QStringLiteral("FLASH uploaded successfully "), Green, true};
        return r;
    }
    // Kind is rewritten, so a caller sees a serial exception as Other. Example: "serial exception
    // error" is not None and not among the three kinds, so it ends here and is shown as "ERROR!
    // serial exception error", followed by the hints.
    r.Kind = TFlasherErrorKind::Other;
    r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), LightRed, true}
            << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232 or another USB/RS232\r\n"
                                                  "adapter driver installed. Click the right button in the upper\r\n"
                                                  "right corner to download and install\r\n"
                                                  "the correct drivers for your chip."),
                                   Pink, true}
            << linuxDriversNote();
    return r;
}

bool FlasherNoAnswer(const QString& lastFlasherError)
{
    // Serial exceptions and refused ports always mean no answer. Only Other needs the marker
    // search below; None, Stopped and FlasherMissing never count.
    switch (FlasherErrorKind(lastFlasherError)) {
    case TFlasherErrorKind::SerialException:
    case TFlasherErrorKind::PermissionDenied:
        return true;
    case TFlasherErrorKind::Other:
        break;
    default:
        return false;
    }
    // Each marker is searched as a case-insensitive substring. Example: an Other text "Failed to
    // connect to ESP32: No serial data received." matches "Failed to connect", so the result is
    // true.
    static const QStringList markers{QStringLiteral("Could not open"), QStringLiteral("could not open port"),
                                     QStringLiteral("Could not exclusively lock"), QStringLiteral("Failed to connect"),
                                     QStringLiteral("No serial data received"), QStringLiteral("serial exception error")};
    for (const QString& m : markers)
        if (lastFlasherError.contains(m, Qt::CaseInsensitive))
            return true;
    return false;
}
