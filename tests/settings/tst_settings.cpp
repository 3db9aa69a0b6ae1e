// The typed settings store: its file, its types, its key paths, several writers on one file,
// and the maker's server addresses kept in it.
#include "AppSettingKeys.h"
#include "DvAppSettings.h"
#include "DvRegistry.h"
#include "FileWriteCounter.h"
#include "MakerServers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using ValueType = TDvRegistry::ValueType;

// Tests the typed settings store through its file, its value types, its key paths, several writers
// sharing one file and the maker's server addresses. The static helpers read and write raw bytes
// and format a stored entry as short text, so tests can check the typed API and the file together.
// init gives each test slot a new temporary folder and a store path inside a subfolder that does
// not exist yet, and cleanup restores that subfolder's permissions before deleting it. Most tests
// build a TDvRegistry on the file and wrap it in TDvAppSettings. The same executable also runs as
// a writer child when started with "--writer", and main checks for that before starting the test
// runner.
static const QString kAppKey = QStringLiteral("\\Software\\VelmoWiFiTools");

static QByteArray readAll(const QString& fileName)
{
    // A file that cannot be opened gives an empty array, so a missing file and an empty file
    // compare equal in the byte checks below.
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static bool writeAll(const QString& fileName, const QByteArray& bytes)
{
    QFile f(fileName);
    // Truncate drops the old content, so planting shorter content leaves no tail of earlier bytes.
    // The result is true only if the open succeeds and every byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A stored value as "string:<text>", "dword:<number>" or "<missing>".
static QString stored(const TDvRegistry& store, const QString& name, const QString& keyPath = kAppKey)
{
    // An empty optional means the name is absent under that key. It becomes "<missing>" below.
    const auto value = store.ReadValue(keyPath, name);
    if (!value)
        return QStringLiteral("<missing>");
    // The fileFormat test expects the stored 4294967295 to print as "dword:-1", so the dword field
    // holds the full 32 bits as a signed number.
    return value->type == ValueType::DWord ? "dword:" + QString::number(value->dword) : "string:" + value->text;
}

static bool isValidJsonObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Both checks are needed. A top-level array parses with no error but is not an object.
    return error.error == QJsonParseError::NoError && doc.isObject();
}

// The value the writers below store under name number i.
static TDvRegistry::Value writerValue(const QString& name, int i)
{
    // Odd indexes store a dword equal to the index, and even indexes store the name as text. For
    // example, "p1_3" becomes dword 3 and "p1_4" becomes string "p1_4". The check after the
    // concurrent run expects exactly this.
    return (i % 2) ? TDvRegistry::Value{ValueType::DWord, QString(), i} : TDvRegistry::Value{ValueType::String, name, 0};
}

// Child mode: "--writer <file> <prefix> <count> <batch>" writes count values (strings and dwords
// in turn) under kAppKey, batch values per write; exit code 0 when every write reported success.
static int runWriter(const QString& fileName, const QString& prefix, int count, int batch)
{
    // Each child process, and the parent, builds its own store object on the shared file.
    TDvRegistry store(fileName);
    // The loop steps by batch, so the last group may be shorter. With count 30 and batch 4 it
    // writes seven groups of 4 and then one of 2 (names 28 and 29).
    for (int i = 0; i < count; i += batch) {
        QList<std::pair<QString, TDvRegistry::Value>> values;
        // qMin keeps the last group from running past count.
        for (int j = i; j < qMin(count, i + batch); ++j)
            values.append({prefix + QString::number(j), writerValue(prefix + QString::number(j), j)});
        // With batch 1, each group holds only index i, so WriteDWord(i) stores the same value
        // writerValue(…, i) would. Larger batches go through WriteValues, so several names land in
        // one call.
        const bool ok = batch == 1 ? ((i % 2) ? store.WriteDWord(kAppKey, values[0].first, i)
                                              : store.WriteString(kAppKey, values[0].first, values[0].first))
                                   : store.WriteValues(kAppKey, values);
        // The first failed write ends the child with exit code 1, and the parent checks that code.
        if (!ok)
            return 1;
    }
    return 0;
}

// Files kept beside the store after it found it unreadable.
static QStringList keptFiles(const QString& storeFile)
{
    const QFileInfo info(storeFile);
    QStringList kept;
    // The pattern is the store file's own name plus ".broken-". The list is sorted by name, so
    // repeated calls return the same order and can be compared.
    for (const QString& name : QDir(info.absolutePath()).entryList({info.fileName() + ".broken-*"}, QDir::Files | QDir::System, QDir::Name))
        kept << info.absolutePath() + "/" + name;
    return kept;
}

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup, which removes every file a test left in it.
    QTemporaryDir* m_dir = nullptr;
    // This path sits inside a subfolder that init does not create, so tests can see when the store
    // first makes it.
    QString m_file;

private slots:
    // Test mode points QStandardPaths at test-only locations, so DefaultFileName and Default()
    // never use the user's real configuration folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        // A folder that does not exist yet: the first write creates it.
        m_file = m_dir->filePath(QStringLiteral("config/VelmoWiFiTools/settings.json"));
    }
    void cleanup()
    {
        // failedWriteLeavesFileIntact makes this folder read-only. Write permission is restored
        // first so that deleting the temporary folder can remove the files inside it. If the
        // folder was never created, setPermissions just fails.
        QFile::setPermissions(QFileInfo(m_file).absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        delete m_dir;
        m_dir = nullptr;
    }

    void defaultFileIsInTheAppConfigFolder()
    {
        // The default store is settings.json directly in the app configuration folder.
        QCOMPARE(TDvRegistry::DefaultFileName(),
                 QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.json");
        // The shared Default() store uses that same file.
        QCOMPARE(TDvRegistry::Default().FileName(), TDvRegistry::DefaultFileName());
    }

    // Each overload's value survives a new store object on the same file, with the stored type
    // the other readers of the store expect.
    void roundTrip_data()
    {
        // "overload" picks which SaveRegINI/ReadRegINI overload runs. storedType and storedData
        // give the raw entry the store must hold afterwards.
        QTest::addColumn<QString>("overload");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QVariant>("storedData");

        // The types are kept as int in the columns and cast back with ValueType(storedType) in
        // roundTrip.
        const int S = int(ValueType::String), D = int(ValueType::DWord);
        // Bools are stored as dwords 1 and 0.
        QTest::newRow("bool true") << "bool" << QVariant(true) << D << QVariant(1);
        QTest::newRow("bool false") << "bool" << QVariant(false) << D << QVariant(0);
        QTest::newRow("text") << "string" << QVariant("127.0.0.1") << S << QVariant("127.0.0.1");
        QTest::newRow("empty text") << "string" << QVariant(QString("")) << S << QVariant(QString(""));
        QTest::newRow("text with quotes, backslashes, line ends")
            << "string" << QVariant("C:\\a \"b\"\r\n{c}") << S << QVariant("C:\\a \"b\"\r\n{c}");
        QTest::newRow("non-ASCII text") << "string" << QVariant("zażółć gęślą ☃") << S << QVariant("zażółć gęślą ☃");
        // Ints are stored as decimal text, not as dwords. For example, -17 becomes "string:-17".
        QTest::newRow("int 0") << "int" << QVariant(0) << S << QVariant("0");
        QTest::newRow("int negative") << "int" << QVariant(-17) << S << QVariant("-17");
        QTest::newRow("int max") << "int" << QVariant(2147483647) << S << QVariant("2147483647");
        // int(-2147483647 - 1) spells the lowest int without the literal 2147483648, which does
        // not fit in an int.
        QTest::newRow("int min") << "int" << QVariant(int(-2147483647 - 1)) << S << QVariant("-2147483648");
    }
    void roundTrip()
    {
        QFETCH(QString, overload);
        QFETCH(QVariant, value);
        QFETCH(int, storedType);
        QFETCH(QVariant, storedData);

        {
            // This inner block destroys the first store and settings, so the reads below come from
            // new objects that must load the file.
            TDvRegistry store(m_file);
            TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
            bool ok = false;
            if (overload == "bool")
                ok = settings.SaveRegINI("key", value.toBool());
            else if (overload == "string")
                ok = settings.SaveRegINI("key", value.toString());
            else
                ok = settings.SaveRegINI("key", value.toInt());
            QVERIFY(ok);
        }

        TDvRegistry store(m_file);
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        if (overload == "bool") {
            // The default is the opposite of the saved bool, so falling back to the default would
            // fail the comparison.
            QCOMPARE(settings.ReadRegINI("key", !value.toBool()), value.toBool());
        } else if (overload == "string") {
            QCOMPARE(settings.ReadRegINI("key", QString("default")), value.toString());
        } else {
            QCOMPARE(settings.ReadRegINI("key", 12345), value.toInt());
        }

        // Builds the expected text the same way stored() formats an entry.
        const QString expected = ValueType(storedType) == ValueType::DWord ? "dword:" + storedData.toString()
                                                                           : "string:" + storedData.toString();
        QCOMPARE(stored(store, "key"), expected);
    }

    // A string literal goes to the string overloads, not to bool.
    void stringLiteralsPickTheStringOverloads()
    {
        TDvRegistry store(m_file);
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        // A pointer to bool is a standard conversion and ranks above the user-defined conversion
        // to QString. The QString result shows that a separate const char* overload exists and is
        // chosen.
        QCOMPARE(settings.ReadRegINI("mod_name", "???"), QString("???"));
        QVERIFY(settings.SaveRegINI("mod_name", "ESP-1"));
        QCOMPARE(stored(store, "mod_name"), QString("string:ESP-1"));
        QCOMPARE(settings.ReadRegINI("mod_name", "???"), QString("ESP-1"));
    }

    void wrongTypeReadsDefault_data()
    {
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QString>("storedText");
        QTest::addColumn<int>("storedDWord");
        QTest::addColumn<QString>("overload");

        const int S = int(ValueType::String), D = int(ValueType::DWord);
        // Text is never coerced to bool, not even "1" or "true". A bool read needs a dword entry.
        QTest::newRow("string '1' read as bool") << S << "1" << 0 << "bool";
        QTest::newRow("string 'true' read as bool") << S << "true" << 0 << "bool";
        // A dword is not turned into text, and an int read only accepts a text entry, as roundTrip
        // stores it.
        QTest::newRow("dword read as string") << D << "" << 1 << "string";
        QTest::newRow("dword read as int") << D << "" << 5 << "int";
    }
    void wrongTypeReadsDefault()
    {
        QFETCH(int, storedType);
        QFETCH(QString, storedText);
        QFETCH(int, storedDWord);
        QFETCH(QString, overload);

        TDvRegistry store(m_file);
        if (ValueType(storedType) == ValueType::String)
            QVERIFY(store.WriteString(kAppKey, "key", storedText));
        else
            QVERIFY(store.WriteDWord(kAppKey, "key", storedDWord));
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        if (overload == "bool") {
            // Both defaults are tried, so the result must follow the default passed each time
            // rather than anything stored.
            QCOMPARE(settings.ReadRegINI("key", false), false);
            QCOMPARE(settings.ReadRegINI("key", true), true);
        } else if (overload == "string") {
            QCOMPARE(settings.ReadRegINI("key", QString("dflt")), QString("dflt"));
        } else {
            QCOMPARE(settings.ReadRegINI("key", 77), 77);
        }
    }

    void integerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");

        // Accepted text is an optional sign followed by ASCII digits within the 32-bit int range.
        // Leading zeros are allowed.
        QTest::newRow("plain") << "123" << 123;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("plus sign") << "+7" << 7;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
        // One above the int maximum is rejected rather than wrapped, so the default 42 comes back.
        QTest::newRow("overflow") << "2147483648" << 42;
        QTest::newRow("underflow") << "-2147483649" << 42;
        QTest::newRow("huge") << "99999999999999999999" << 42;
        QTest::newRow("empty") << "" << 42;
        QTest::newRow("sign only") << "-" << 42;
        // Spaces, hex, exponents, fractions and digits from other scripts are all rejected, not
        // trimmed or partly parsed.
        QTest::newRow("leading space") << " 12" << 42;
        QTest::newRow("trailing space") << "12 " << 42;
        QTest::newRow("trailing letters") << "12abc" << 42;
        QTest::newRow("hex") << "0x10" << 42;
        QTest::newRow("exponent") << "1e3" << 42;
        QTest::newRow("fraction") << "1.5" << 42;
        QTest::newRow("other script digits") << QString::fromUtf8("\u0663") << 42;
    }
    void integerText()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        TDvRegistry store(m_file);
        QVERIFY(store.WriteString(kAppKey, "act_page_idx", text));
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        // Reading through the settings and calling DvStrictDecimal directly must agree.
        // DvStrictDecimal returns an empty optional on rejection, which value_or turns into the
        // same 42.
        QCOMPARE(settings.ReadRegINI("act_page_idx", 42), expected);
        QCOMPARE(DvStrictDecimal(text).value_or(42), expected);
    }

    void emptyKey()
    {
        TDvRegistry store(m_file);
        // The store itself accepts an empty value name.
        QVERIFY(store.WriteString(kAppKey, "", "stored under the unnamed value"));
        // The dword replaces the text just stored under the same empty name.
        QVERIFY(store.WriteDWord(kAppKey, "", 1));
        const QByteArray before = readAll(m_file);

        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        // The settings layer treats an empty key as absent. Each read returns whichever default is
        // passed, even though the store holds a value.
        QCOMPARE(settings.ReadRegINI("", true), true);
        QCOMPARE(settings.ReadRegINI("", false), false);
        QCOMPARE(settings.ReadRegINI("", QString("d")), QString("d"));
        QCOMPARE(settings.ReadRegINI("", 9), 9);
        // Every save overload refuses the empty key. The byte comparison below shows the file was
        // not touched.
        QVERIFY(!settings.SaveRegINI("", true));
        QVERIFY(!settings.SaveRegINI("", QString("x")));
        QVERIFY(!settings.SaveRegINI("", "x"));
        QVERIFY(!settings.SaveRegINI("", 3));
        QCOMPARE(readAll(m_file), before);
    }

    void missingStoreReadsDefaultsAndWritesNothing()
    {
        TDvRegistry store(m_file);
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        // These reads fall back to their defaults on a store with no file.
        QCOMPARE(settings.ReadRegINI("SrvLocalPort", "2200"), QString("2200"));
        QCOMPARE(settings.ReadRegINI("autostart", false), false);
        QCOMPARE(settings.ReadRegINI("act_page_idx", 0), 0);
        QVERIFY(!store.KeyExists(kAppKey));
        QVERIFY(!QFile::exists(m_file));
        // Reading alone never creates the file or its folder.
        QVERIFY(!QFileInfo::exists(QFileInfo(m_file).absolutePath()));
    }

    // The file as the README describes it, read and written.
    void fileFormat()
    {
        // writeAll cannot create folders, so the folder is made first.
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        // A hand-written file. "big" is the 32-bit maximum and "toobig" one above it. "half" is
        // fractional, "mistyped" holds text in a dword, "unknown" has an unrecognised type and
        // "bare" is not an object.
        QVERIFY(writeAll(m_file, R"({
            "format": "VelmoWiFiTools settings", "version": 1,
            "keys": {
              "Software\\VelmoWiFiTools": {
                "RemoteIP":  { "type": "string", "data": "10.0.0.7" },
                "autostart": { "type": "dword",  "data": 1 },
                "big":       { "type": "dword",  "data": 4294967295 },
                "toobig":    { "type": "dword",  "data": 4294967296 },
                "half":      { "type": "dword",  "data": 1.5 },
                "mistyped":  { "type": "dword",  "data": "1" },
                "unknown":   { "type": "qword",  "data": 1 },
                "bare":      "text"
              },
              "Software\\VelmoWiFiTools\\Form1": {}
            } })"));

        TDvRegistry store(m_file);
        TDvAppSettings settings("/usr/bin/VelmoWiFiTools", &store);
        QCOMPARE(settings.ReadRegINI("RemoteIP", "127.0.0.1"), QString("10.0.0.7"));
        QCOMPARE(settings.ReadRegINI("autostart", false), true);
        // The full unsigned 32-bit range is accepted. It comes back in the signed field as -1.
        QCOMPARE(stored(store, "big"), QString("dword:-1"));
        // Each malformed entry is skipped alone, while the valid entries in the same key still
        // load.
        for (const char* ignored : {"toobig", "half", "mistyped", "unknown", "bare"})
            QVERIFY2(!store.ReadValue(kAppKey, ignored), ignored);
        // A key written as an empty object still exists.
        QVERIFY(store.KeyExists(kAppKey + "\\Form1"));

        // In the file, key paths carry no leading backslash, unlike kAppKey. The checks below
        // expect "Software\\…" names.
        QVERIFY(store.WriteDWord(kAppKey, "negative", -2));
        QVERIFY(store.WriteString(kAppKey + "\\frmWiFiList", "Width", "300"));
        const QJsonObject root = QJsonDocument::fromJson(readAll(m_file)).object();
        QCOMPARE(root.value("format").toString(), QString("VelmoWiFiTools settings"));
        QCOMPARE(root.value("version").toInt(), 1);
        const QJsonObject keys = root.value("keys").toObject();
        QVERIFY(keys.contains("Software\\VelmoWiFiTools\\Form1")); // an empty key stays
        const QJsonObject app = keys.value("Software\\VelmoWiFiTools").toObject();
        QCOMPARE(app.value("negative").toObject().value("type").toString(), QString("dword"));
        // A negative dword is written as the JSON number -2.
        QCOMPARE(app.value("negative").toObject().value("data").toInt(), -2);
        QCOMPARE(app.value("RemoteIP").toObject().value("type").toString(), QString("string"));
        QCOMPARE(app.value("RemoteIP").toObject().value("data").toString(), QString("10.0.0.7"));
        // Writing to a subkey that did not exist adds it under its full path.
        QCOMPARE(keys.value("Software\\VelmoWiFiTools\\frmWiFiList").toObject().value("Width").toObject().value("data").toString(),
                 QString("300"));
    }

    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row is content the store cannot use. "keys not an object" is valid JSON with the
        // wrong shape.
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("maximized=2\r\nWidth=300\r\n");
        QTest::newRow("cut short") << QByteArray("{\"keys\": {\"Software\\\\VelmoWiFiTools\": {\"RemoteIP\": {\"type\": \"str");
        QTest::newRow("array") << QByteArray(R"([{"RemoteIP": "1.2.3.4"}])");
        QTest::newRow("keys not an object") << QByteArray(R"({"keys": ["Software\\VelmoWiFiTools"]})");
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x7b\x01", 5); // 0x7b is an opening brace
    }
    void damagedFile()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QVERIFY(writeAll(m_file, content));

        TDvRegistry store(m_file);
        // A program name ending in .exe still maps to the same app key.
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools.exe", &store);
        // An unreadable file reads as an empty store, so the default comes back.
        QCOMPARE(settings.ReadRegINI("RemoteIP", "127.0.0.1"), QString("127.0.0.1"));
        QVERIFY(!store.KeyExists(kAppKey));

        // The unreadable file is kept, byte for byte, under a name that tells what happened,
        // and the program hears of it once.
        const QStringList kept = keptFiles(m_file);
        QCOMPARE(kept.size(), 1);
        // The kept name is the store name plus ".broken-" and a stamp of 8 digits, a dash and 6
        // digits, at the end of the path.
        QVERIFY2(QRegularExpression(R"(settings\.json\.broken-\d{8}-\d{6}$)").match(kept[0]).hasMatch(), qPrintable(kept[0]));
        QCOMPARE(readAll(kept[0]), content);
        // TakeSetAsideFiles hands over the kept names once and then clears them, so the second
        // call returns nothing.
        QCOMPARE(store.TakeSetAsideFiles(), kept);
        QCOMPARE(store.TakeSetAsideFiles(), QStringList());

        // A write then makes a new valid file and leaves the kept one alone.
        QVERIFY(settings.SaveRegINI("RemoteIP", "10.1.1.1"));
        QVERIFY(isValidJsonObject(readAll(m_file)));
        TDvRegistry fresh(m_file);
        QCOMPARE(stored(fresh, "RemoteIP"), QString("string:10.1.1.1"));
        // The write adds no second kept copy and leaves the first one byte for byte.
        QCOMPARE(keptFiles(m_file), kept);
        QCOMPARE(readAll(kept[0]), content);
    }

    // A store that writes before it ever read keeps the unreadable file too (the close of the
    // window writes without reading first).
    void writeKeepsUnreadableFile()
    {
        // The content is cut off inside a value.
        const QByteArray cut("{\"keys\": {\"Software\\\\VelmoWiFiTools\": {\"RemoteIP\": {\"type\": \"string\", \"da");
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QVERIFY(writeAll(m_file, cut));
        TDvRegistry store(m_file);
        // This store's first access is a write. It must still set the old content aside rather
        // than write over it.
        QVERIFY(store.WriteDWord(kAppKey, "autostart", 1));
        const QStringList kept = keptFiles(m_file);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(kept[0]), cut);
        QCOMPARE(store.TakeSetAsideFiles(), kept);
        // The new file holds only the value just written. Nothing is salvaged from the cut file.
        QCOMPARE(TDvRegistry(m_file).ValueNames(kAppKey), QStringList{"autostart"});
    }

    // Each unreadable file gets its own kept copy; an earlier one is never written over, even
    // within the same second or when its name is already taken.
    void keptFilesNeverOverwriteEachOther()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_file).absolutePath()));
        QStringList planted;
        const QDateTime now = QDateTime::currentDateTime();
        // Plants files stamped with now, now plus 1 second and now plus 2 seconds. A store that
        // names its copies by the time of day will then meet names already taken. Each planted
        // file has its own content, so an overwrite is visible.
        for (int s = 0; s < 3; ++s) {
            planted << m_file + ".broken-" + now.addSecs(s).toString("yyyyMMdd-hhmmss");
            QVERIFY(writeAll(planted.last(), "earlier " + QByteArray::number(s)));
        }

        TDvRegistry store(m_file);
        QList<QByteArray> broken;
        // Each round writes new unreadable content. The read sets it aside and removes the store
        // file, so the next writeAll creates it again.
        for (int i = 0; i < 3; ++i) {
            broken << "not a store " + QByteArray::number(i);
            QVERIFY(writeAll(m_file, broken.last()));
            QVERIFY(!store.ReadValue(kAppKey, "RemoteIP"));
        }
        const QStringList kept = store.TakeSetAsideFiles();
        QCOMPARE(kept.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Each kept copy avoids every planted name and holds the content of its own round.
            QVERIFY(!planted.contains(kept[i]));
            QCOMPARE(readAll(kept[i]), broken[i]);
            QCOMPARE(readAll(planted[i]), "earlier " + QByteArray::number(i));
        }
        // 3 planted files plus 3 kept copies make 6 files matching the pattern.
        QCOMPARE(keptFiles(m_file).size(), 6);
        // After the last set-aside, no store file remains.
        QVERIFY(!QFileInfo::exists(m_file));
    }

    // A write that cannot complete returns false and leaves the old file exactly as it was.
    void failedWriteLeavesFileIntact_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("file size limit reached") << "fsize";
        QTest::newRow("read-only folder") << "readonly";
    }
    void failedWriteLeavesFileIntact()
    {
        QFETCH(QString, fault);
        // Root ignores folder permissions, so the read-only case could not fail. It is skipped
        // there.
        if (fault == "readonly" && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");

        TDvRegistry store(m_file);
        QVERIFY(store.WriteString(kAppKey, "RemoteIP", "10.0.0.1"));
        QVERIFY(store.WriteDWord(kAppKey, "autostart", 1));
        const QByteArray before = readAll(m_file);
        const QString folder = QFileInfo(m_file).absolutePath();
        // Hidden is included so a leftover temporary file whose name starts with a dot would also
        // show up.
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden);

        // Big enough that a file written in place would be cut off at the limit.
        const QString big(20000, QLatin1Char('x'));
        // 20000 characters is far past the 4096-byte limit set below.
        bool ok = true;
        if (fault == "fsize") {
            struct rlimit saved;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process.
            // Ignoring it makes the write call fail with an error instead.
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limited = saved;
            // Only the soft limit is lowered, so setrlimit can raise it back to the saved value.
            limited.rlim_cur = 4096;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            ok = store.WriteString(kAppKey, "RemoteIP", big);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // Owner write permission is removed from the folder while the store file itself stays
            // writable. The test still expects the write to fail, and the file to stay unchanged.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            ok = store.WriteString(kAppKey, "RemoteIP", big);
        }

        QVERIFY(!ok);
        // After the failure the bytes are unchanged and no extra file is left in the folder.
        QCOMPARE(readAll(m_file), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), filesBefore); // no temporary file left
        // The same object still reports the old value, so the failed write did not update what it
        // holds. A fresh object reads the same from disk.
        QCOMPARE(stored(store, "RemoteIP"), QString("string:10.0.0.1"));
        TDvRegistry fresh(m_file);
        QCOMPARE(stored(fresh, "RemoteIP"), QString("string:10.0.0.1"));
        QCOMPARE(stored(fresh, "autostart"), QString("dword:1"));
    }

    void twoObjectsSeeEachOthersWrites()
    {
        TDvRegistry a(m_file);
        TDvRegistry b(m_file);
        QVERIFY(!b.ReadValue(kAppKey, "x")); // b has read (and cached) the empty store

        QVERIFY(a.WriteString(kAppKey, "x", "1"));
        // b writes while its copy still lacks a's value: a's value must survive.
        QVERIFY(b.WriteDWord(kAppKey, "y", 2));
        // Each object sees the other's writes. b's write kept a's "x", so a write merges with the
        // file's current content instead of its own older copy.
        QCOMPARE(stored(b, "x"), QString("string:1"));
        QCOMPARE(stored(a, "y"), QString("dword:2"));
        QCOMPARE(stored(a, "x"), QString("string:1"));

        QVERIFY(a.WriteString(kAppKey, "x", "changed"));
        QCOMPARE(stored(b, "x"), QString("string:changed"));
        // A delete through b shows at once through a. Deleting a name that is already gone returns
        // false.
        QVERIFY(b.DeleteValue(kAppKey, "x"));
        QVERIFY(!a.ReadValue(kAppKey, "x"));
        QVERIFY(!a.DeleteValue(kAppKey, "x"));
        QCOMPARE(stored(a, "y"), QString("dword:2"));

        // Another program replaces the file with content of the same size.
        const QByteArray current = readAll(m_file);
        QByteArray edited = current;
        const qsizetype at = edited.indexOf("\"data\": 2");
        QVERIFY(at > 0);
        edited[at + 8] = '7';
        QCOMPARE(edited.size(), current.size());
        QVERIFY(writeAll(m_file, edited));
        QCOMPARE(stored(a, "y"), QString("dword:7"));
        QCOMPARE(stored(b, "y"), QString("dword:7"));
    }

    // Several programs writing the same file at once: no value is lost and the file stays valid.
    void concurrentProgramsKeepEveryValue_data()
    {
        QTest::addColumn<int>("batch");
        // Batch 1 uses single-value calls and batch 4 uses WriteValues groups, so both write paths
        // run under contention.
        QTest::newRow("one value per write") << 1;
        QTest::newRow("several values per write") << 4;
    }
    void concurrentProgramsKeepEveryValue()
    {
        QFETCH(int, batch);
        const int perWriter = 30;
        const QStringList prefixes{"p1_", "p2_", "p3_"};
        QList<QProcess*> children;
        for (const QString& prefix : prefixes) {
            auto* child = new QProcess(this);
            // The children's output goes to this test's own output.
            child->setProcessChannelMode(QProcess::ForwardedChannels);
            // Starts this same executable. main sees "--writer" with exactly six arguments and
            // runs runWriter without the test runner.
            child->start(QCoreApplication::applicationFilePath(),
                         {"--writer", m_file, prefix, QString::number(perWriter), QString::number(batch)});
            // All three children are started before the parent writes, so four writers overlap on
            // the file.
            QVERIFY(child->waitForStarted());
            children << child;
        }
        // The parent acts as the fourth writer in this process.
        QCOMPARE(runWriter(m_file, "main_", perWriter, batch), 0);
        for (QProcess* child : children) {
            QVERIFY(child->waitForFinished(60000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
            delete child;
        }

        QVERIFY(isValidJsonObject(readAll(m_file)));
        TDvRegistry store(m_file);
        // Every writer's every value must be present with the type writerValue gives it.
        for (const QString& prefix : prefixes + QStringList{"main_"}) {
            for (int i = 0; i < perWriter; ++i) {
                const QString name = prefix + QString::number(i);
                QCOMPARE(stored(store, name), (i % 2) ? "dword:" + QString::number(i) : "string:" + name);
            }
        }
        // 4 writers times 30 values makes exactly 120 names, so no extra or doubled names exist.
        QCOMPARE(store.ValueNames(kAppKey).size(), perWriter * 4);
    }

    void keyPathsAndNames_data()
    {
        QTest::addColumn<QString>("writtenPath");
        QTest::addColumn<QString>("writtenName");
        QTest::addColumn<QString>("askedPath");
        QTest::addColumn<QString>("askedName");
        QTest::addColumn<bool>("found");

        // A leading backslash is optional, letter case is ignored in paths and names, and doubled
        // or trailing separators collapse. Values are not inherited from a parent key, and names
        // must match in full.
        QTest::newRow("same") << "\\Software\\A\\Form1" << "Width" << "\\Software\\A\\Form1" << "Width" << true;
        QTest::newRow("no leading backslash") << "\\Software\\A\\Form1" << "Width" << "Software\\A\\Form1" << "Width" << true;
        QTest::newRow("path letter case") << "\\Software\\A\\Form1" << "Width" << "\\SOFTWARE\\a\\form1" << "Width" << true;
        QTest::newRow("name letter case") << "\\Software\\A" << "RemoteIP" << "\\Software\\A" << "remoteip" << true;
        QTest::newRow("doubled separators") << "\\\\Software\\\\A\\" << "x" << "\\Software\\A" << "x" << true;
        QTest::newRow("other form") << "\\Software\\A\\Form1" << "Width" << "\\Software\\A\\frmWiFiList" << "Width" << false;
        QTest::newRow("parent key") << "\\Software\\A\\Form1" << "Width" << "\\Software\\A" << "Width" << false;
        QTest::newRow("other name") << "\\Software\\A" << "Width" << "\\Software\\A" << "Widths" << false;
    }
    void keyPathsAndNames()
    {
        QFETCH(QString, writtenPath);
        QFETCH(QString, writtenName);
        QFETCH(QString, askedPath);
        QFETCH(QString, askedName);
        QFETCH(bool, found);

        TDvRegistry store(m_file);
        QVERIFY(store.WriteString(writtenPath, writtenName, "v"));
        QCOMPARE(store.ReadValue(askedPath, askedName).has_value(), found);
        QVERIFY(store.KeyExists(writtenPath));
        // Writing a nested key makes each of its parents exist. A prefix of a key's name is not a
        // key.
        QVERIFY(store.KeyExists("\\Software")); // parents exist with their children
        QVERIFY(!store.KeyExists("\\Softwar"));
        // A second write through another spelling changes the same value, not a twin.
        if (found) {
            // Rewriting through the other spelling keeps a single name. That name keeps its first
            // spelling: for example, "RemoteIP" written and then "remoteip" rewritten still lists
            // only "RemoteIP".
            QVERIFY(store.WriteString(askedPath, askedName, "w"));
            QCOMPARE(store.ValueNames(writtenPath), QStringList{writtenName});
            QCOMPARE(stored(store, writtenName, writtenPath), QString("string:w"));
        }
    }

    void appBaseName_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("baseName");
        // Only a trailing ".exe", in any letter case, is removed from the file name, and the
        // folder part is dropped. Other extensions and an inner ".exe" stay.
        QTest::newRow("windows name") << "VelmoWiFiTools.exe" << "VelmoWiFiTools";
        QTest::newRow("linux name") << "VelmoWiFiTools" << "VelmoWiFiTools";
        QTest::newRow("full path") << "/usr/local/bin/VelmoWiFiTools" << "VelmoWiFiTools";
        QTest::newRow("full path with .exe") << "/opt/velmo/VelmoWiFiTools.exe" << "VelmoWiFiTools";
        QTest::newRow("upper-case .EXE") << "/opt/VELMO.EXE" << "VELMO";
        QTest::newRow(".exe not at the end") << "/opt/tool.exe.old" << "tool.exe.old";
        QTest::newRow("other extension kept") << "/opt/tool.bin" << "tool.bin";
        QTest::newRow("short name") << "/opt/ab" << "ab";
    }
    void appBaseName()
    {
        QFETCH(QString, program);
        QFETCH(QString, baseName);
        QCOMPARE(DvAppBaseName(program), baseName);
        // The app key is "\\Software\\" plus the base name. The Default() store only backs the
        // object here; no value is read from it.
        QCOMPARE(TDvAppSettings(program, &TDvRegistry::Default()).MainAppRegKey(), "\\Software\\" + baseName);
    }

    void renamingTheProgramMovesTheSettings()
    {
        TDvRegistry store(m_file);
        // Three settings objects share one store. The first two reduce to the same base name, so
        // they share values, while the renamed one gets its own key.
        TDvAppSettings windowsName("C:/Program Files/Velmo/VelmoWiFiTools.exe", &store);
        TDvAppSettings linuxName("/usr/bin/VelmoWiFiTools", &store);
        TDvAppSettings renamed("/usr/bin/VelmoWiFiTools-old", &store);

        QVERIFY(windowsName.SaveRegINI("RemotePort", "4445"));
        QCOMPARE(linuxName.ReadRegINI("RemotePort", "4444"), QString("4445"));
        QCOMPARE(renamed.ReadRegINI("RemotePort", "4444"), QString("4444"));
        QVERIFY(renamed.SaveRegINI("RemotePort", "5000"));
        // The renamed program's save goes under its own key and leaves the original value alone.
        QCOMPARE(linuxName.ReadRegINI("RemotePort", "4444"), QString("4445"));
        QVERIFY(store.KeyExists("\\Software\\VelmoWiFiTools-old"));
    }

    // The program's settings saved together: one replacement of the file, every value back
    // with its key's type, and a value another program wrote meanwhile survives.
    void savedTogetherInOneWrite()
    {
        namespace K = AppSettingKeys;
        TDvRegistry store(m_file);
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        QVERIFY(settings.SaveRegINI("RemoteIP", "10.0.0.1")); // makes the folder
        QCOMPARE(settings.ReadText(K::RemoteIP), QString("10.0.0.1")); // cached by this object

        // Another program writes a value this object has not seen.
        TDvRegistry other(m_file);
        // Another store object adds a name the settings object has not cached.
        QVERIFY(other.WriteString(kAppKey, "wifi_name", "Kitchen"));

        // count() is checked as 1 after one Save of ten values, and still 1 after a second
        // identical Save.
        TFileWriteCounter writes(m_file);
        QVERIFY(writes.isValid());
        // Each entry pairs a key with a value of that key's type: text, bool or int.
        const QList<TDvSetting> values{
            {&K::SrvLocalPort, QString("2301")}, {&K::RemoteIP, QString("192.0.2.7")},
            {&K::mod_name, QString("Hall")},      {&K::RemotePort, QString("4999")},
            {&K::autostart, true},                {&K::cbxAddCustomSuffix, false},
            {&K::cbxAddDateTime, true},           {&K::ComPort, QString("/dev/ttyACM0")},
            {&K::baudrate, QString("460800")},    {&K::act_page_idx, 2},
        };
        QVERIFY(settings.Save(values));
        QCOMPARE(writes.count(), 1);

        TDvRegistry fresh(m_file);
        TDvAppSettings again("/opt/velmo/VelmoWiFiTools", &fresh);
        for (const TDvSetting& v : values)
            QCOMPARE(again.Read(*v.Key), v.Value);
        QCOMPARE(stored(fresh, "autostart"), QString("dword:1"));
        QCOMPARE(stored(fresh, "cbxAddCustomSuffix"), QString("dword:0"));
        // An int key is stored as text, as in roundTrip.
        QCOMPARE(stored(fresh, "act_page_idx"), QString("string:2"));
        // The value the other object wrote survives Save, so Save merges with the current file.
        QCOMPARE(stored(fresh, "wifi_name"), QString("string:Kitchen"));

        // Saving the same values again changes nothing on disk.
        QVERIFY(settings.Save(values));
        // An unchanged set of values causes no new write.
        QCOMPARE(writes.count(), 1);
    }

    // A value whose type is not its key's is refused, and the others with it.
    void saveRefusesAValueOfAnotherType()
    {
        namespace K = AppSettingKeys;
        TDvRegistry store(m_file);
        TDvAppSettings settings("/opt/velmo/VelmoWiFiTools", &store);
        // autostart is a bool key given text, so the whole Save is refused, including the valid
        // RemoteIP.
        QVERIFY(!settings.Save({{&K::RemoteIP, QString("10.0.0.9")}, {&K::autostart, QString("1")}}));
        // act_page_idx is an int key, and the text "2" is refused even though it holds digits.
        QVERIFY(!settings.Save({{&K::act_page_idx, QString("2")}}));
        // A refused Save creates no file.
        QVERIFY(!QFileInfo::exists(m_file));
        // RemoteIP still reads its key's default, so no part of the refused Save was stored.
        QCOMPARE(settings.ReadText(K::RemoteIP), QString("127.0.0.1"));
    }

    void makerServers_data()
    {
        QTest::addColumn<QString>("downloadServer"); // stored value, "<none>" for no value
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");

        // Rows cover the default server when nothing is stored, one slash between server and path
        // whether either side has it, a kept base path with the path's doubled slash collapsed,
        // percent-encoded spaces, and a blank entry treated as no value.
        QTest::newRow("default") << "<none>" << "/download/CH341SER.zip" << "https://download.velmo.example/download/CH341SER.zip";
        QTest::newRow("local server") << "http://127.0.0.1:8080" << "/download/CH341SER.zip" << "http://127.0.0.1:8080/download/CH341SER.zip";
        QTest::newRow("server with slash") << "http://127.0.0.1:8080/" << "/download/a.zip" << "http://127.0.0.1:8080/download/a.zip";
        QTest::newRow("path without slash") << "http://127.0.0.1:8080" << "download/a.zip" << "http://127.0.0.1:8080/download/a.zip";
        QTest::newRow("server with base path") << "http://h:1/base/" << "//x/y.INF" << "http://h:1/base/x/y.INF";
        QTest::newRow("space in file name") << "http://h" << "/download/VELMO WIFI ESP-FW.pdf" << "http://h/download/VELMO%20WIFI%20ESP-FW.pdf";
        QTest::newRow("emptied entry") << "  " << "/download/a.zip" << "https://download.velmo.example/download/a.zip";
    }
    void makerServers()
    {
        QFETCH(QString, downloadServer);
        QFETCH(QString, path);
        QFETCH(QString, url);
        TDvRegistry store(m_file);
        TDvAppSettings settings("/usr/bin/VelmoWiFiTools", &store);
        if (downloadServer != "<none>")
            QVERIFY(settings.SaveRegINI("DownloadServer", downloadServer));
        // FullyEncoded makes the space in a file name show as %20.
        QCOMPARE(MakerServers::DownloadUrl(settings, path).toString(QUrl::FullyEncoded), url);
    }

    void makerServerDefaultsAndKeys()
    {
        TDvRegistry store(m_file);
        TDvAppSettings settings("/usr/bin/VelmoWiFiTools", &store);
        // Each server has its own default when no value is stored.
        QCOMPARE(MakerServers::DownloadServer(settings), QString("https://download.velmo.example"));
        QCOMPARE(MakerServers::UpdateServer(settings), QString("https://update.velmo.example"));
        QCOMPARE(MakerServers::HomePage(settings), QString("https://www.velmo.example"));
        QVERIFY(settings.SaveRegINI("UpdateServer", "http://127.0.0.1:9/"));
        QVERIFY(settings.SaveRegINI("HomePage", "http://127.0.0.1:10"));
        // The stored trailing slash does not double against the path's leading slash.
        QCOMPARE(MakerServers::UpdateUrl(settings, "/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF"),
                 QUrl("http://127.0.0.1:9/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF"));
        QCOMPARE(MakerServers::HomePage(settings), QString("http://127.0.0.1:10"));
        // Saving the other two keys leaves the download server at its default.
        QCOMPARE(MakerServers::DownloadServer(settings), QString("https://download.velmo.example"));
    }
};

int main(int argc, char** argv)
{
    // Checked before QCoreApplication exists, so writer children skip the test runner entirely.
    // atoi turns text that is not a number into 0, and a count of 0 writes nothing and returns 0.
    if (argc == 6 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]), atoi(argv[5]));
    QCoreApplication app(argc, argv);
    tst_Settings test;
    // qExec runs the private slots in declaration order, with init before and cleanup after each
    // one.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
