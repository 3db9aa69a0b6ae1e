// sbin decode|encode: the firmware file coders the catalogue and the service tools use.
#include "CliCommands.h"

#include "ConsoleColors.h"
#include "SbinCoder.h"

#include <QFileInfo>
#include <QJsonObject>

using namespace ConsoleColor;

// Takes exactly three positionals: "decode" or "encode", the input and the output. Both paths are
// made absolute, so messages and result fields name the full path.
TCliExit CliSbin(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    if (auto done = s.Parse(p, cmd, args, QStringLiteral("decode or encode, then the input and the output file.")))
        return *done;
    const QStringList pos = p.positionalArguments();
    if (pos.size() != 3 || (pos[0] != QStringLiteral("decode") && pos[0] != QStringLiteral("encode")))
        return s.UsageError(QStringLiteral("sbin takes decode or encode, an input and an output file"));
    const bool decode = pos[0] == QStringLiteral("decode");
    const QString in = QFileInfo(pos[1]).absoluteFilePath();
    const QString outFile = QFileInfo(pos[2]).absoluteFilePath();
    if (!QFileInfo(in).isFile())
        return s.UsageError(QStringLiteral("no such file: \"%1\"").arg(in));
    // The coders replace the output: never the input itself.
    if (QFileInfo(in).canonicalFilePath() == QFileInfo(outFile).canonicalFilePath())
        return s.UsageError(QStringLiteral("the output must be another file than the input"));

    QJsonObject fields{{QStringLiteral("input"), in}, {QStringLiteral("output"), outFile}};
    QString error;
    if (decode) {
        // Only the decoder reports progress, as quarter steps turned into grey lines, and only it
        // gives a time text for the result.
        const TDecrFResult r = DecrF(in, outFile, {}, [&s](int quarter) { s.Out.Line(Sbin::ProgressLine(quarter), Grey); });
        if (!r.Ok)
            error = r.Error;
        else
            fields.insert(QStringLiteral("time"), r.TimeText);
    } else {
        error = EncrF(in, outFile);
    }
    // Either coder's error text makes the run Failed; the text goes both to the console and into
    // the result's "error" field.
    if (!error.isEmpty()) {
        s.Out.Line(QStringLiteral("ERROR! ") + error, LightRed);
        fields.insert(QStringLiteral("error"), error);
        s.Out.Result(TCliExit::Failed, fields);
        return TCliExit::Failed;
    }
    fields.insert(QStringLiteral("size"), QFileInfo(outFile).size());
    // The version marker is read from the plain side of the pair.
    const TFirmwareVersionResult v = ReadFirmwareVersion(decode ? outFile : in);
    // With no version marker found, the field is JSON null rather than an empty string.
    fields.insert(QStringLiteral("version"), v.Version.isEmpty() ? QJsonValue() : QJsonValue(v.Version));
    s.Out.Line(decode ? QStringLiteral("Decoded into \"%1\"").arg(outFile) : QStringLiteral("Encoded into \"%1\"").arg(outFile), Green);
    s.Out.Result(TCliExit::Ok, fields);
    return TCliExit::Ok;
}
