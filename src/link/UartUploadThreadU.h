#pragma once
// TUploadThread: the link component's one worker. Today it runs the module search (discovery
// mode); the bootloader check and the upload will run on it too, with the same messages.
//
// Discovery: one broadcast of the password to 255.255.255.255 on the assist port, answers
// collected until six 100 ms waits in a row stay quiet, one TCheckWiFi per answering module, all
// in parallel; the run ends as soon as every module is identified (at most 3.1 s), and posts the
// sorted list (1131) and its count as the action status (1133).
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <memory>

class TDvBootloadMailbox;
class TWiFiSlots;

class TUploadThread : public QThread
{
    Q_OBJECT
public:
    explicit TUploadThread(std::shared_ptr<TDvBootloadMailbox> mailbox);
    ~TUploadThread() override;

    // discovery mode
    bool GetWiFiList = false;
    bool UseVELMO_WIFI = true;
    QString WifiPassword;   // empty or blank: the default password
    QString LocalIP;        // empty: 0.0.0.0
    QString RemoteIP;
    QString RemotePort;
    QString AssistPort = QStringLiteral("48899");
    QString BroadcastIP = QStringLiteral("255.255.255.255");
    // How long the run waits for the modules' identification, and the quiet waits that end the
    // collection of answers.
    int IdentifyLimitMs = 3100;
    int QuietWaitMs = 100;
    int QuietWaits = 6;

    // Limits on what the network may make us hold: answers read per search, modules listed.
    static constexpr int kMaxAnswers = 256;
    static constexpr int kMaxModules = 64;

    // Set true when the run has ended (the component's DvBootCanClose).
    std::function<void()> OnRunEnded;

    // One answer to the broadcast as it is listed: "address,name", or empty when the answer is
    // not one a module gives (fewer than three fields, bytes that are not text, or an address
    // field that is not the sender's own address).
    static QString ListEntry(const QByteArray& answer, const QString& senderIP);

    // Stops the run early (the component is going away).
    void Abort();

protected:
    void run() override;

private:
    void DiscoveryRun();
    void Post(int msg, int value, const QString& text = QString());

    std::shared_ptr<TDvBootloadMailbox> FMailbox;
    QMutex FSlotsLock;
    std::shared_ptr<TWiFiSlots> FSlots;
};
