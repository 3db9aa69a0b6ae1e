// Bootloader check and upload of the link component, against the bootloader simulator: over a
// pseudo-terminal, and over UDP on 127.0.0.1 through the module simulator's data port.
#include "BootloaderSimulator.h"
#include "DvBootLoad.h"
#include "ModuleSimulator.h"
#include "TestFiles.h"
#include "UartUploadThreadU.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The component with every event recorded.
struct TRun {
    // The component under test. The lambdas below capture this, so a TRun must stay where it was
    // built while dv can emit.
    TDvBootload dv;
    QList<QPair<QString, int>> statuses;
    QStringList notes;
    QList<TBLSINFO> infos;
    QList<TMBaction> infoActions;
    QList<int> progress;
    QStringList progressTimes;
    // -1 until OnUploadStart reports the number of bytes that will be sent.
    int uploadStart = -1;
    int uploadOK = 0;
    int eraseStart = 0;
    int eraseEnd = 0;
    int ends = 0;
    TMBaction endAction = TMBaction::_none;
    // 12345 is no end status the tests expect, so a comparison with 0 or -1 fails if no end
    // arrived.
    int endStatus = 12345;
    // The OnInfoBLS handler: absent, or answering with this value.
    enum class THandler { None, Accept, Refuse };

    explicit TRun(THandler handler = THandler::Accept)
    {
        // However slow a loaded machine is, the handler's answer is waited for (the worker goes
        // on as soon as it has it); the real budget is tried where the GUI thread is kept busy.
        dv.SetDecisionWaits(600000);
        // Connected with no context object, so each connection lives exactly as long as dv.
        QObject::connect(&dv, &TDvBootload::OnStatus, [this](TDvBootload*, const QString& t, int c) {
            statuses.append({t, c});
        });
        QObject::connect(&dv, &TDvBootload::OnNote, [this](TDvBootload*, const QString& t) { notes << t; });
        QObject::connect(&dv, &TDvBootload::OnUploadStart, [this](TDvBootload*, int n) { uploadStart = n; });
        QObject::connect(&dv, &TDvBootload::OnUploadProgress, [this](TDvBootload*, const QString& t, int p) {
            progress << p;
            progressTimes << t;
        });
        QObject::connect(&dv, &TDvBootload::OnUploadOK, [this](TDvBootload*) { ++uploadOK; });
        QObject::connect(&dv, &TDvBootload::OnEraseFlashStart, [this](TDvBootload*) { ++eraseStart; });
        QObject::connect(&dv, &TDvBootload::OnEraseFlashEnd, [this](TDvBootload*) { ++eraseEnd; });
        QObject::connect(&dv, &TDvBootload::OnActionEnd, [this](TDvBootload*, TMBaction a, int s) {
            ++ends;
            endAction = a;
            endStatus = s;
        });
        // With THandler::None, OnInfoBLS has no receiver. The decision test shows that the upload
        // then goes ahead.
        if (handler != THandler::None)
            QObject::connect(&dv, &TDvBootload::OnInfoBLS,
                             [this, handler](TDvBootload*, const TBLSINFO& info, TMBaction a, bool& stop) {
                                 infos << info;
                                 infoActions << a;
                                 // Only Refuse sets stop. Accept writes false explicitly instead
                                 // of relying on the value passed in.
                                 stop = handler == THandler::Refuse;
                             });
    }

    void serial(const TBootloaderSimulator& sim)
    {
        // Serial mode: WiFi off, the simulator's pseudo-terminal as the port, at 115200 baud.
        dv.UseVELMO_WIFI = false;
        dv.ComPort = sim.serialPath();
        dv.Baudrate = QStringLiteral("115200");
    }

    // Polls every 10 ms, processing events, until the first end or the deadline. It returns true
    // only for exactly one end, so a second end before the check also fails.
    bool waitEnd(int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        while (ends == 0 && !deadline.hasExpired())
            QTest::qWait(10);
        return ends == 1;
    }

    QString statusText() const
    {
        QStringList s;
        for (const auto& [t, c] : statuses)
            s << QStringLiteral("%1 (%2)").arg(t).arg(c);
        // Gives messages like "Timeout (-200)". Several tests compare this text exactly, so its
        // format is part of their expectations.
        return s.join(QStringLiteral("; "));
    }
    bool hasStatus(const QString& text, int code) const { return statuses.contains({text, code}); }
};

