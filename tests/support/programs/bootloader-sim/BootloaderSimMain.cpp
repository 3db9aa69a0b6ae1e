// Runs TBootloaderSimulator until interrupted and prints what happens.
#include "BootloaderSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTextStream>

#include <unistd.h>

// Reads the options into the simulator's settings, starts exactly one transport, prints the
// simulator's signals to stdout and then runs the event loop, which this function never leaves on
// its own. Mistakes in the command line exit with 2, and a transport that cannot be opened exits
// with 1.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bootloader-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Plays a microcontroller's bootloader for uploads: prompts with \"?\", answers \"u\" + the info\n"
        "request with its self-description, erases on \"w\", takes frames of 0x01 + one page and\n"
        "acknowledges each with \"@\", and ends on the byte 0.\n"
        "Serial: a pseudo-terminal whose path is printed (give it to the program as its port).\n"
        "Network: a UDP port on a loopback address, standing where a module's data port forwards."));
    p.addHelpOption();
    const QCommandLineOption serial("serial", "Listen on a new pseudo-terminal.");
    const QCommandLineOption link("link", "Also make this symbolic link to the pseudo-terminal.", "path");
    const QCommandLineOption udp("udp", "Listen on this UDP port instead (0: any free port).", "port");
    const QCommandLineOption address({"a", "address"}, "Loopback address for --udp.", "ip", "127.0.0.1");
    const QCommandLineOption answer("answer", "Self-description sent after \"u\" + the info request.", "text",
                                    "&128,7000,ATmega32,16MHz,1.2*");
    const QCommandLineOption page("page-size", "Page bytes in a frame.", "n", "128");
    const QCommandLineOption info("info", "The info request character.", "c", "i");
    const QCommandLineOption waitReset("wait-reset", "Stay quiet until the soft-reset command arrives.");
    const QCommandLineOption resetCmd("reset-command", "The soft-reset command.", "text", "AT+RST?");
    const QCommandLineOption interval("prompt-ms", "Milliseconds between prompts.", "ms", "20");
    const QCommandLineOption silent("silent", "Never send anything.");
    const QCommandLineOption noise("noise", "Send other characters instead of the prompt; never answer.");
    const QCommandLineOption erase("erase-ms", "Erase time.", "ms", "0");
    const QCommandLineOption write("write-ms", "Write time per page.", "ms", "0");
    const QCommandLineOption drop("drop-ack", "Drop the \"@\" after this page (-1: the erase's).", "page", "-2");
    const QCommandLineOption late("late-ms", "Send the dropped \"@\" this late instead of never.", "ms", "-1");
    const QCommandLineOption silentAfter("silent-after", "No \"@\" after this many pages.", "n", "-1");
    const QCommandLineOption baud("baud", "Pace acknowledgements as a line at this baud rate would.", "rate", "0");
    const QCommandLineOption flash("flash", "Flash size in bytes (default: the answer's address, hex).", "n", "-1");
    const QCommandLineOption save("save", "Write each received image to this file at its end byte.", "file");
    for (const auto& o : {serial, link, udp, address, answer, page, info, waitReset, resetCmd, interval, silent, noise,
                          erase, write, drop, late, silentAfter, baud, flash, save})
        p.addOption(o);
    p.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Equal results catch both mistakes at once: neither option given (false == false) and both
    // given (true == true).
    if (p.isSet(serial) == p.isSet(udp)) {
        err << "give either --serial or --udp PORT (see --help)\n";
        return 2;
    }

    TBootloaderSimulator sim;
    auto& o = sim.options();
    o.Answer = p.value(answer).toLatin1();
    o.PageSize = p.value(page).toInt();
    {
        const QByteArray c = p.value(info).toLatin1();
        // Only the first byte of --info is used, so "--info xy" asks for 'x'; an empty value falls
        // back to 'i', the option's own default.
        o.InfoRequest = c.isEmpty() ? 'i' : c.at(0);
    }
    o.WaitForReset = p.isSet(waitReset);
    o.ResetCommand = p.value(resetCmd).toLatin1();
    o.PromptIntervalMs = p.value(interval).toInt();
    o.Silent = p.isSet(silent);
    o.Noise = p.isSet(noise);
    o.EraseDelayMs = p.value(erase).toInt();
    o.WriteDelayMs = p.value(write).toInt();
    o.DropAckAfterPage = p.value(drop).toInt();
    o.DroppedAckLateMs = p.value(late).toInt();
    o.SilentAfterPages = p.value(silentAfter).toInt();
    o.LineBaud = p.value(baud).toInt();
    o.FlashSize = p.value(flash).toLongLong();
    // The page size is checked after every option has been copied but before any transport is
    // opened, so a bad value never leaves a pseudo-terminal or a bound port behind.
    if (o.PageSize <= 0) {
        err << "--page-size must be positive\n";
        return 2;
    }

    if (p.isSet(serial)) {
        if (!sim.startSerial()) {
            err << "cannot open a pseudo-terminal\n";
            return 1;
        }
        out << "bootloader-sim: serial line " << sim.serialPath() << Qt::endl;
        if (p.isSet(link)) {
            const QByteArray l = QFile::encodeName(p.value(link));
            ::unlink(l.constData());
            if (::symlink(QFile::encodeName(sim.serialPath()).constData(), l.constData()) == 0)
                out << "bootloader-sim: link " << p.value(link) << Qt::endl;
            else
                err << "cannot make the link " << p.value(link) << '\n';
        }
    } else {
        // A string that does not parse gives a null address, which isLoopback rejects, so it gets
        // the same message as a real non-loopback address.
        const QHostAddress a(p.value(address));
        if (!a.isLoopback()) {
            err << "only loopback addresses are served\n";
            return 2;
        }
        // The port is parsed as unsigned and narrowed to 16 bits; an unparsable value gives 0,
        // which the help calls any free port, and the port really bound is printed from
        // sim.port().
        if (!sim.startUdp(a, quint16(p.value(udp).toUInt()))) {
            err << "cannot bind the UDP port\n";
            return 1;
        }
        out << "bootloader-sim: UDP " << a.toString() << ':' << sim.port() << Qt::endl;
    }

    // The lambdas capture out, p and sim by reference; all three live on main's stack until
    // app.exec() returns.
    QObject::connect(&sim, &TBootloaderSimulator::log, [&](const QString& l) { out << l << Qt::endl; });
    QObject::connect(&sim, &TBootloaderSimulator::pageReceived, [&](int i) {
        // Only every 64th page is reported (pages 0, 64, 128, ...) to keep long uploads readable.
        if (i % 64 == 0)
            out << "   page " << i << Qt::endl;
    });
    QObject::connect(&sim, &TBootloaderSimulator::uploadEnded, [&] {
        out << "image: " << sim.receivedImage().size() << " bytes, " << sim.errors().size() << " error(s)" << Qt::endl;
        if (p.isSet(save)) {
            QFile f(p.value(save));
            // The file counts as saved only when it opens and every byte of the image is written;
            // a short write takes the error branch.
            if (f.open(QIODevice::WriteOnly) && f.write(sim.receivedImage()) == sim.receivedImage().size())
                out << "saved to " << p.value(save) << Qt::endl;
            else
                err << "cannot write " << p.value(save) << '\n';
        }
    });
    return app.exec();
}
