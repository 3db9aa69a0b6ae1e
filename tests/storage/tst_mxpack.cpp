// The build-time packer as a program: its refusals and the blank sector it makes.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_mxPack : public QObject
{
    Q_OBJECT

private:
    // Temporary folder shared by every test function and data row of this class. Files written in
    // one row stay there for later rows unless a test removes them.
    QTemporaryDir FDir;

    // Outcome of one packer run: its exit code (-1 when it timed out or did not exit normally) and
    // everything it wrote to standard error.
    struct TRun
    {
        int ExitCode;
        QString Errors;
    };

    // Runs the program named by the MXPACK macro with the given arguments and waits up to 60
    // seconds. A timeout or crash becomes exit code -1, so it can never match the expected codes 1
    // or 2.
    TRun Run(const QStringList& Arguments)
    {
        QProcess Packer;
        Packer.start(QStringLiteral(MXPACK), Arguments);
        if (!Packer.waitForFinished(60000))
            return {-1, QStringLiteral("did not finish")};
        return {Packer.exitStatus() == QProcess::NormalExit ? Packer.exitCode() : -1,
                QString::fromLocal8Bit(Packer.readAllStandardError())};
    }

    // Writes Bytes to Name inside the temporary folder and returns the full path. It returns an
    // empty string if the file cannot be opened or the write is short.
    QString Write(const QString& Name, const QByteArray& Bytes)
    {
        QFile File(FDir.filePath(Name));
        if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
            return QString();
        return File.fileName();
    }

private slots:
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("message");
        // The item files go into the list as absolute paths, turned into UTF-8 bytes so they can
        // be joined with the list text.
        const QByteArray A = Write(QStringLiteral("a.bin"), "aaa").toUtf8();
        const QByteArray B = Write(QStringLiteral("b.bin"), "bbb").toUtf8();
        QTest::newRow("duplicated name") << "# two items of one name\nboot.bin\t" + A + "\nBOOT.BIN\t" + B + "\n"
                                         << "list.items:3: Duplicated stored item name \"BOOT.BIN\"";
        // Only the second entry names a file that does not exist, and the error must quote that
        // path.
        QTest::newRow("missing file") << "blank.bin\t" + A + "\nboot.bin\t" + A + ".missing\n"
                                      << QString::fromUtf8(A + ".missing");
        QTest::newRow("no tab") << QByteArray("boot.bin ") + A + "\n" << "list.items:1: expected";
        QTest::newRow("no file") << QByteArray("boot.bin\t\n") << "list.items:1: expected";
    }

    // A bad item list stops the build with the line and the reason, and writes no output.
    void refusals()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, message);
        const QString ListFile = Write(QStringLiteral("list.items"), list);
        const QString Output = FDir.filePath(QStringLiteral("out.cpp"));
        // Clears any output left by an earlier row, so the final check proves that this run wrote
        // nothing.
        QFile::remove(Output);
        const TRun Result = Run({QStringLiteral("pack"), ListFile, Output});
        QCOMPARE(Result.ExitCode, 1);
        QVERIFY2(Result.Errors.contains(message), qPrintable(Result.Errors));
        QVERIFY(!QFile::exists(Output));
    }

    // A list file that does not exist fails with code 1, and the error names that file.
    void missingList()
    {
        const TRun Result = Run({QStringLiteral("pack"), FDir.filePath(QStringLiteral("none.items")),
                                 FDir.filePath(QStringLiteral("out.cpp"))});
        QCOMPARE(Result.ExitCode, 1);
        QVERIFY2(Result.Errors.contains(QLatin1String("none.items")), qPrintable(Result.Errors));
    }

    void blankSector()
    {
        const QString Output = FDir.filePath(QStringLiteral("blank.bin"));
        // "blank" takes an output path and a byte count; 4096 must give exactly 4096 bytes of
        // 0xFF.
        QCOMPARE(Run({QStringLiteral("blank"), Output, QStringLiteral("4096")}).ExitCode, 0);
        QFile File(Output);
        QVERIFY(File.open(QIODevice::ReadOnly));
        QCOMPARE(File.readAll(), QByteArray(4096, char(0xFF)));

        // A count that is not a number gives code 1; an unknown command gives the separate code 2.
        QCOMPARE(Run({QStringLiteral("blank"), Output, QStringLiteral("lots")}).ExitCode, 1);
        QCOMPARE(Run({QStringLiteral("unknown")}).ExitCode, 2);
    }
};

QTEST_GUILESS_MAIN(tst_mxPack)
#include "tst_mxpack.moc"
