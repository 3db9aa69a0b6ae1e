#pragma once
// TModuleSimulator: the module's side of the over-the-air update, on real UDP sockets.
//
// Data port (the module's FOTA port, edIP/edPort on the program's side):
//   "FotaInitUDP"  -> "+FOTA UDP READY:"
//   "@GetBinNr"    -> "+SET:" + RequestedFile
//   "BinLen=<n>"   -> expects n * 4 packets of 1029 bytes
//   a packet       -> checked (length 1029, XOR, packet number = the index it expects, inside the
//                     announced image), stored, acknowledged with "@sct=<sectors done>"
//   after the last packet's acknowledgement the module "restarts" and reports
//   "DV FOTA UDP STARTED:" with its new partition.
// Assist port (48899 on a real module; any port here):
//   the password (a module search's broadcast or a connection check):
//     ESP firmware kind: "<address>,<MAC>,<name>,:ext#info:<description>"
//     generic kind:      "<address>,<MAC>,<name>", then the AT dialogue:
//       "+ok" -> "+ok", "AT+\r" -> "+ok", "AT+CID\r" -> "+ok=VELMO", "AT+NETP=?\r" -> NetpAnswer,
//       "AT+UART\r" -> UartAnswer
//   "AT+PREPAREFOTA" -> "+OK", then (optionally) "FUPDATEME" from the data port to the sender.
//   anything else    -> "+OK"
//   Long answers on request: blanks after each AT answer's "+ok" (a module may pad its answers).
//   Misbehaviours: silent, a wrong CID, a NETP answer with two fields, every answer twice, binary
//   garbage instead of every answer.
//
// Faults on request: drop one packet and ask for it again ("@retry_packet:"), fall silent after a
// number of packets, answer with a module error line, or send any text (e.g. "FUPDATEME").
// Every reply goes to the address the last datagram came from.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

class QUdpSocket;

class TModuleSimulator : public QObject
{
    Q_OBJECT
public:
    struct TOptions {
        QByteArray RequestedFile = "user1.bin"; // named in "+SET:"
        int DropPacket = -1;         // this packet index is dropped once and asked for again
        int SilentAfterPackets = -1; // after this many packets nothing is answered any more
        int ErrorAfterPackets = -1;  // this many packets in, the module answers with ErrorText
        QByteArray ErrorText = "ERROR [3]: flash write failed";
        QByteArray StartedReport;    // empty: "DV FOTA UDP STARTED:" + the partition digit
        int RestartDelayMs = 30;     // from the last acknowledgement to the report
        bool FupdateAfterPrepare = true;

        // assist interface
        enum class Kind { Esp, Generic };
        enum class Misbehaviour { None, Silent, WrongCid, ShortNetp, AnswerTwice, Garbage };
        Kind AssistKind = Kind::Esp;
        Misbehaviour Misbehave = Misbehaviour::None;
        QByteArray Password = "QN-D42PROBEWAVEZT";
        QByteArray OwnAddress;  // empty: the address the socket is bound to, or when bound to every
                                // address, the one the answer leaves from (see ownAddress)
        QByteArray Mac = "ACCF23A1B2C3";
        QByteArray Name = "VELMO-WIFI";
        QByteArray Description = "8899,TCP,Server,115200,"; // ESP kind, after ":ext#info:"
        QByteArray NetpAnswer = "+ok=TCP,Server,8899,10.10.100.100";
        QByteArray UartAnswer = "+ok=115200,8,1,None,NFC";
        int AssistDelayMs = 0;  // before each assist answer
        int AnswerPadding = 0;  // generic kind: blanks after the "+ok" of every AT answer
    };
    // Names for the command line and the tests: "esp", "generic"; "none", "silent", "wrong-cid",
    // "short-netp", "twice", "garbage". False when the name is not known.
    static bool parseKind(const QString& name, TOptions::Kind& kind);
    static bool parseMisbehaviour(const QString& name, TOptions::Misbehaviour& m);

    explicit TModuleSimulator(QObject* parent = nullptr);
    ~TModuleSimulator() override;

    // Binds both sockets (port 0 = any free port).
    bool start(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 dataPort = 0,
               quint16 assistPort = 0);
    quint16 dataPort() const;
    quint16 assistPort() const;

    TOptions& options() { return FOptions; }

    // The module's UART: from now on the data port carries bytes both ways between the program
    // and a device at address:port (e.g. a bootloader simulator on UDP) instead of the FOTA talk.
    void bridgeTo(const QHostAddress& address, quint16 port);

    // Sends text from the data port to the program (its last known address, or the one given).
    void setProgramAddress(const QHostAddress& address, quint16 port);
    void sendToProgram(const QByteArray& text);

    // What arrived.
    int announcedSectors() const { return FSectors; }
    QByteArray receivedImage() const { return FImage; } // unwritten bytes read 0xEE
    bool imageComplete() const { return FComplete; }
    int packetsReceived() const { return FPacketCount; } // resent ones included
    QStringList errors() const { return FErrors; }       // every check that failed
    QList<QByteArray> messages() const { return FMessages; }            // texts on the data port
    QList<QByteArray> assistMessages() const { return FAssistMessages; } // texts on the assist port
    bool silent() const { return FSilent; }

    // The XOR of all bytes (the packet check, computed here on its own).
    static quint8 xorOf(const QByteArray& bytes, qsizetype count);

signals:
    void messageReceived(const QByteArray& text);
    void packetReceived(int index);
    void imageCompleted();
    void startedReported();
    void assistReceived(const QByteArray& text);
    void log(const QString& line);

private:
    void readData();
    void readAssist();
    void handlePacket(const QByteArray& p);
    void reply(const QByteArray& text);
    QByteArray assistAnswer(const QByteArray& command, const QHostAddress& sender) const;
    // The address the module names in its answer to sender.
    QByteArray ownAddress(const QHostAddress& sender) const;
    void assistSend(const QByteArray& text, const QHostAddress& to, quint16 port);
    void fail(const QString& what);

    TOptions FOptions;
    QUdpSocket* FData = nullptr;
    QUdpSocket* FAssist = nullptr;
    QHostAddress FProgram;
    quint16 FProgramPort = 0;
    QHostAddress FBridge;
    quint16 FBridgePort = 0;

    int FSectors = -1;
    QByteArray FImage;
    int FExpected = 0;
    int FPacketCount = 0;
    bool FDropped = false;
    bool FComplete = false;
    bool FSilent = false;
    QStringList FErrors;
    QList<QByteArray> FMessages;
    QList<QByteArray> FAssistMessages;
};
