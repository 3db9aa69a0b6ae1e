/*
 * Turns the program's arguments into one command run. Program-wide options (--json, --help/-h,
 * --version) are read first. The first other argument is looked up by name in a fixed table of
 * commands, and that command's handler gets a new session and the remaining arguments. The same
 * table feeds the program help, so commands are listed in table order. Usage problems found here
 * end with the usage exit status before any command runs.
 */
#include "CliCommands.h"

#include "AppVersion.h"

#include <QCoreApplication>

// Built once on first use and shared by the help text and the lookup. Each entry holds the name
// matched on the command line, the one-line summary shown in help, the option synopsis and the
// handler. Lookup takes the first entry whose name matches exactly, so names must stay unique.
const QList<TCliCommand>& CliCommandTable()
{
    static const QList<TCliCommand> table{
        {QStringLiteral("ports"), QStringLiteral("List the serial ports with their adapters (chip, USB VID:PID, serial number)."),
         QStringLiteral("[--json]"), &CliPorts},
        {QStringLiteral("check"), QStringLiteral("Check ESP: chip, features, crystal, flash size and MAC of the module on a serial port."),
         QStringLiteral("--port P [--baud B]"), &CliCheck},
        {QStringLiteral("write"), QStringLiteral("Write the firmware: the full set at its addresses, or user1 only."),
         QStringLiteral("--port P [--baud B] [--firmware DIR | --catalogue VERSION] [--only-user1]"), &CliWrite},
        {QStringLiteral("erase"), QStringLiteral("Erase the whole flash (ERA)."), QStringLiteral("--port P"), &CliErase},
        {QStringLiteral("activate"), QStringLiteral("Write the built-in firmware image (ACT)."), QStringLiteral("--port P [--baud B]"),
         &CliActivate},
        {QStringLiteral("backup"), QStringLiteral("Read the whole flash into a backup file named after the module's MAC."),
         QStringLiteral("--port P [--baud B] [--out DIR] [--suffix TEXT] [--date]"), &CliBackup},
        {QStringLiteral("restore"), QStringLiteral("Write a backup file back; a backup of another module is refused unless --yes."),
         QStringLiteral("--port P [--baud B] FILE [--yes]"), &CliRestore},
        {QStringLiteral("discover"), QStringLiteral("Search the local network for modules: address, port, name, kind, baud."),
         QStringLiteral("[--local-ip IP]"), &CliDiscover},
        {QStringLiteral("fota"), QStringLiteral("Update one module over the air: serve the firmware it asks for until the transfer ends."),
         QStringLiteral("--module IP[:PORT] [--local-ip IP] [--server-port N] [--firmware DIR | --catalogue VERSION]"), &CliFota},
        {QStringLiteral("catalogue"), QStringLiteral("The firmware catalogue: list the versions, or fetch one into user1.bin/user2.bin."),
         QStringLiteral("list | fetch VERSION [--out DIR]"), &CliCatalogue},
        {QStringLiteral("mcu-info"), QStringLiteral("Ask a microcontroller's bootloader to describe itself."),
         QStringLiteral("(--port P [--baud B] | --module IP[:PORT])"), &CliMcuInfo},
        {QStringLiteral("mcu-upload"), QStringLiteral("Upload a HEX or BIN program image to a microcontroller's bootloader."),
         QStringLiteral("FILE (--port P [--baud B] | --module IP[:PORT]) [--reset-cmd TEXT] [--no-soft-reset]"), &CliMcuUpload},
        {QStringLiteral("sbin"), QStringLiteral("Decode a .sbin firmware file into a plain image, or encode one."),
         QStringLiteral("decode|encode IN OUT"), &CliSbin},
        {QStringLiteral("install-runtime"), QStringLiteral("Build the private flasher runtime (python311) in the working folder."),
         QStringLiteral("[--server URL] [--index URL|DIR]"), &CliInstallRuntime},
    };
    return table;
}

namespace {

QString programHelp()
{
    QString text = QStringLiteral(
        "Usage: velmo [--json] COMMAND [options]\n"
        "       velmo --version | --help\n\n"
        "Checks, writes, backs up and updates ESP8266 WiFi-to-UART modules.\n\n"
        "Commands:\n");
    // Each name is padded to 16 columns. A name of 16 characters or more is not cut, so it runs
    // straight into its summary.
    for (const TCliCommand& c : CliCommandTable())
        text += QStringLiteral("  %1%2\n").arg(c.Name.leftJustified(16), c.Summary);
    text += QStringLiteral(
        "\n'velmo COMMAND --help' describes a command and its options.\n"
        "--json prints one JSON object per line on stdout: events, then {\"event\":\"result\",...}.\n\n"
        "Exit status: 0 success, 1 the operation failed, 2 wrong usage, 3 the device or module did not\n"
        "answer or the port cannot be opened, 4 refused, 130 interrupted.\n");
    return text;
}

}

int CliMain(const QStringList& args)
{
    // --json may stand anywhere before the command's own "--".
    const qsizetype dashes = args.indexOf(QStringLiteral("--"));
    // With no "--" the whole list is searched. A --json placed after the command switches JSON on
    // here and also stays in the arguments handed to the command, since only leading program-wide
    // options are skipped below.
    const QStringList head = dashes < 0 ? args : args.mid(0, dashes);
    const bool json = head.contains(QStringLiteral("--json"));
    TCliOutput out(TCliOutputStyle::Detect(json, stdout, stderr));

    // The command is the first argument that is not a program-wide option.
    qsizetype at = 0;
    bool help = false;
    bool version = false;
    // Example: "velmo --json -h write --port X" sets help and stops at "write" with at = 2. The
    // command then receives "--help --port X".
    for (; at < args.size(); ++at) {
        const QString& a = args.at(at);
        if (a == QStringLiteral("--json"))
            continue;
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h"))
            help = true;
        else if (a == QStringLiteral("--version"))
            version = true;
        else
            break;
    }
    // --version wins over --help and over any command that follows it.
    if (version) {
        if (json)
            out.Result(TCliExit::Ok, {{QStringLiteral("version"), AppVersion::Full()}});
        else
            out.Plain(QStringLiteral("velmo ") + AppVersion::Full());
        return 0;
    }
    // Only program-wide options were given. Help alone prints the program help; anything else,
    // including a bare --json, is a usage error.
    if (at >= args.size()) {
        if (help) {
            if (json)
                out.Result(TCliExit::Ok, {{QStringLiteral("help"), programHelp()}});
            else
                out.Plain(programHelp());
            return 0;
        }
        out.Error(QStringLiteral("no command given (see velmo --help)"));
        return int(TCliExit::Usage);
    }
    const QString name = args.at(at);
    for (const TCliCommand& c : CliCommandTable()) {
        if (c.Name != name)
            continue;
        // The session is made only once a command is found and is bound to the shared output. The
        // handler's exit value becomes the process status.
        TCliSession session(out);
        QStringList rest = args.mid(at + 1);
        if (help)
            rest.prepend(QStringLiteral("--help"));
        return int(c.Run(session, c, rest));
    }
    out.Error(QStringLiteral("unknown command \"%1\" (see velmo --help)").arg(name));
    return int(TCliExit::Usage);
}
