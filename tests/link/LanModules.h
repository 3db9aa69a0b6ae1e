#pragma once
// Simulated modules on the private LAN of module-lan.sh: host n (1..VELMO_LAN_HOSTS) is
// 10.77.0.(10 + n); each module is a module-sim process started in that host's namespace.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <vector>

class TLanModules
{
public:
    // Empty when the LAN is there; otherwise why the tests cannot run.
    static QString unavailable()
    {
        if (qEnvironmentVariableIsSet("VELMO_LAN_REFUSED"))
            return qEnvironmentVariable("VELMO_LAN_REFUSED");
        if (qgetenv("VELMO_MODULE_LAN") != "1")
            return QStringLiteral("needs the private LAN of tests/link/module-lan.sh");
        return QString();
    }
    static QString address(int host) { return QStringLiteral("10.77.0.%1").arg(10 + host); }
    static int hosts() { return qEnvironmentVariableIntValue("VELMO_LAN_HOSTS"); }

    ~TLanModules() { stopAll(); }

    // Starts a module on host n: kind "esp" or "generic", misbehaviour as module-sim names it,
    // data port (the FOTA port) and further options. False when it did not come up.
    bool start(int host, const QString& kind, const QString& misbehave = QStringLiteral("none"),
               const QStringList& extra = {}, const QString& dataPort = QStringLiteral("3333"))
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), QStringLiteral("h%1").arg(host),
                         QStringLiteral(MODULE_SIM), QStringLiteral("--address"), QStringLiteral("0.0.0.0"),
                         QStringLiteral("--port"), dataPort, QStringLiteral("--assist-port"), QStringLiteral("48899"),
                         QStringLiteral("--kind"), kind, QStringLiteral("--misbehave"), misbehave,
                         QStringLiteral("--own-address"), address(host),
                         QStringLiteral("--name"), QStringLiteral("%1-%2").arg(kind.toUpper()).arg(host)};
        p->start(QStringLiteral("ip"), args + extra);
        if (!p->waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (!out.contains("assist port") && p->state() == QProcess::Running && t.elapsed() < 5000) {
            p->waitForReadyRead(100);
            out += p->readAll();
        }
        if (p->state() != QProcess::Running)
            return false;
        FProcs.push_back(std::move(p));
        FOutput.push_back(out);
        return true;
    }
    // What module i (in the order started) printed so far.
    QByteArray output(size_t i)
    {
        if (i >= FProcs.size())
            return QByteArray();
        FOutput[i] += FProcs[i]->readAll();
        return FOutput[i];
    }
    void stopAll()
    {
        for (auto& p : FProcs) {
            p->terminate();
            if (!p->waitForFinished(2000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
        FProcs.clear();
        FOutput.clear();
    }

private:
    std::vector<std::unique_ptr<QProcess>> FProcs;
    std::vector<QByteArray> FOutput;
};