// What went out after the erase command: the frames and the end byte.
QByteArray afterErase(const TBootloaderSimulator& sim)
{
    const QByteArray r = sim.received();
    // The data follows the last 'w' the simulator received. With no 'w', the result is empty, so a
    // comparison with real frames fails.
    const qsizetype w = r.lastIndexOf('w');
    return w < 0 ? QByteArray() : r.mid(w + 1);
}

} // namespace

class TstUpload : public QObject
{
    Q_OBJECT
private slots:
    void decodeAnswer_data();
    void decodeAnswer();
    void componentReadsTheAnswer_data();
    void componentReadsTheAnswer();
    void ownerHeader();
    void guards();
    void threeFramesFor300Bytes();
    void badImageIsNeverSent_data();
    void badImageIsNeverSent();
    void decision_data();
    void decision();
    void noResponse_data();
    void noResponse();
    void droppedAcknowledgement_data();
    void droppedAcknowledgement();
    void softResetCommand_data();
    void softResetCommand();
    void stopIsAFailure_data();
    void stopIsAFailure();
    void lineLostMidUpload();
    void networkThroughTheModule();
};

void TstUpload::decodeAnswer_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("ownHeader");
    // posted is what DecodeAnswer returns, the answer text it kept. It is empty when the answer is
    // dropped.
    QTest::addColumn<QString>("posted");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mcu");
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QString>("ver");
    const QString none;
    QTest::newRow("the example") << "&128,7000,ATmega32,16MHz,1.2" << none << "&128,7000,ATmega32,16MHz,1.2"
                                 << 128 << "7000" << "ATmega32" << "16MHz" << "1.2";
    QTest::newRow("prompts before, spaces, parentheses")
        << " ?(& 64 , 1E00 ,ATtiny85, 8MHz ,0.9)\r\n" << none << "?(& 64 , 1E00 ,ATtiny85, 8MHz ,0.9)"
        << 64 << "1E00" << "ATtiny85" << "8MHz" << "0.9";
    QTest::newRow("missing fields") << "&128,7000" << none << "&128,7000" << 128 << "7000" << "" << "" << "";
    // A page size that is no number: the answer is dropped, the other fields stay as they were.
    QTest::newRow("page size no number") << "&abc,7000,ATmega32" << none << "" << -1 << "" << "" << "" << "";
    // Whitespace alone gives nothing to post, and the page size stays 0, not the -1 of an
    // unreadable page size.
    QTest::newRow("nothing") << "  \r\n" << none << "" << 0 << "" << "" << "" << "";
    // An own header names the page size and the address; the answer's fields keep their places.
    QTest::newRow("own header: page and address from it")
        << "#X1,0,ATmega8,8MHz,2" << "i,#,*,64,1800,X1" << "#X1,0,ATmega8,8MHz,2" << 64 << "1800" << "ATmega8"
        << "8MHz" << "2";
    // The answer lacks the header's sixth part, X1, so it is dropped. The page size and address
    // still come from the header.
    QTest::newRow("own header: hidden text missing")
        << "#X2,0,ATmega8" << "i,#,*,64,1800,X1" << "" << 64 << "1800" << "" << "" << "";
    QTest::newRow("own header: page size no number") << "#X1,0,ATmega8" << "i,#,*,sixty,1800,X1" << "" << -1 << ""
                                                     << "" << "" << "";
}

void TstUpload::decodeAnswer()
{
    QFETCH(QString, raw);
    QFETCH(QString, ownHeader);
    QFETCH(QString, posted);
    QFETCH(int, page);
    QFETCH(QString, address);
    QFETCH(QString, mcu);
    QFETCH(QString, cpu);
    QFETCH(QString, ver);
    TBLSINFO info;
    // An empty header string stands for "no own header".
    QCOMPARE(TUploadThread::DecodeAnswer(raw, TBlsHeader::Parse(ownHeader), info), posted);
    QCOMPARE(info.PageSize, page);
    QCOMPARE(info.BLSAddress, address);
    QCOMPARE(info.Microcontroller, mcu);
    QCOMPARE(info.F_CPU, cpu);
    QCOMPARE(info.BLSVer, ver);
}

