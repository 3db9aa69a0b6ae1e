#pragma once
// The commands of `velmo`, each driving the controller the window uses for the same work.
#include "CliSession.h"

#include <QList>

struct TPreparedFirmware;

// The table of commands, in the order the program's help lists them.
const QList<TCliCommand>& CliCommandTable();

TCliExit CliPorts(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliCheck(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliWrite(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliErase(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliActivate(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliBackup(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliRestore(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliSbin(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliCatalogue(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliInstallRuntime(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliDiscover(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliFota(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliMcuInfo(TCliSession& s, const TCliCommand& cmd, const QStringList& args);
TCliExit CliMcuUpload(TCliSession& s, const TCliCommand& cmd, const QStringList& args);

// Fetches, unpacks and decodes one catalogue version through the window's catalogue flow (from
// server, or the DownloadServer setting when it is empty); Ok with the images in prepared, else
// the status to end with (the reason has been said).
TCliExit CliPrepareCatalogueVersion(TCliSession& s, const QString& server, const QString& version, TPreparedFirmware& prepared);
// The --server option of the commands that read the catalogue.
const QCommandLineOption& CliServerOption();

// "IP" or "IP:PORT" (defaultPort when none is given): false when it is not an IPv4 address and a
// port from 1 to 65535.
bool CliSplitModule(const QString& text, const QString& defaultPort, QString& ip, QString& port);

// Runs the program: argv without the program's name. Returns the exit status.
int CliMain(const QStringList& args);
