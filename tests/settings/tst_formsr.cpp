// TDvFormSR on real top-level widgets under the offscreen platform, set up with two screens side
// by side: primary A (0,0 1280x800) and B (1280,0 1024x768).
#include "DvFormSR.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// These two rectangles must match the offscreen screen configuration written in main; initTestCase
// checks that they do.
static const QRect kScreenA(0, 0, 1280, 800);
static const QRect kScreenB(1280, 0, 1024, 768);
// The form's design-time size, which is used whenever no usable size is restored.
static const QSize kDesigned(400, 300);
// Placement of a form named Form1 is stored under this key, below the program's own key.
static const QString kFormKey = QStringLiteral("\\Software\\VelmoWiFiTools\\Form1");

static QByteArray readAll(const QString& fileName)
{
    // A missing file reads as empty, so comparing before and after bytes also shows whether
    // anything was written.
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class tst_FormSR : public QObject
{
    Q_OBJECT

private:
    // Each test gets its own folder holding the JSON store and the program path.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The store is a TDvRegistry backed by the JSON file at m_storeFile; that file doesn't exist
    // until something is written.
    std::unique_ptr<TDvRegistry> m_registry;
    QString m_storeFile;
    // The program path sets the INI file's name and the autostart entry's name and Exec line.
    QString m_program;
    // Forms are owned here and deleted in cleanup.
    QList<QWidget*> m_forms;

    // A form as the program designs it: named, with its design-time size, not shown yet.
    QWidget* newForm(const QString& name = QStringLiteral("Form1"))
    {
        auto* form = new QWidget;
        form->setObjectName(name);
        form->resize(kDesigned);
        m_forms << form;
        return form;
    }
    TDvFormSR* newComponent(QWidget* form) { return new TDvFormSR(form, m_registry.get(), m_program); }

    QString stored(const QString& name, const QString& key = kFormKey) const
    {
        // Absent values show as "<missing>" and DWORD values as "dword:N", so a plain "100" proves
        // the value was stored as a string.
        const auto value = m_registry->ReadValue(key, name);
        if (!value)
            return QStringLiteral("<missing>");
        return value->type == TDvRegistry::ValueType::String ? value->text
                                                             : QStringLiteral("dword:%1").arg(value->dword);
    }
    void store(const QStringList& values)
    {
        QList<std::pair<QString, QString>> pairs;
        for (const QString& v : values)
            pairs.append({v.section('=', 0, 0), v.section('=', 1)});
        QVERIFY(m_registry->WriteStrings(kFormKey, pairs));
    }
    static QString autostartDir()
    {
        // With test mode enabled in initTestCase, this resolves to Qt's test-only configuration
        // location.
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
    }

private slots:
    void initTestCase()
    {
        // Test mode must be on before any standard path is looked up.
        QStandardPaths::setTestModeEnabled(true);
        const QList<QScreen*> screens = QGuiApplication::screens();
        // Every expected position below depends on this screen layout.
        QCOMPARE(screens.size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kScreenA);
        QCOMPARE(screens.at(1)->geometry(), kScreenB);
    }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The program's bin folder exists, but the config folder for the store file is not created
        // here.
        QVERIFY(QDir(m_dir->path()).mkpath("bin"));
        m_storeFile = m_dir->filePath("config/settings.json");
        m_program = m_dir->filePath("bin/VelmoWiFiTools");
        m_registry = std::make_unique<TDvRegistry>(m_storeFile);
        // Autostart entries left by an earlier run are removed.
        QDir(autostartDir()).removeRecursively();
    }
    void cleanup()
    {
        // Forms go first, then the store, then the folder holding the files.
        qDeleteAll(m_forms);
        m_forms.clear();
        m_registry.reset();
        m_dir.reset();
        QDir(autostartDir()).removeRecursively();
    }

    // Showing the form restores its placement; the restore itself writes nothing.
    void restoreOnShow_data()
    {
        // Each row stores name=value strings, shows Form1, then checks the maximized state and,
        // when not maximized, the position and size.
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("restoreOnly");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");

        const QStringList size500{"Width=500", "Height=350"};
        // Centred on A: designed size and restored size.
        const QPoint centred400((1280 - 400) / 2, (800 - 300) / 2);
        // Centred on A: (1280-500)/2 = 390 and (800-350)/2 = 225, against (440, 250) for the
        // designed 400x300.
        const QPoint centred500((1280 - 500) / 2, (800 - 350) / 2);

        // With nothing stored, the form is centred at its designed size.
        QTest::newRow("first run: designed size, centred") << QStringList() << false << false << centred400 << kDesigned;
        QTest::newRow("stored on the primary screen")
            << (size500 + QStringList{"maximized=0", "Top=120", "Left=130"}) << false << false << QPoint(130, 120) << QSize(500, 350);
        QTest::newRow("stored on the second screen")
            << (size500 + QStringList{"Top=200", "Left=1500"}) << false << false << QPoint(1500, 200) << QSize(500, 350);
        // A window spanning the boundary between A and B is kept where it was stored.
        QTest::newRow("across both screens")
            << (size500 + QStringList{"Top=50", "Left=1100"}) << false << false << QPoint(1100, 50) << QSize(500, 350);
        // Windows that are only partly on screen stay put: Left -400 with width 500 still leaves
        // 100 pixels on A.
        QTest::newRow("title bar a little above the top edge")
            << (size500 + QStringList{"Top=-10", "Left=100"}) << false << false << QPoint(100, -10) << QSize(500, 350);
        QTest::newRow("mostly beyond the left edge")
            << (size500 + QStringList{"Top=100", "Left=-400"}) << false << false << QPoint(-400, 100) << QSize(500, 350);
        // Only position stored: the size stays as designed.
        QTest::newRow("only position stored") << QStringList{"Top=10", "Left=20"} << false << false << QPoint(20, 10) << kDesigned;
        // Only size stored: the form is centred using that size, at (390, 225).
        QTest::newRow("only size stored: centred with it") << size500 << false << false << centred500 << QSize(500, 350);
        // A stored 1 does not maximize; the window comes back as a normal one.
        QTest::newRow("maximized=1 restores a normal window")
            << (size500 + QStringList{"maximized=1", "Top=120", "Left=130"}) << false << false << QPoint(130, 120) << QSize(500, 350);
        // Unparsable values count as missing: Width falls back to 400, Height 350 is used, the
        // empty Top and the hex-looking Left trigger centring at (440, 225), and "yes" does not
        // maximize.
        QTest::newRow("non-numeric values count as missing")
            << QStringList{"maximized=yes", "Width=wide", "Height=350", "Top=", "Left=0x10"} << false << false
            << QPoint((1280 - 400) / 2, (800 - 350) / 2) << QSize(400, 350);
        // With RestoreOnlyPosition the stored 500x350 is ignored and the designed size stays.
        QTest::newRow("RestoreOnlyPosition keeps the designed size")
            << (size500 + QStringList{"Top=120", "Left=130"}) << true << false << QPoint(130, 120) << kDesigned;

        // A monitor that is gone: the window would be unreachable, so it is centred.
        QTest::newRow("right of every screen")
            << (size500 + QStringList{"Top=100", "Left=3000"}) << false << false << centred500 << QSize(500, 350);
        // Left 1400 is past A's width and Top 780 is below B's 768-pixel height, so no screen
        // holds the window and it is centred.
        QTest::newRow("below the second screen, beside the first")
            << (size500 + QStringList{"Top=780", "Left=1400"}) << false << false << centred500 << QSize(500, 350);
        // Top -200 puts the title bar above every screen; the body reaching y = 150 does not
        // count, so the window is centred.
        QTest::newRow("title bar above every screen, body visible")
            << (size500 + QStringList{"Top=-200", "Left=100"}) << false << false << centred500 << QSize(500, 350);
        // Left -480 with width 500 leaves only 20 pixels on A; unlike the 100 pixels of the -400
        // row, this is centred.
        QTest::newRow("only a sliver of the title bar on a screen")
            << (size500 + QStringList{"Top=100", "Left=-480"}) << false << false << centred500 << QSize(500, 350);
        // Only-position mode with an unreachable spot centres at the designed size, (440, 250).
        QTest::newRow("far off, only position restored")
            << (size500 + QStringList{"Top=-5000", "Left=-5000"}) << true << false << centred400 << kDesigned;
        // A window larger than A and far off to the right goes to (0, 0) with its size kept,
        // instead of being centred.
        QTest::newRow("larger than the screen and off it: title bar kept inside")
            << QStringList{"Width=1600", "Height=1000", "Top=100", "Left=4000"} << false << false << QPoint(0, 0) << QSize(1600, 1000);

        // A stored 2 maximizes the window, and the stored position and size are not applied; the
        // test only checks that they differ from the stored values.
        QTest::newRow("maximized=2: maximized, nothing else applied")
            << (size500 + QStringList{"maximized=2", "Top=120", "Left=130"}) << false << true << QPoint() << QSize();
    }
    void restoreOnShow()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, restoreOnly);
        QFETCH(bool, maximized);
        QFETCH(QPoint, pos);
        QFETCH(QSize, size);

        if (!values.isEmpty())
            store(values);
        // The store's bytes are captured before the form is shown, to prove the restore writes
        // nothing.
        const QByteArray before = readAll(m_storeFile);

        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        sr->SetRestoreOnlyPosition(restoreOnly);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));

        // After a show, the placement counts as read and may be saved.
        QVERIFY(sr->WasReadPos());
        QVERIFY(sr->PosCanSave());
        QCOMPARE(form->isMaximized(), maximized);
        if (maximized) {
            QVERIFY(form->size() != QSize(500, 350));
            QVERIFY(form->pos() != QPoint(130, 120));
        } else {
            QCOMPARE(form->pos(), pos);
            QCOMPARE(form->size(), size);
        }
        QCOMPARE(readAll(m_storeFile), before);
        // The store file exists only when the row wrote something before the form was shown.
        QCOMPARE(QFile::exists(m_storeFile), !values.isEmpty());
    }

    // The restore runs before the form's own show handling, so the form's showEvent already
    // sees the restored placement.
    void restoreRunsBeforeTheFormsShowEvent()
    {
        struct Form : QWidget {
            QPoint seen;
            // Records the position the form has when its own show handling runs.
            void showEvent(QShowEvent*) override { seen = pos(); }
        };
        store({"Top=111", "Left=222"});
        auto* form = new Form;
        m_forms << form;
        form->setObjectName("Form1");
        form->resize(kDesigned);
        newComponent(form);
        form->show();
        // show() delivers the show event before it returns, so seen holds the position at that
        // moment, with no wait for exposure.
        QCOMPARE(form->seen, QPoint(222, 111));
    }

    // The maximized value written on destroy: 0 for normal, 2 for maximized, 1 for minimized.
    void saveOnDestroy_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("maximizedValue");
        QTest::newRow("normal") << "normal" << "0";
        QTest::newRow("maximized") << "maximized" << "2";
        QTest::newRow("minimized") << "minimized" << "1";
    }
    void saveOnDestroy()
    {
        QFETCH(QString, state);
        QFETCH(QString, maximizedValue);

        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->move(200, 150);
        form->resize(420, 310);
        if (state == "maximized")
            form->showMaximized();
        else if (state == "minimized")
            form->showMinimized();
        // Size and position are captured after the state change, and the stored values must equal
        // them.
        const QSize size = form->size();
        const QPoint pos = form->pos();
        form->close();
        // Closing the form saves nothing; only DoFormDestroy writes.
        QVERIFY(!QFile::exists(m_storeFile)); // nothing stored before the form goes

        sr->DoFormDestroy();
        QCOMPARE(stored("maximized"), maximizedValue);
        QCOMPARE(stored("Width"), QString::number(size.width()));
        QCOMPARE(stored("Height"), QString::number(size.height()));
        QCOMPARE(stored("Top"), QString::number(pos.y()));
        QCOMPARE(stored("Left"), QString::number(pos.x()));
        // Exactly five values are written: maximized, Width, Height, Top and Left.
        QCOMPARE(m_registry->ValueNames(kFormKey).size(), 5);
        // Window state never leaks into the program's typed settings.
        QVERIFY(m_registry->ValueNames("\\Software\\VelmoWiFiTools").isEmpty());
    }

    // A first component saves on a position on screen B; a second component with the same store
    // then restores it.
    void placementSurvivesTheNextRun()
    {
        {
            QWidget* form = newForm();
            TDvFormSR* sr = newComponent(form);
            form->show();
            form->move(1500, 200); // on the second screen
            form->resize(420, 310);
            form->close();
            sr->DoFormDestroy();
        }
        QWidget* form = newForm();
        newComponent(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->pos(), QPoint(1500, 200));
        QCOMPARE(form->size(), QSize(420, 310));
    }

    void doFormDestroySavesOnlyAfterAShow()
    {
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        // Before any show, saving is not allowed and DoFormDestroy writes nothing.
        QVERIFY(!sr->PosCanSave());
        sr->DoFormDestroy();
        QVERIFY(!QFile::exists(m_storeFile));

        form->show();
        form->move(50, 60);
        form->hide();
        // After one show, a hidden form is still saved with its current position.
        sr->DoFormDestroy();
        QCOMPARE(stored("Left"), QString("50"));
        QCOMPARE(stored("Top"), QString("60"));
    }

    void savePosBeforeRestoreWritesNothing()
    {
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        form->move(10, 10);
        // SavePos before any restore writes nothing.
        sr->SavePos();
        QVERIFY(!QFile::exists(m_storeFile));
        QVERIFY(!sr->WasReadPos());

        // ResetPos centres the form and allows saving.
        sr->ResetPos();
        QVERIFY(sr->WasReadPos());
        QCOMPARE(form->pos(), QPoint(1280 / 2 - 400 / 2, 800 / 2 - 300 / 2));
        sr->SavePos();
        QCOMPARE(stored("Left"), QString::number(1280 / 2 - 400 / 2));
        QCOMPARE(stored("Top"), QString::number(800 / 2 - 300 / 2));
        QCOMPARE(stored("maximized"), QString("0"));
    }

    void restoreOnlyPositionStillSavesEverything()
    {
        // RestoreOnlyPosition limits only the restore: the designed 400x300 is saved over the
        // stored 500x350, and the position is saved too.
        store({"Width=500", "Height=350", "Top=120", "Left=130"});
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        sr->SetRestoreOnlyPosition(true);
        form->show();
        QCOMPARE(form->size(), kDesigned);
        form->close();
        sr->DoFormDestroy();
        QCOMPARE(stored("Width"), QString::number(kDesigned.width()));
        QCOMPARE(stored("Height"), QString::number(kDesigned.height()));
        QCOMPARE(stored("Left"), QString("130"));
    }

    // Each form keeps its own key; the component's typed settings are the program's.
    void keysPerFormAndTypedSettings()
    {
        QWidget* main = newForm("Form1");
        QWidget* list = newForm("frmWiFiList");
        TDvFormSR* mainSr = newComponent(main);
        TDvFormSR* listSr = newComponent(list);
        // The component's object name, the program key, and the per-form key built from the form's
        // object name are checked here.
        QCOMPARE(mainSr->objectName(), QString("DvFormSR1"));
        QCOMPARE(mainSr->MainAppRegKey(), QString("\\Software\\VelmoWiFiTools"));
        QCOMPARE(mainSr->AppRegKey(), QString("\\Software\\VelmoWiFiTools\\Form1"));
        QCOMPARE(listSr->AppRegKey(), QString("\\Software\\VelmoWiFiTools\\frmWiFiList"));

        main->show();
        list->show();
        main->move(100, 100);
        list->move(300, 200);
        mainSr->DoFormDestroy();
        listSr->DoFormDestroy();
        QCOMPARE(stored("Left", "\\Software\\VelmoWiFiTools\\Form1"), QString("100"));
        QCOMPARE(stored("Left", "\\Software\\VelmoWiFiTools\\frmWiFiList"), QString("300"));

        // Typed settings written through one form's component live under the program key, so the
        // other component and a TDvAppSettings on the same program path and store read them back
        // as bool, int and string.
        QVERIFY(mainSr->SaveRegINI("autostart", true));
        QVERIFY(mainSr->SaveRegINI("act_page_idx", 2));
        QVERIFY(mainSr->SaveRegINI("RemoteIP", "10.0.0.9"));
        TDvAppSettings program(m_program, m_registry.get());
        QCOMPARE(program.ReadRegINI("autostart", false), true);
        QCOMPARE(listSr->ReadRegINI("act_page_idx", 0), 2);
        QCOMPARE(listSr->ReadRegINI("RemoteIP", "127.0.0.1"), QString("10.0.0.9"));
    }

    void iniMode()
    {
        // In INI mode the file sits beside the program and is named after it.
        const QString iniFile = m_dir->filePath("bin/VelmoWiFiTools.ini");
        {
            QWidget* form = newForm();
            TDvFormSR* sr = newComponent(form);
            // With the registry off, the JSON store is never created, and the INI group is named
            // after the form.
            sr->SetUseRegistry(false);
            QCOMPARE(sr->IniFileName(), iniFile);
            form->show();
            // On the first INI run nothing is stored yet, so the form is centred.
            QCOMPARE(form->pos(), QPoint((1280 - 400) / 2, (800 - 300) / 2));
            form->move(210, 160);
            form->resize(410, 305);
            form->close();
            sr->DoFormDestroy();
        }
        QVERIFY(!QFile::exists(m_storeFile));
        QSettings ini(iniFile, QSettings::IniFormat);
        ini.beginGroup("Form1");
        QStringList keys = ini.childKeys();
        keys.sort();
        // Only four keys are written in INI mode; no maximized entry is among them.
        QCOMPARE(keys, (QStringList{"Height", "Left", "Top", "Width"}));
        QCOMPARE(ini.value("Left").toString(), QString("210"));
        QCOMPARE(ini.value("Top").toString(), QString("160"));
        ini.endGroup();

        // The file is rewritten by QSettings with integer values; the scope's end flushes it
        // before the component reads it.
        QVERIFY(QFile::remove(iniFile));
        {
            QSettings w(iniFile, QSettings::IniFormat);
            w.beginGroup("Form1");
            w.setValue("Top", 160);
            w.setValue("Left", 210);
            w.setValue("Width", 410);
            w.setValue("Height", 305);
        }
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        sr->SetUseRegistry(false);
        form->show();
        QVERIFY(!form->isMaximized());
        QCOMPARE(form->pos(), QPoint(210, 160));
        QCOMPARE(form->size(), QSize(410, 305));
    }

    // Each change is a '|'-separated list of steps: "set: X" calls SetIniFileName(X), while "app"
    // and "custom" choose the name kind.
    void iniFileName_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("iniFileName");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("appRegKey");

        const QString key = "\\Software\\VelmoWiFiTools\\Form1";
        // ".exe" is replaced by ".ini"; a program without it just gets ".ini" appended.
        QTest::newRow("program with .exe") << "/x/VelmoWiFiTools.exe" << "" << "/x/VelmoWiFiTools.ini" << false << key;
        QTest::newRow("program without .exe") << "/x/VelmoWiFiTools" << "" << "/x/VelmoWiFiTools.ini" << false << key;
        // The placeholder, even with a trailing space, maps back to the program's INI name and
        // keeps the app kind.
        QTest::newRow("placeholder with spaces") << "/x/VelmoWiFiTools" << "set: [ApplicationExeName.ini] "
                                                 << "/x/VelmoWiFiTools.ini" << false << key;
        // A custom name is kept verbatim, trailing space included, and not made absolute; the form
        // key gains "_" plus that name.
        QTest::newRow("custom name kept as given") << "/x/VelmoWiFiTools" << "set: my.ini " << "my.ini " << true
                                                   << key + "_my.ini ";
        // Switching back to the app kind restores both the program's INI name and the plain form
        // key.
        QTest::newRow("back to the program's name") << "/x/VelmoWiFiTools" << "set: my.ini|app"
                                                    << "/x/VelmoWiFiTools.ini" << false << key;
        // Choosing the custom kind alone keeps the current name and uses it, full path included,
        // as the key suffix.
        QTest::newRow("custom kind only") << "/x/VelmoWiFiTools" << "custom" << "/x/VelmoWiFiTools.ini" << true
                                          << key + "_/x/VelmoWiFiTools.ini";
    }
    void iniFileName()
    {
        QFETCH(QString, program);
        QFETCH(QString, change);
        QFETCH(QString, iniFileName);
        QFETCH(bool, custom);
        QFETCH(QString, appRegKey);

        QWidget* form = newForm();
        TDvFormSR sr(form, m_registry.get(), program);
        // SkipEmptyParts means an empty change applies no steps.
        for (const QString& step : change.split('|', Qt::SkipEmptyParts)) {
            if (step.startsWith("set: "))
                sr.SetIniFileName(step.mid(5));
            else if (step == "app")
                sr.SetTypeIniName(TDvFormSR::asAppIniName);
            else if (step == "custom")
                sr.SetTypeIniName(TDvFormSR::asCustom);
        }
        QCOMPARE(sr.IniFileName(), iniFileName);
        QCOMPARE(sr.TypeIniName(), custom ? TDvFormSR::asCustom : TDvFormSR::asAppIniName);
        QCOMPARE(sr.AppRegKey(), appRegKey);
    }

    void customKindStoresPlacementUnderItsOwnKey()
    {
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        // Setting a name switches to the custom kind, so the placement is saved under Form1_second
        // while Form1 stays empty, even in registry mode.
        sr->SetIniFileName("second");
        form->show();
        form->move(77, 88);
        sr->DoFormDestroy();
        QCOMPARE(stored("Left", kFormKey + "_second"), QString("77"));
        QCOMPARE(stored("Left"), QString("<missing>"));
    }

    void startWithWindows()
    {
        QWidget* form = newForm();
        TDvFormSR* sr = newComponent(form);
        // The entry is named after the program with ".desktop", inside the autostart folder.
        const QString entry = autostartDir() + "/VelmoWiFiTools.desktop";
        QCOMPARE(sr->AutostartFileName(), entry);

        // Off when there is no entry: nothing happens, not even a folder.
        QVERIFY(!sr->StartWithWindows());
        // Turning off with no entry does nothing, and does not even create the folder.
        sr->SetStartWithWindows(false);
        QVERIFY(!QFileInfo::exists(autostartDir()));

        sr->SetStartWithWindows(true);
        // Turning it on twice still leaves a single entry file.
        sr->SetStartWithWindows(true);
        QCOMPARE(QDir(autostartDir()).entryList(QDir::Files), QStringList{"VelmoWiFiTools.desktop"});
        QVERIFY(sr->StartWithWindows());
        const QByteArray content = readAll(entry);
        QVERIFY(content.startsWith("[Desktop Entry]\n"));
        QVERIFY(content.contains("\nType=Application\n"));
        QVERIFY(content.contains("\nExec=" + m_program.toUtf8() + "\n"));

        // Another instance finds the entry and leaves it alone when asked to add it again.
        QWidget* other = newForm();
        TDvFormSR* otherSr = newComponent(other);
        QFile f(entry);
        // An appended line makes any rewrite by the second component visible.
        QVERIFY(f.open(QIODevice::Append));
        f.write("X-Edited-By-User=true\n");
        f.close();
        const QByteArray edited = readAll(entry);
        otherSr->SetStartWithWindows(true);
        QCOMPARE(readAll(entry), edited);

        sr->SetStartWithWindows(false);
        // Turning off removes the entry, and the other component, which reads the state from the
        // file, now sees it off.
        QVERIFY(!QFileInfo::exists(entry));
        QVERIFY(!otherSr->StartWithWindows());
    }

    void autostartEntryExec_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("entryName");
        QTest::addColumn<QByteArray>("execLine");

        QTest::newRow("plain path") << "/opt/velmo/VelmoWiFiTools" << "VelmoWiFiTools"
                                    << QByteArray("Exec=/opt/velmo/VelmoWiFiTools");
        QTest::newRow("space") << "/opt/Velmo Tools/VelmoWiFiTools.exe" << "VelmoWiFiTools"
                               << QByteArray("Exec=\"/opt/Velmo Tools/VelmoWiFiTools.exe\"");
        QTest::newRow("dollar and backquotes") << "/opt/a$b/`c`/VelmoWiFiTools" << "VelmoWiFiTools"
                                               << QByteArray("Exec=\"/opt/a\\\\$b/\\\\`c\\\\`/VelmoWiFiTools\"");
        QTest::newRow("backslash") << "/opt/back\\slash/VelmoWiFiTools" << "VelmoWiFiTools"
                                   << QByteArray("Exec=\"/opt/back\\\\\\\\slash/VelmoWiFiTools\"");
        QTest::newRow("double quote") << "/opt/say \"hi\"/VelmoWiFiTools" << "VelmoWiFiTools"
                                      << QByteArray("Exec=\"/opt/say \\\\\"hi\\\\\"/VelmoWiFiTools\"");
        // A percent sign is doubled without quoting the path.
        QTest::newRow("percent") << "/opt/100%/VelmoWiFiTools" << "VelmoWiFiTools"
                                 << QByteArray("Exec=/opt/100%%/VelmoWiFiTools");
        QTest::newRow("apostrophe") << "/opt/it's/VelmoWiFiTools" << "VelmoWiFiTools"
                                    << QByteArray("Exec=\"/opt/it's/VelmoWiFiTools\"");
        // The entry name is cut at the first lower-case ".exe": "Velmo.exe.bak" gives "Velmo",
        // while ".EXE" stays part of the name.
        QTest::newRow("name cut at the first .exe") << "/opt/Velmo.exe.bak" << "Velmo"
                                                    << QByteArray("Exec=/opt/Velmo.exe.bak");
        QTest::newRow("upper-case .EXE is part of the name") << "/opt/Velmo.EXE" << "Velmo.EXE"
                                                             << QByteArray("Exec=/opt/Velmo.EXE");
    }
    void autostartEntryExec()
    {
        QFETCH(QString, program);
        QFETCH(QString, entryName);
        QFETCH(QByteArray, execLine);

        QWidget* form = newForm();
        // A stack component fits here because only the entry it writes is checked.
        TDvFormSR sr(form, m_registry.get(), program);
        QCOMPARE(sr.RunValueName(), entryName);
        sr.SetStartWithWindows(true);
        const QByteArray content = readAll(autostartDir() + "/" + entryName + ".desktop");
        const QList<QByteArray> lines = content.split('\n');
        // On failure the whole entry is printed.
        QVERIFY2(lines.contains(execLine), content.constData());
    }
};

int main(int argc, char** argv)
{
    // Two screens side by side, no window frames, so positions are exact.
    QTemporaryDir configDir;
    // The offscreen platform reads this file when QApplication is created, so it must be written
    // and QT_QPA_PLATFORM set before then; the folder lives until main returns.
    const QString config = configDir.filePath("screens.json");
    QJsonArray screens;
    // One JSON object per screen, with name and geometry; initTestCase checks that A comes out as
    // the primary screen.
    for (const auto& [name, rect] : {std::pair{"A", kScreenA}, std::pair{"B", kScreenB}}) {
        screens.append(QJsonObject{{"name", name}, {"x", rect.x()}, {"y", rect.y()},
                                   {"width", rect.width()}, {"height", rect.height()}});
    }
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    // Window frame margins are turned off, so pos() equals the stored Left and Top exactly.
    file.write(QJsonDocument(QJsonObject{{"windowFrameMargins", false}, {"screens", screens}}).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));

    QApplication app(argc, argv);
    tst_FormSR test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formsr.moc"