void TstUpload::componentReadsTheAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("hstart");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("mcu");
    QTest::addColumn<QString>("ver");
    QTest::newRow("the example") << "&128,7000,ATmega32,16MHz,1.2" << "&" << 128 << "ATmega32" << "1.2";
    // Unlike DecodeAnswer's -1, ParseInfoBLS falls back to a page size of 128 when the field is
    // not a number.
    QTest::newRow("page size no number: 128") << "&x,7000,ATmega8,8MHz,2" << "&" << 128 << "ATmega8" << "2";
    QTest::newRow("own marker") << "#256,F000,ATmega128,16MHz,3" << "#" << 256 << "ATmega128" << "3";
}

void TstUpload::componentReadsTheAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, hstart);
    QFETCH(int, page);
    QFETCH(QString, mcu);
    QFETCH(QString, ver);
    const TBLSINFO info = TDvBootload::ParseInfoBLS(answer, hstart);
    QCOMPARE(info.PageSize, page);
    QCOMPARE(info.Microcontroller, mcu);
    QCOMPARE(info.BLSVer, ver);
}

void TstUpload::ownerHeader()
{
    TDvBootload dv;
    dv.SetOwnerHeader(QStringLiteral(" j , # ,! ,64"));
    // GetOwnerHeader returns the text exactly as set, spaces included. Parse trims each
    // comma-separated part.
    QCOMPARE(dv.GetOwnerHeader(), QStringLiteral(" j , # ,! ,64"));
    const TBlsHeader h = TBlsHeader::Parse(dv.GetOwnerHeader());
    QVERIFY(h.bOwnHeader);
    QCOMPARE(h.hinfo, QStringLiteral("j"));
    QCOMPARE(h.hstart, QStringLiteral("#"));
    QCOMPARE(h.hstop, QStringLiteral("!"));
    QCOMPARE(h.hpage, QStringLiteral("64"));
    // Only four parts are given, so the address part is empty.
    QCOMPARE(h.hadr, QString());

    // The worker uses it: the request and the terminator come from the header.
    TBootloaderSimulator sim;
    sim.options().InfoRequest = 'j';
    // The answer starts with the header's "#" and ends with its "!". The worker must take both
    // marks from the header.
    sim.options().Answer = "#64,ATmega8!";
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    run.dv.SetOwnerHeader(QStringLiteral("j,#,!,64,1800"));
    run.dv.CheckBLS();
    QVERIFY(run.waitEnd());
    QCOMPARE(sim.infoRequest(), QByteArray("j"));
    QCOMPARE(run.endStatus, 0);
    QCOMPARE(run.infos.size(), 1);
    QCOMPARE(run.infos[0].PageSize, 64);
}

void TstUpload::guards()
{
    TRun run;
    run.dv.UseVELMO_WIFI = true;
    run.dv.UploadBIN();
    run.dv.CheckBLS();
    // Each call reports its own status, and neither starts a worker, because WiFi mode is on with
    // no connection.
    QCOMPARE(run.statuses.size(), 2);
    QVERIFY(run.hasStatus(QStringLiteral("WiFi not connected"), -200));
    QVERIFY(!run.dv.WorkerRunning());

    // A second request while the first runs.
    TBootloaderSimulator sim;
    // A silent simulator keeps the first check running while the second one is asked for.
    sim.options().Silent = true;
    QVERIFY(sim.startSerial());
    run.statuses.clear();
    run.serial(sim);
    run.dv.CheckBLS();
    run.dv.CheckBLS();
    QCOMPARE(run.statuses.value(0), qMakePair(QStringLiteral("Thread is Active, try again"), -250));
    // Stops the worker that is still waiting on the silent bootloader.
    run.dv.StopUpload();
}

