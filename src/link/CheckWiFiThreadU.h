#pragma once
// TCheckWiFi: asks one module, by address, what it is, over its assist port (48899): the password
// first, then, for the generic kind, "+ok", "AT+", "AT+CID", "AT+NETP=?" and "AT+UART".
//
// Result: "<description>:E1S2P3:," for the maker's ESP firmware, "<port>,<protocol>,<mode>,<baud>,
// :V1L2M3:," for a generic module of the maker, "error" for anything else or no answer.
//
// Connect mode posts 1132 (3 at the start, then 1 or 0) and 1135 (kind) to a mailbox. List mode
// stores the result into its slot of a discovery run. Both the mailbox and the slots are shared
// with the check, so a check that ends after its receiver is gone or its run gave up touches
// nothing that is gone: the late result is dropped.
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

// Where workers post their messages: the link component while it lives.
class TDvBootloadMailbox
{
public:
    explicit TDvBootloadMailbox(QObject* receiver) : FReceiver(receiver) {}
    void Post(int msg, int value, const QString& text = QString(), int tag = 0);
    void Close();

private:
    QMutex FLock;
    QObject* FReceiver;
};

// One result slot per module of a discovery run, under the run's lock.
class TWiFiSlots
{
public:
    explicit TWiFiSlots(int count);
    // False (and nothing stored) once the run has closed the slots or idx is not a slot.
    bool Store(int idx, const QString& result);
    // Waits until every slot holds a result, the run is closed, or timeoutMs passed; true when
    // every slot holds one. No slots at all never count as done: the wait runs out.
    bool WaitAllFilled(int timeoutMs);
    // Ends the run's interest: later results are dropped. Returns the slots as they are.
    QStringList Close();

private:
    QMutex FLock;
    QWaitCondition FChanged;
    QStringList FSlots;
    int FFilled = 0;
    bool FClosed = false;
};

class TCheckWiFi : public QThread
{
    Q_OBJECT
public:
    // List mode: the result goes into resultSlots[idx].
    TCheckWiFi(std::shared_ptr<TWiFiSlots> resultSlots, int idx);
    // Connect mode: messages go to the mailbox.
    explicit TCheckWiFi(std::shared_ptr<TDvBootloadMailbox> mailbox);
    ~TCheckWiFi() override;

    // Starts the check; the thread frees itself when it ends.
    void StartFreeing();

    QString RemoteIP;
    QString RemotePort = QStringLiteral("48899");
    QString FWifiPassword;
    int Fidx = -1;
    int FTag = 0; // connect mode: carried by every message, so a stale check is known

    // The whole exchange on the calling thread; onKind(isESP) is told the kind once known.
    // waitMs is the wait for each reply (2000 ms).
    static QString Exchange(const QString& ip, const QString& port, const QString& password,
                            const std::function<void(bool)>& onKind, int waitMs = 2000);
    // Checks running now (started and not yet ended).
    static int Running();

    static constexpr const char* kEspMarker = ":E1S2P3:";
    static constexpr const char* kGenericMarker = ":V1L2M3:";

protected:
    void run() override;

private:
    std::shared_ptr<TWiFiSlots> FSlots;
    std::shared_ptr<TDvBootloadMailbox> FMailbox;
    QString FinfoString;
};
