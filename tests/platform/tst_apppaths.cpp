// The program's folders: the working folder is made whole, scratch files get a private folder.
#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mode bits and owner of path itself (a link is not followed); -1 when it isn't there.
int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

uid_t ownerOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Sets an environment variable for one test and puts the old value back afterwards.
class EnvGuard
{
public:
    EnvGuard(const char* name, const QString& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class tst_AppPaths : public QObject
{
    Q_OBJECT

private slots:
    // The scratch folder is this user's own, 0700, in the runtime folder, never the shared
    // temporary folder.
    void tempDirIsPrivate()
    {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(!runtime.isEmpty());
        const QString dir = AppPaths::TempDir();
        QCOMPARE(dir, runtime + "/VelmoWiFiTools/");
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(ownerOf(dir), ::geteuid());
        QVERIFY(!dir.startsWith(QDir::tempPath() + "/"));
        QVERIFY(!dir.startsWith("/tmp/VelmoWiFiTools"));
        // the same folder again on the next start
        QCOMPARE(AppPaths::TempDir(), dir);
    }

    // What may already stand where the private folder goes.
    void plantedEntries_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("our folder, open to all: mode put back") << "open folder" << true;
        QTest::newRow("link to a folder of ours") << "link to folder" << false;
        QTest::newRow("link to nothing") << "dangling link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("someone else's folder") << "foreign folder" << false;
    }
    void plantedEntries()
    {
        QFETCH(QString, planted);
        QFETCH(bool, accepted);
        if (planted == "foreign folder" && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString target = base.filePath("VelmoWiFiTools");
        const QString elsewhere = base.filePath("elsewhere");
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
        if (planted == "open folder" || planted == "foreign folder") {
            QVERIFY(QDir().mkdir(target));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0777) == 0);
            if (planted == "foreign folder")
                QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
        } else if (planted == "link to folder") {
            QVERIFY(QFile::link(elsewhere, target));
        } else if (planted == "dangling link") {
            QVERIFY(QFile::link(base.filePath("nothing"), target));
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }

        const QString dir = AppPaths::PrivateDirIn(base.path());
        if (accepted) {
            QCOMPARE(dir, target + "/");
            QCOMPARE(modeOf(target), 0700);
        } else {
            QCOMPARE(dir, QString());
            if (planted == "foreign folder")
                QCOMPARE(modeOf(target), 0777); // not ours to change
        }
        // a link is never followed: its target is left as it was and nothing is made there
        QCOMPARE(modeOf(elsewhere), 0755);
        QVERIFY(!QFileInfo::exists(base.filePath("nothing")));
    }

    // A planted link in the runtime folder sends the scratch files to the cache folder instead.
    void tempDirFallsBackWhenRuntimeFolderIsTaken()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString runtime = top.filePath("runtime");
        const QString cache = top.filePath("cache");
        const QString elsewhere = top.filePath("elsewhere");
        QVERIFY(QDir().mkdir(runtime) && QDir().mkdir(elsewhere));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        QVERIFY(QFile::link(elsewhere, runtime + "/VelmoWiFiTools"));
        EnvGuard r("XDG_RUNTIME_DIR", runtime);
        EnvGuard c("XDG_CACHE_HOME", cache); // not there yet: it is made

        const QString dir = AppPaths::TempDir();
        QCOMPARE(dir, cache + "/VelmoWiFiTools/");
        QCOMPARE(modeOf(dir), 0700);
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    // The working folder and its "FW" folder are made with every missing folder above them.
    void workDirIsMadeWhole_data()
    {
        QTest::addColumn<QString>("documents"); // below the test's home; "<unknown>" when not known
        QTest::newRow("no Documents folder") << "Documents";
        QTest::newRow("Documents two levels down, none there") << "data/my docs";
        QTest::newRow("Documents folder unknown") << "<unknown>";
    }
    void workDirIsMadeWhole()
    {
        QFETCH(QString, documents);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        EnvGuard h("HOME", home.path());

        QString workDir;
        if (documents == "<unknown>") {
            workDir = AppPaths::WorkDirFor(QString());
            QCOMPARE(workDir, home.path() + "/VelmoWiFiTools/");
        } else if (documents == "Documents") {
            // This user's Documents folder as the desktop names it, absent on disk.
            workDir = AppPaths::DefaultWorkDir();
            QCOMPARE(workDir, home.path() + "/Documents/VelmoWiFiTools/");
        } else {
            workDir = AppPaths::WorkDirFor(home.filePath(documents));
        }
        QVERIFY(!QFileInfo::exists(workDir));

        AppPaths::PrepareWorkDir(workDir);
        QVERIFY(QFileInfo(workDir).isDir());
        QVERIFY(QFileInfo(AppPaths::FwDirOf(workDir)).isDir());
        // an existing folder is fine on the next start
        AppPaths::PrepareWorkDir(workDir);
        QVERIFY(QFileInfo(AppPaths::FwDirOf(workDir)).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_AppPaths)
#include "tst_apppaths.moc"