void TstUpload::threeFramesFor300Bytes()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prog.bin"));
    const QByteArray data = TestFiles::randomBytes(300, 7);
    QVERIFY(TestFiles::writeFile(file, data));

    TBootloaderSimulator sim;
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    QVERIFY(run.dv.ReadBinFromFile(file));
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    QVERIFY2(run.endStatus == 0, qPrintable(run.statusText()));

    // 300 bytes are padded with 84 bytes of FF up to three 128-byte pages, 384 bytes.
    // OnUploadStart reports that padded length.
    const QByteArray padded = data + QByteArray(84, char(0xFF));
    QCOMPARE(run.uploadStart, 384);
    QByteArray frames;
    for (int i = 0; i < 3; ++i)
        frames += '\x01' + padded.mid(i * 128, 128);
    QCOMPARE(afterErase(sim), frames + QByteArray(1, '\0'));
    QCOMPARE(sim.receivedImage(), padded);
    QVERIFY(sim.ended());
    QVERIFY2(sim.errors().isEmpty(), qPrintable(sim.errors().join('\n')));

    QCOMPARE(run.endAction, TMBaction::_upload);
    QCOMPARE(run.uploadOK, 1);
    QCOMPARE(run.eraseStart, 1);
    QCOMPARE(run.eraseEnd, 1);
    // Progress is computed per page: 100·1/3 = 33 and 100·2/3 = 66 after truncation, then 100.
    QCOMPARE(run.progress, QList<int>({33, 66, 100}));
    const QRegularExpression elapsed(QStringLiteral("^\\d\\d m \\d\\d s \\d\\d\\d ms$"));
    for (const QString& t : run.progressTimes)
        QVERIFY2(elapsed.match(t).hasMatch(), qPrintable(t));
    // 65250 ms is 1 min, 5 s and 250 ms, each part zero-padded.
    QCOMPARE(TUploadThread::ElapsedText(65250), QStringLiteral("01 m 05 s 250 ms"));
    // OnInfoBLS fires once per upload, and its action is _upload, not _check_bls.
    QCOMPARE(run.infoActions, QList<TMBaction>({TMBaction::_upload}));
    QCOMPARE(run.infos.value(0).Microcontroller, QStringLiteral("ATmega32"));
    QCOMPARE(run.infos.value(0).BLSAddress, QStringLiteral("7000"));
    // A successful upload emits no status at all.
    QVERIFY(run.statuses.isEmpty());
    // A pseudo-terminal has no modem lines: the reset pulses are skipped, the upload succeeds.
    QVERIFY2(run.notes.join(' ').contains(QStringLiteral("DTR/RTS")), qPrintable(run.notes.join('\n')));
    QVERIFY(run.dv.DvBootCanClose);
}

void TstUpload::badImageIsNeverSent_data()
{
    QTest::addColumn<QByteArray>("bin");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("talks"); // the bootloader is asked who it is before the refusal
    QTest::addColumn<QByteArray>("answer");
    const QByteArray usual = "&128,7000,ATmega32,16MHz,1.2*";
    QTest::newRow("empty image") << QByteArray() << QByteArray() << "The program image is empty" << false << usual;
    QTest::newRow("hex text that is no hex") << QByteArray() << QByteArray("01G2") << "The program image is not valid"
                                             << false << usual;
    // 0x7000 bytes of room below the bootloader of the answer.
    QTest::newRow("larger than the room below the bootloader")
        << QByteArray(0x7000 + 1, 'A') << QByteArray() << "does not fit below the bootloader" << true << usual;
    // A page larger than any flash, no address: refused before the page is even filled.
    QTest::newRow("page size past any flash") << QByteArray("x") << QByteArray() << "does not fit below the bootloader"
                                              << true << QByteArray("&2000000000,?,Big,1MHz,1*");
}

void TstUpload::badImageIsNeverSent()
{
    QFETCH(QByteArray, bin);
    QFETCH(QByteArray, hex);
    QFETCH(QString, why);
    QFETCH(bool, talks);
    QFETCH(QByteArray, answer);
    TBootloaderSimulator sim;
    sim.options().Answer = answer;
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    run.dv.WsadBIN = bin;
    run.dv.WsadHEX = hex;
    if (hex.isEmpty())
        run.dv.UploadBIN();
    else
        run.dv.UploadHEX();
    QVERIFY(run.waitEnd());
    // Each row ends with -1 and exactly one status, carrying the ImageRefused code.
    QCOMPARE(run.endStatus, -1);
    QCOMPARE(run.statuses.size(), 1);
    QVERIFY2(run.statuses[0].first.contains(why), qPrintable(run.statusText()));
    QCOMPARE(run.statuses[0].second, DvBootloadCode::ImageRefused);
    QCOMPARE(run.uploadOK, 0);
    QCOMPARE(run.eraseStart, 0);
    QVERIFY(!sim.erased());
    QVERIFY(!sim.received().contains('w'));
    if (!talks)
        QCOMPARE(sim.received(), QByteArray()); // not even a reset
}

