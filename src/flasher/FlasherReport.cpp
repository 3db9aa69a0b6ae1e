#include "FlasherReport.h"
#include "ConsoleColors.h"

using namespace ConsoleColor;

TFlasherReport FlasherErrorReport(const QString& lastFlasherError)
{
    TFlasherReport r;
    r.Kind = FlasherErrorKind(lastFlasherError);
    switch (r.Kind) {
    case TFlasherErrorKind::None:
        break;
    case TFlasherErrorKind::Stopped:
        r.Lines << TFlasherConsoleLine{lastFlasherError, Yellow, true};
        break;
    case TFlasherErrorKind::SerialException:
        r.Lines << TFlasherConsoleLine{
            QStringLiteral("Potetial problem with ch340x driver, please reinstall or reset driver and start again."), Pink, true};
        break;
    case TFlasherErrorKind::FlasherMissing:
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
        r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), LightRed, true}
                << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232, CP210x or another USB/RS232\r\n"
                                                      "adapter driver installed. Click the right button in the upper\r\n"
                                                      "right corner to download and install\r\n"
                                                      "the correct drivers for your chip."),
                                       Pink, true};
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
    if (r.Kind == TFlasherErrorKind::FlasherMissing || r.Kind == TFlasherErrorKind::Stopped)
        return FlasherErrorReport(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::None) {
        r.Lines << TFlasherConsoleLine{QStringLiteral("FLASH uploaded successfully "), Green, true};
        return r;
    }
    r.Kind = TFlasherErrorKind::Other;
    r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), LightRed, true}
            << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232 or another USB/RS232\r\n"
                                                  "adapter driver installed. Click the right button in the upper\r\n"
                                                  "right corner to download and install\r\n"
                                                  "the correct drivers for your chip."),
                                   Pink, true};
    return r;
}
