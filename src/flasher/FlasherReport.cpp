#include "FlasherReport.h"

namespace {
constexpr quint32 kLightRed = 0xFF8080;
constexpr quint32 kGreen = 0x00FF00;
constexpr quint32 kSilver = 0xC0C0C0;
constexpr quint32 kPink = 0xFF80FF;
constexpr quint32 kSteelBlue = 0x3774A6;
constexpr quint32 kGold = 0xFFD040;
}

TFlasherReport FlasherErrorReport(const QString& lastFlasherError)
{
    TFlasherReport r;
    r.Kind = FlasherErrorKind(lastFlasherError);
    switch (r.Kind) {
    case TFlasherErrorKind::None:
        break;
    case TFlasherErrorKind::SerialException:
        r.Lines << TFlasherConsoleLine{
            QStringLiteral("Potetial problem with ch340x driver, please reinstall or reset driver and start again."), kPink, true};
        break;
    case TFlasherErrorKind::FlasherMissing:
        r.Lines << TFlasherConsoleLine{QStringLiteral("\r\n") + lastFlasherError + QStringLiteral("\r\n"), kLightRed, true}
                << TFlasherConsoleLine{QStringLiteral("Click "), kSilver, false}
                << TFlasherConsoleLine{QStringLiteral("blue"), kSteelBlue, false}
                << TFlasherConsoleLine{QStringLiteral("/"), kSilver, false}
                << TFlasherConsoleLine{QStringLiteral("yellow "), kGold, false}
                << TFlasherConsoleLine{QStringLiteral("python logo and install \"ALL in ONE\"\r\n"
                                                      "You need about 160 MB free disk space for python & esptool"),
                                       kSilver, true};
        break;
    case TFlasherErrorKind::Other:
        r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), kLightRed, true}
                << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232, CP210x or another USB/RS232\r\n"
                                                      "adapter driver installed. Click the right button in the upper\r\n"
                                                      "right corner to download and install\r\n"
                                                      "the correct drivers for your chip."),
                                       kPink, true};
        break;
    }
    return r;
}

TFlasherReport CheckEspReport(const QString& lastFlasherError)
{
    TFlasherReport r = FlasherErrorReport(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::None)
        r.Lines << TFlasherConsoleLine{QStringLiteral("Check completed successfully "), kGreen, true};
    return r;
}

TFlasherReport WriteFlashReport(const QString& lastFlasherError)
{
    TFlasherReport r;
    r.Kind = FlasherErrorKind(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::FlasherMissing)
        return FlasherErrorReport(lastFlasherError);
    if (r.Kind == TFlasherErrorKind::None) {
        r.Lines << TFlasherConsoleLine{QStringLiteral("FLASH uploaded successfully "), kGreen, true};
        return r;
    }
    r.Kind = TFlasherErrorKind::Other;
    r.Lines << TFlasherConsoleLine{QStringLiteral("ERROR! ") + FlasherErrorHead(lastFlasherError), kLightRed, true}
            << TFlasherConsoleLine{QStringLiteral("You may not have the CH340, FT232 or another USB/RS232\r\n"
                                                  "adapter driver installed. Click the right button in the upper\r\n"
                                                  "right corner to download and install\r\n"
                                                  "the correct drivers for your chip."),
                                   kPink, true};
    return r;
}