void TstUpload::decision_data()
{
    QTest::addColumn<int>("handler");
    QTest::addColumn<bool>("slowGui");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no OnInfoBLS handler") << int(TRun::THandler::None) << false << false;
    QTest::newRow("handler accepts") << int(TRun::THandler::Accept) << false << false;
    QTest::newRow("handler refuses") << int(TRun::THandler::Refuse) << false << true;
    // The handler accepts, yet the upload is refused, because its answer comes too late.
    QTest::newRow("GUI thread too slow") << int(TRun::THandler::Accept) << true << true;
}

void TstUpload::decision()
{
    QFETCH(int, handler);
    QFETCH(bool, slowGui);
    QFETCH(bool, refused);
    TBootloaderSimulator sim;
    QVERIFY(sim.startSerial());
    TRun run{TRun::THandler(handler)};
    run.serial(sim);
    if (slowGui) {
        // The real budget of 100 waits, and a GUI thread busy from the moment the answer is on
        // its way until the worker has given up: the answer is never handled in time, however
        // fast or slow the machine.
        run.dv.SetDecisionWaits(100);
        // While the simulator's answer is on its way, the loop keeps the test's event loop busy,
        // checking DvBootCanClose every 5 ms for up to 60 s. The handler therefore cannot answer
        // before the worker has given up.
        connect(&sim, &TBootloaderSimulator::answered, this, [&run] {
            QDeadlineTimer deadline(60000);
            while (!run.dv.DvBootCanClose && !deadline.hasExpired())
                QThread::msleep(5);
        });
    }
    // The same arguments to randomBytes are passed again below to rebuild the expected bytes.
    run.dv.WsadBIN = TestFiles::randomBytes(200, 3);
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    if (refused) {
        // The status text itself contains the quotes, and the code is -112.
        QCOMPARE(run.statusText(), QStringLiteral("\"Stop Bad Target - ATmega32\" (-112)"));
        QCOMPARE(run.endStatus, -1);
        QVERIFY(!sim.received().contains('w')); // a refused target is not erased
        QCOMPARE(run.uploadOK, 0);
    } else {
        QVERIFY2(run.endStatus == 0, qPrintable(run.statusText()));
        QCOMPARE(sim.receivedImage().left(200), TestFiles::randomBytes(200, 3));
        QCOMPARE(run.uploadOK, 1);
    }
}

void TstUpload::noResponse_data()
{
    QTest::addColumn<bool>("noise");
    QTest::newRow("bootloader sends noise") << true;
    QTest::newRow("silent bootloader") << false;
}

void TstUpload::noResponse()
{
    QFETCH(bool, noise);
    TBootloaderSimulator sim;
    sim.options().Noise = noise;
    // Exactly one of the two options is set, so each row tests one kind of no-answer.
    sim.options().Silent = !noise;
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    run.dv.WsadBIN = "program";
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    // The status begins with the port path. The end action is _check_bls even though an upload was
    // asked for, because the failure lies in the check step.
    QCOMPARE(run.statusText(), sim.serialPath() + QStringLiteral(" - no response from BLS (-100)"));
    QCOMPARE(run.endAction, TMBaction::_check_bls);
    QCOMPARE(run.endStatus, -1);
    // The bootloader never answered a prompt, so no info request was sent.
    QCOMPARE(sim.infoRequest(), QByteArray());
    if (noise)
        QVERIFY(sim.promptsSent() >= 90); // it kept talking, and the budget ran out
}

void TstUpload::droppedAcknowledgement_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("ok");
    QTest::newRow("late, within the budget") << 1500 << true;
    QTest::newRow("never, beyond the budget") << -1 << false;
}

