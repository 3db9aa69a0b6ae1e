#include "UartUploadThreadU.h"

#include "CheckWiFiThreadU.h"
#include "DvBootloadGlobalsU.h"

#include <QCollator>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <exception>

using namespace DvBootloadMsg;

TUploadThread::TUploadThread(std::shared_ptr<TDvBootloadMailbox> mailbox)
    : FMailbox(std::move(mailbox))
{
}

TUploadThread::~TUploadThread() = default;

void TUploadThread::Post(int msg, int value, const QString& text)
{
    FMailbox->Post(msg, value, text);
}

void TUploadThread::Abort()
{
    requestInterruption();
    QMutexLocker lock(&FSlotsLock);
    if (FSlots)
        FSlots->Close();
}

QString TUploadThread::ListEntry(const QByteArray& answer, const QString& senderIP)
{
    for (char c : answer) {
        const uchar u = uchar(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7F)
            return QString();
    }
    const QStringList f = QString::fromLatin1(answer).split(QLatin1Char(','));
    if (f.size() < 3)
        return QString();
    // The checks that follow talk to this address: only the module's own address is taken.
    if (f[0].trimmed() != senderIP || f[0] != senderIP)
        return QString();
    return f[0] + QLatin1Char(',') + f[2];
}

void TUploadThread::run()
{
    setPriority(QThread::TimeCriticalPriority);
    if (GetWiFiList && UseVELMO_WIFI)
        DiscoveryRun();
    if (OnRunEnded)
        OnRunEnded();
}

void TUploadThread::DiscoveryRun()
{
    QUdpSocket sock;
    try {
        const QString local = LocalIP.trimmed().isEmpty() ? QStringLiteral("0.0.0.0") : LocalIP.trimmed();
        const QHostAddress localAddr(local);
        if (localAddr.isNull() || !sock.bind(localAddr, 0)) {
            const QString text = localAddr.isNull() ? QStringLiteral("Invalid local address \"%1\"").arg(local)
                                                    : sock.errorString();
            Post(Status, localAddr.isNull() ? int(QAbstractSocket::UnsupportedSocketOperationError) : int(sock.error()),
                 QStringLiteral("WiFi error # ") + text);
            Post(ActionStatus, -1);
            return;
        }
        sock.setSocketOption(QAbstractSocket::MulticastTtlOption, 64);

        const QString password = WifiPassword.trimmed().isEmpty() ? DefaultWifiPassword() : WifiPassword;
        const quint16 assistPort = quint16(AssistPort.toUInt());
        if (sock.writeDatagram(password.toLatin1(), QHostAddress(BroadcastIP), assistPort) < 0) {
            Post(Status, int(sock.error()), QStringLiteral("WiFi error # ") + sock.errorString());
            Post(ActionStatus, -1);
            return;
        }

        // Collect the answers.
        QStringList modules;
        QStringList addresses;
        int misses = 0;
        int answers = 0;
        bool skipNoted = false;
        auto skipped = [&](const QString& why) {
            if (skipNoted)
                return;
            skipNoted = true;
            Post(Note, 0, why);
        };
        while (!isInterruptionRequested()) {
            if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(QuietWaitMs)) {
                if (++misses >= QuietWaits)
                    break;
                continue;
            }
            misses = 0;
            if (++answers > kMaxAnswers) {
                skipped(QStringLiteral("Module search: more than %1 answers - the rest are ignored").arg(kMaxAnswers));
                break;
            }
            const QNetworkDatagram dg = sock.receiveDatagram(1472);
            if (dg.data().isEmpty())
                continue;
            const QString sender = QHostAddress(dg.senderAddress().toIPv4Address()).toString();
            const QString entry = ListEntry(dg.data(), sender);
            if (entry.isEmpty()) {
                skipped(QStringLiteral("Module search: an answer from %1 is not a module's answer - skipped").arg(sender));
                continue;
            }
            if (modules.size() >= kMaxModules) {
                skipped(QStringLiteral("Module search: more than %1 modules - the rest are not listed").arg(kMaxModules));
                continue;
            }
            modules.append(entry);
            addresses.append(entry.section(QLatin1Char(','), 0, 0));
        }
        if (isInterruptionRequested())
            return;

        // Identify every module at once.
        auto resultSlots = std::make_shared<TWiFiSlots>(int(addresses.size()));
        {
            QMutexLocker lock(&FSlotsLock);
            FSlots = resultSlots;
        }
        for (int i = 0; i < addresses.size(); ++i) {
            auto* check = new TCheckWiFi(resultSlots, i);
            check->RemoteIP = addresses[i];
            check->RemotePort = AssistPort;
            check->FWifiPassword = password;
            check->StartFreeing();
        }
        const bool all = resultSlots->WaitAllFilled(IdentifyLimitMs);
        // From here on a late result is dropped by the resultSlots themselves.
        const QStringList results = resultSlots->Close();
        if (isInterruptionRequested())
            return;
        if (!all) {
            Post(Status, DvBootloadCode::Problem, QStringLiteral("Get WiFi modules list - Timeout"));
            return;
        }

        // Merge: address, the check's fields, name; drop the ones that failed; sort.
        QStringList list;
        for (int k = 0; k < modules.size(); ++k) {
            if (results[k] == QStringLiteral("error"))
                continue;
            const int comma = modules[k].indexOf(QLatin1Char(','));
            list.append(modules[k].left(comma + 1) + results[k] + modules[k].mid(comma + 1));
        }
        std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        Post(WiFiList, int(list.size()), list.join(QLatin1Char('\n')));
        Post(ActionStatus, int(list.size()));
    } catch (const std::exception& e) {
        Post(Status, DvBootloadCode::DiscoveryException,
             QStringLiteral("GetWiFiModulesList Thread exception error: ") + QString::fromLocal8Bit(e.what()));
    }
}
