#pragma once
// Runs `velmo` as a process, the way a script would, and reads what it printed: exit status,
// stdout (JSON lines with --json), stderr. Interrupts it like Ctrl+C when asked to.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <functional>

struct TVelmoRun {
    int Exit = -1;
    bool Crashed = false;
    QByteArray Out;
    QByteArray Err;
    QList<QJsonObject> Events; // every stdout line as JSON (with --json)
    bool AllJson = true;       // every stdout line was a JSON object

    QJsonObject Result() const
    {
        for (auto it = Events.crbegin(); it != Events.crend(); ++it)
            if (it->value(QStringLiteral("event")).toString() == QStringLiteral("result"))
                return *it;
        return {};
    }
    QStringList Lines() const
    {
        QStringList l;
        for (const QJsonObject& e : Events)
            if (e.value(QStringLiteral("event")).toString() == QStringLiteral("line"))
                l << e.value(QStringLiteral("text")).toString();
        return l;
    }
    QList<QJsonObject> Progress() const
    {
        QList<QJsonObject> p;
        for (const QJsonObject& e : Events)
            if (e.value(QStringLiteral("event")).toString() == QStringLiteral("progress"))
                p << e;
        return p;
    }
    QString Describe() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3").arg(Exit).arg(QString::fromUtf8(Out), QString::fromUtf8(Err));
    }
};

class TVelmo
{
public:
    explicit TVelmo(const QString& program)
        : FProgram(program)
        , FEnv(QProcessEnvironment::systemEnvironment())
    {
    }
    TVelmo(const QString& program, const QProcessEnvironment& env)
        : FProgram(program)
        , FEnv(env)
    {
    }
    QProcessEnvironment& Env() { return FEnv; }

    // Runs to the end. interruptWhen, when given, is asked with stdout so far as it grows; the
    // first time it says yes velmo gets SIGINT, as from Ctrl+C.
    TVelmoRun Run(const QStringList& args, const std::function<bool(const QByteArray&)>& interruptWhen = {},
                  int timeoutMs = 120000)
    {
        QProcess p;
        p.setProcessEnvironment(FEnv);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(FProgram, args);
        TVelmoRun r;
        if (!p.waitForStarted(20000)) {
            r.Err = p.errorString().toUtf8();
            return r;
        }
        bool interrupted = false;
        QDeadlineTimer deadline(timeoutMs);
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            // Events go on being handled: a test's own servers answer meanwhile.
            QTest::qWait(10);
            r.Out += p.readAllStandardOutput();
            r.Err += p.readAllStandardError();
            if (interruptWhen && !interrupted && interruptWhen(r.Out)) {
                interrupted = true;
                ::kill(pid_t(p.processId()), SIGINT);
            }
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
            r.Err += "\n[killed: no end within the time limit]";
        }
        r.Out += p.readAllStandardOutput();
        r.Err += p.readAllStandardError();
        r.Crashed = p.exitStatus() != QProcess::NormalExit;
        r.Exit = r.Crashed ? -1 : p.exitCode();
        for (const QByteArray& line : r.Out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonDocument d = QJsonDocument::fromJson(line);
            if (d.isObject())
                r.Events << d.object();
            else
                r.AllJson = false;
        }
        return r;
    }

private:
    QString FProgram;
    QProcessEnvironment FEnv;
};

// An outside program still running with this text in its environment (processes of this user
// only): the test's own stand-ins carry a test-private folder there.
inline bool ProcessWithEnvironmentAlive(const QByteArray& marker)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        bool ok = false;
        pid.toInt(&ok);
        if (!ok || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray env = f.readAll();
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const bool zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        if (env.contains(marker) && !zombie)
            return true;
    }
    return false;
}