void TstUpload::droppedAcknowledgement()
{
    QFETCH(int, lateMs);
    QFETCH(bool, ok);
    TBootloaderSimulator sim;
    // The acknowledgement of page 1 comes 1500 ms late, or, with -1, never comes at all.
    sim.options().DropAckAfterPage = 1;
    sim.options().DroppedAckLateMs = lateMs;
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    // Four pages of 128 bytes, so the dropped acknowledgement falls in the middle of the transfer.
    const QByteArray data = TestFiles::randomBytes(4 * 128, 5);
    run.dv.WsadBIN = data;
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd(30000));
    if (ok) {
        QVERIFY2(run.endStatus == 0, qPrintable(run.statusText()));
        QCOMPARE(sim.receivedImage(), data);
        QVERIFY(sim.ended());
    } else {
        QCOMPARE(run.statusText(), QStringLiteral("Timeout (-200)"));
        QCOMPARE(run.endStatus, -1);
        // Pages 0 and 1 arrived, and the missing acknowledgement ends the upload with Timeout -200
        // before page 2.
        QCOMPARE(sim.pagesReceived(), 2);
        QVERIFY(!sim.ended()); // no end byte after a failed transfer
        QCOMPARE(run.uploadOK, 0);
    }
}

void TstUpload::softResetCommand_data()
{
    QTest::addColumn<bool>("cr");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("with CR") << true << QByteArray("AT+RST?\r");
    QTest::newRow("as stored") << false << QByteArray("  AT+RST?  ");
}

void TstUpload::softResetCommand()
{
    QFETCH(bool, cr);
    QFETCH(QByteArray, sent);
    TBootloaderSimulator sim;
    sim.options().WaitForReset = true; // quiet until the command arrives
    QVERIFY(sim.startSerial());
    TRun run;
    run.serial(sim);
    // With CR, the command is sent trimmed and followed by "\r". Without it, the command goes out
    // exactly as stored, spaces included.
    run.dv.SoftRSTCommand = QStringLiteral("  AT+RST?  ");
    run.dv.UseCRafterSoftRST = cr;
    run.dv.CheckBLS();
    QVERIFY(run.waitEnd());
    QVERIFY2(run.endStatus == 0, qPrintable(run.statusText()));
    QCOMPARE(run.endAction, TMBaction::_check_bls);
    QCOMPARE(sim.beforeRequest(), sent);
    QCOMPARE(run.infoActions, QList<TMBaction>({TMBaction::_check_bls}));
    QCOMPARE(run.infos.value(0).PageSize, 128);
    // A check alone never sends the erase command.
    QVERIFY(!sim.received().contains('w'));
}

void TstUpload::stopIsAFailure_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("serial") << false;
    QTest::newRow("network") << true;
}

void TstUpload::stopIsAFailure()
{
    QFETCH(bool, network);
    TBootloaderSimulator sim;
    TModuleSimulator module;
    TRun run;
    if (network) {
        // The bootloader simulator listens on UDP. The module simulator forwards its data port to
        // it, and dv addresses the module's data and assist ports on 127.0.0.1.
        QVERIFY(sim.startUdp());
        QVERIFY(module.start());
        module.bridgeTo(QHostAddress(QHostAddress::LocalHost), sim.port());
        run.dv.SetRemoteIP(QStringLiteral("127.0.0.1"));
        run.dv.SetRemotePort(QString::number(module.dataPort()));
        run.dv.SetAssistPort(QString::number(module.assistPort()));
        run.dv.UseVELMO_WIFI = true;
        run.dv.SetWiFiActive(true);
        // Waits until the component reports the WiFi connection as active before uploading.
        QTRY_VERIFY(run.dv.WiFiActive());
    } else {
        QVERIFY(sim.startSerial());
        run.serial(sim);
    }
    // The stop comes before page 1 is acknowledged.
    connect(&sim, &TBootloaderSimulator::pageReceived, this, [&](int page) {
        if (page == 1)
            run.dv.StopUpload();
    });
    run.dv.WsadBIN = TestFiles::randomBytes(8 * 128, 9);
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    QVERIFY(run.hasStatus(QStringLiteral("Upload stopped"), DvBootloadCode::Stopped));
    QCOMPARE(run.endStatus, -1);
    QCOMPARE(run.uploadOK, 0);
    // The stop ends the transfer after pages 0 and 1 with a Stopped status, and no end byte is
    // sent.
    QCOMPARE(sim.pagesReceived(), 2);
    QVERIFY(!sim.ended());
}

