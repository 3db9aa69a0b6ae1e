// VelmoWiFiTools: checks, writes, backs up and updates ESP8266 WiFi-to-UART modules.
#include "AppForms.h"
#include "AppVersion.h"
#include "Unit1.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Answered before any window system connection is made, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("VelmoWiFiTools %s\n", qPrintable(AppVersion::Full()));
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
    QApplication::setQuitOnLastWindowClosed(false);
    InstallTerminationHandler(&app);

    CreateApplicationForms();
    QObject::connect(Form1, &TForm1::Closing, &app, &QApplication::quit, Qt::QueuedConnection);
    Form1->show();
    const int rc = app.exec();
    DestroyApplicationForms();
    return rc;
}
