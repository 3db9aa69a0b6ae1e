// VelmoWiFiTools: checks, writes, backs up and updates ESP8266 WiFi-to-UART modules.
#include "AppForms.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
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