void TstUpload::lineLostMidUpload()
{
    // A QPointer, because the simulator is destroyed in the middle of the test. isNull then shows
    // that the deletion has happened.
    QPointer<TBootloaderSimulator> sim = new TBootloaderSimulator;
    // No page after the second is acknowledged, so the upload cannot end well however late the
    // simulator's removal comes on a busy machine.
    sim->options().SilentAfterPages = 2;
    QVERIFY(sim->startSerial());
    TRun run;
    run.serial(*sim);
    // The adapter is pulled out after the second page.
    connect(sim, &TBootloaderSimulator::pageReceived, sim, [&](int page) {
        if (page == 1)
            sim->deleteLater();
    });
    run.dv.WsadBIN = TestFiles::randomBytes(8 * 128, 2);
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    QTRY_VERIFY(sim.isNull());
    QCOMPARE(run.endStatus, -1);
    QCOMPARE(run.uploadOK, 0);
    // Losing the port produces exactly one status.
    QCOMPARE(run.statuses.size(), 1);
    // The user reads that the port went away, not the system's words for the failed call.
    QCOMPARE(run.statuses[0].first, QStringLiteral("Port ") + run.dv.ComPort
                                        + QStringLiteral(" error # port lost (the adapter was unplugged or the line was closed)"));
}

void TstUpload::networkThroughTheModule()
{
    QTemporaryDir dir;
    // Records out of order with a gap: the image places each at its address.
    const QString file = dir.filePath(QStringLiteral("prog.hex"));
    // The record at 0x10 comes first, and the one at 0 second. The four bytes from 4 to 0xF are
    // left unwritten and become FF.
    QVERIFY(TestFiles::writeFile(file, ":04001000DEADBEEFB4\r\n:0400000001020304F2\r\n:00000001FF\r\n"));
    // 4 data bytes, 12 FF bytes and 4 data bytes: a 20-byte image.
    QByteArray expected = QByteArray::fromHex("01020304") + QByteArray(12, char(0xFF)) + QByteArray::fromHex("DEADBEEF");

    TBootloaderSimulator sim;
    sim.options().PageSize = 16;
    // The bootloader reports 16-byte pages, so the 20 bytes are padded to 32 with 12 more FF
    // bytes. OnUploadStart reports 32.
    sim.options().Answer = "&16,1E00,ATtiny85,8MHz,0.9*";
    QVERIFY(sim.startUdp());
    TModuleSimulator module;
    QVERIFY(module.start());
    module.bridgeTo(QHostAddress(QHostAddress::LocalHost), sim.port());

    TRun run;
    run.dv.UseVELMO_WIFI = true;
    run.dv.SetRemoteIP(QStringLiteral("127.0.0.1"));
    run.dv.SetRemotePort(QString::number(module.dataPort()));
    run.dv.SetAssistPort(QString::number(module.assistPort()));
    run.dv.SetWiFiActive(true);
    QTRY_VERIFY(run.dv.WiFiActive());

    // A failed run first: the check after it reports its own status, not the one left over.
    run.dv.UploadBIN();
    QVERIFY(run.waitEnd());
    QCOMPARE(run.endStatus, -1);
    // Reset so that waitEnd, which needs exactly one end, works for the next request.
    run.ends = 0;
    run.dv.CheckBLS();
    QVERIFY(run.waitEnd());
    QCOMPARE(run.endAction, TMBaction::_check_bls);
    QCOMPARE(run.endStatus, 0);
    QCOMPARE(run.infos.value(0).Microcontroller, QStringLiteral("ATtiny85"));

    run.ends = 0;
    // Cleared so that the failure message below shows only this upload's statuses.
    run.statuses.clear();
    QVERIFY(run.dv.ReadHexFromFile(file));
    run.dv.UploadHEX();
    QVERIFY(run.waitEnd());
    QVERIFY2(run.endStatus == 0, qPrintable(run.statusText()));
    QCOMPARE(run.uploadStart, 32);
    QCOMPARE(sim.receivedImage(), expected + QByteArray(12, char(0xFF)));
    QVERIFY(sim.ended());
    QVERIFY2(sim.errors().isEmpty(), qPrintable(sim.errors().join('\n')));
    QCOMPARE(run.uploadOK, 1);
    // The module's UART side was restarted on its assist port, the bootloader by the command.
    QVERIFY(module.assistMessages().contains("AT+RST?\r"));
    QVERIFY(sim.beforeRequest().contains("AT+RST?\r"));
}

QTEST_GUILESS_MAIN(TstUpload)
#include "tst_upload.moc"
