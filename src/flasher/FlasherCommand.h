#pragma once
#include <QString>
#include <QStringList>

// One flasher command line, kept two ways: the text as the program writes it in its log and
// reports (blanks exactly as composed), and the program plus argument list that is actually
// started. No shell ever sees either: a port or file name with blanks, quotes or semicolons is
// one argument and nothing more.
struct TFlasherCommand {
    QString Program;       // "esptool.py"
    QStringList Arguments;
    QString Text;          // "esptool.py --port /dev/ttyUSB0 -b 460800  flash_id"

    // Appends a piece of the text together with the arguments it stands for.
    TFlasherCommand& Add(const QString& textPiece, const QStringList& args = {})
    {
        Text += textPiece;
        Arguments += args;
        return *this;
    }
};

// "esptool.py" + port part + " flash_id": the chip check. The port part is
// "--port <port> -b 460800 " with a port, a single blank without one (the flasher then picks the
// port itself).
TFlasherCommand FlashIdCommand(const QString& port);
// The port part shared by the operations that name a port and a baud rate.
void AddPortPart(TFlasherCommand& cmd, const QString& port, const QString& baud);

// The flasher's program name, found through PATH (the private runtime's folders come first).
inline QString FlasherProgram() { return QStringLiteral("esptool.py"); }
