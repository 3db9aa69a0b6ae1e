// velmo: the program's command-line face, built from the same components as the window.
#include "CliCommands.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The window's name: the same settings file and folders.
    QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
    return CliMain(QCoreApplication::arguments().mid(1));
}
