/*
 * Builds flasher command lines, pairing each text piece with its arguments; the chip check fixes
 * baud 460800.
 */
#include "FlasherCommand.h"

void AddPortPart(TFlasherCommand& cmd, const QString& port, const QString& baud)
{
    if (port.isEmpty()) {
        cmd.Add(QStringLiteral(" "));
        return;
    }
    // This trailing blank plus the leading one of " flash_id" makes the logged text's double
    // blank.
    cmd.Add(QStringLiteral("--port ") + port + QStringLiteral(" -b ") + baud + QStringLiteral(" "),
            {QStringLiteral("--port"), port, QStringLiteral("-b"), baud});
}

TFlasherCommand FlashIdCommand(const QString& port)
{
    TFlasherCommand cmd;
    cmd.Program = FlasherProgram();
    cmd.Add(FlasherProgram() + QStringLiteral(" "));
    AddPortPart(cmd, port, QStringLiteral("460800"));
    cmd.Add(QStringLiteral(" flash_id"), {QStringLiteral("flash_id")});
    return cmd;
}
