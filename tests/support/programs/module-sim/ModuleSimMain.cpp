// Runs TModuleSimulator until interrupted and prints what happens.
#include "ModuleSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

// Runs a simulated WiFi module from the command line until interrupted. Parsed options are copied
// into the simulator's option block before start() binds the data and assist ports. After binding,
// the data port can be bridged to a UDP device, and the simulator's signals are tied to printing
// before app.exec() hands control to the event loop. The program exits with 2 when --kind or
// --misbehave is unknown, and with 1 when the ports cannot be bound.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("module-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Plays a WiFi module: its assist interface (search, identification) and the over-the-air update."));
    p.addHelpOption();
    const QCommandLineOption address({"a", "address"}, "Address to bind.", "ip", "127.0.0.1");
    // A module chosen from the program's module list is updated on port 3333.
    const QCommandLineOption port({"p", "port"}, "FOTA data port.", "port", "3333");
    const QCommandLineOption assist("assist-port", "Assist port (AT+PREPAREFOTA).", "port", "48899");
    const QCommandLineOption file("file", "Image to ask for (user1.bin or user2.bin).", "name", "user1.bin");
    // This -1 default, and those of the next two options, reach the simulator as given. toInt()
    // turns text that is not a number into 0.
    const QCommandLineOption drop("drop", "Drop this packet once and ask for it again.", "index", "-1");
    const QCommandLineOption silent("silent-after", "Fall silent after this many packets.", "n", "-1");
    const QCommandLineOption error("error-after", "Answer with a module error after this many packets.", "n", "-1");
    const QCommandLineOption report("report", "Text sent after the restart.", "text");
    const QCommandLineOption noFupdate("no-fupdate", "Do not ask for an update after AT+PREPAREFOTA.");
    const QCommandLineOption fupdate("fupdateme", "Send FUPDATEME to this program address at start.", "ip:port");
    const QCommandLineOption kind("kind", "Assist interface: esp (the maker's ESP firmware) or generic.", "kind", "esp");
    const QCommandLineOption own("own-address", "Address the module names in its answer (default: the bound one).", "ip");
    const QCommandLineOption name("name", "Module name in the answer.", "name", "VELMO-WIFI");
    const QCommandLineOption mac("mac", "MAC address in the answer.", "hex", "ACCF23A1B2C3");
    const QCommandLineOption misbehave("misbehave", "none, silent, wrong-cid, short-netp, twice or garbage.", "how", "none");
    const QCommandLineOption delay("assist-delay", "Milliseconds before each assist answer.", "ms", "0");
    const QCommandLineOption padding("answer-padding", "Generic kind: blanks after the \"+ok\" of every AT answer.", "n", "0");
    const QCommandLineOption uart("uart-port", "Carry the data port to a device on this UDP port of the bound "
                                  "address (a bootloader-sim --udp), as the module's UART.", "port");
    // Every option declared above must appear in this list. If one is missing, the parser does not
    // know it, and p.value() on it returns an empty string with a warning.
    for (const auto& o : {address, port, assist, file, drop, silent, error, report, noFupdate, fupdate, kind, own, name,
                          mac, misbehave, delay, padding, uart})
        p.addOption(o);
    p.process(app);

    QTextStream out(stdout);
    TModuleSimulator sim;
    auto& o = sim.options();
    o.RequestedFile = p.value(file).toLatin1();
    o.DropPacket = p.value(drop).toInt();
    o.SilentAfterPackets = p.value(silent).toInt();
    o.ErrorAfterPackets = p.value(error).toInt();
    o.StartedReport = p.value(report).toLatin1();
    // --no-fupdate takes no value, so only whether it is present matters.
    o.FupdateAfterPrepare = !p.isSet(noFupdate);
    // Because of ||, the misbehaviour text is parsed only if the kind parsed. Either failure stops
    // the program before any port is bound.
    if (!TModuleSimulator::parseKind(p.value(kind), o.AssistKind)
        || !TModuleSimulator::parseMisbehaviour(p.value(misbehave), o.Misbehave)) {
        QTextStream(stderr) << "unknown --kind or --misbehave\n";
        return 2;
    }
    o.OwnAddress = p.value(own).toLatin1();
    o.Name = p.value(name).toLatin1();
    o.Mac = p.value(mac).toLatin1();
    o.AssistDelayMs = p.value(delay).toInt();
    // The padding is clamped to 0..65474, so 70000 becomes 65474 and -5 becomes 0.
    o.AnswerPadding = qBound(0, p.value(padding).toInt(), 65474);

    // Ports pass through toUInt() and a quint16 cast, so 70000 wraps to 4464 and text that is not
    // a number becomes 0.
    if (!sim.start(QHostAddress(p.value(address)), quint16(p.value(port).toUInt()),
                   quint16(p.value(assist).toUInt()))) {
        QTextStream(stderr) << "cannot bind the ports\n";
        return 1;
    }
    // The printed ports are the ones the simulator reports back, not the option texts.
    out << "module-sim: data port " << sim.dataPort() << ", assist port " << sim.assistPort() << Qt::endl;
    if (p.isSet(uart)) {
        // The bridge target reuses the bound address; only its port comes from --uart-port.
        sim.bridgeTo(QHostAddress(p.value(address)), quint16(p.value(uart).toUInt()));
        out << "data port carried to UDP port " << p.value(uart) << Qt::endl;
    }

    QObject::connect(&sim, &TModuleSimulator::messageReceived, [&](const QByteArray& t) {
        out << "<- " << t << Qt::endl;
    });
    QObject::connect(&sim, &TModuleSimulator::assistReceived, [&](const QByteArray& t) {
        out << "<- (assist) " << t << Qt::endl;
    });
    // Only indices divisible by 64 are printed (0, 64, 128, ...), which keeps long transfers
    // readable.
    QObject::connect(&sim, &TModuleSimulator::packetReceived, [&](int i) {
        if (i % 64 == 0)
            out << "   packet " << i << Qt::endl;
    });
    QObject::connect(&sim, &TModuleSimulator::log, [&](const QString& l) { out << l << Qt::endl; });
    QObject::connect(&sim, &TModuleSimulator::imageCompleted, [&] {
        out << "image complete: " << sim.announcedSectors() << " sectors, " << sim.errors().size()
            << " check(s) failed" << Qt::endl;
    });
    QObject::connect(&sim, &TModuleSimulator::startedReported, [&] { out << "restarted" << Qt::endl; });

    if (p.isSet(fupdate)) {
        const QString v = p.value(fupdate);
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        sim.setProgramAddress(QHostAddress(v.left(colon)), quint16(v.mid(colon + 1).toUInt()));
        // The program address must be set first, because it is the destination of this message.
        sim.sendToProgram("FUPDATEME");
    }
    // The event loop's return value becomes the process exit code.
    return app.exec();
}
