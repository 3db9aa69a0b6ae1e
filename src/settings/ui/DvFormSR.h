#pragma once
// TDvFormSR: dropped on a form (a QObject child of it), it brings the form's placement back each
// time the form is shown and stores it when the form is destroyed, and gives the program its
// typed settings (ReadRegINI / SaveRegINI).
//
// Window state lives under AppRegKey() = MainAppRegKey() + "\" + the form's objectName
// ("maximized" 0 normal / 1 minimized / 2 maximized, "Width", "Height", "Top", "Left", all as
// decimal text). Width and Height are the form's client size (what resize() takes); Top and
// Left are the frame's position (what move() takes).
#include "DvAppSettings.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QEvent;

class TDvFormSR : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool RestoreOnlyPosition READ RestoreOnlyPosition WRITE SetRestoreOnlyPosition)
    Q_PROPERTY(QString IniFileName READ IniFileName WRITE SetIniFileName)
    Q_PROPERTY(TApplicationIniName TypeIniName READ TypeIniName WRITE SetTypeIniName)
    Q_PROPERTY(bool UseRegistry READ UseRegistry WRITE SetUseRegistry)

public:
    enum TApplicationIniName { asAppIniName, asCustom };
    Q_ENUM(TApplicationIniName)

    // The placeholder that stands for "the program's path with the extension .ini".
    static const QString AppIniNamePlaceholder; // "[ApplicationExeName.ini]"

    explicit TDvFormSR(QWidget* form, TDvRegistry* registry = nullptr,
                       const QString& programFilePath = QCoreApplication::applicationFilePath());

    // The form calls this first thing in its destructor: stores the placement when the form was
    // shown (restored) in this run.
    void DoFormDestroy();

    bool ReadRegINI(const QString& key, bool def) const { return m_settings.ReadRegINI(key, def); }
    QString ReadRegINI(const QString& key, const QString& def) const { return m_settings.ReadRegINI(key, def); }
    QString ReadRegINI(const QString& key, const char* def) const { return m_settings.ReadRegINI(key, def); }
    int ReadRegINI(const QString& key, int def) const { return m_settings.ReadRegINI(key, def); }
    bool SaveRegINI(const QString& key, bool value) { return m_settings.SaveRegINI(key, value); }
    bool SaveRegINI(const QString& key, const QString& value) { return m_settings.SaveRegINI(key, value); }
    bool SaveRegINI(const QString& key, const char* value) { return m_settings.SaveRegINI(key, value); }
    bool SaveRegINI(const QString& key, int value) { return m_settings.SaveRegINI(key, value); }

    void RestorePos();
    void SavePos();
    void ResetPos();

    bool RestoreOnlyPosition() const { return m_restoreOnlyPosition; }
    void SetRestoreOnlyPosition(bool value) { m_restoreOnlyPosition = value; }
    QString IniFileName() const { return m_iniFileName; }
    void SetIniFileName(const QString& value);
    TApplicationIniName TypeIniName() const { return m_typeIniName; }
    void SetTypeIniName(TApplicationIniName value);
    bool UseRegistry() const { return m_useRegistry; }
    void SetUseRegistry(bool value) { m_useRegistry = value; }

    // The program's entry in the desktop session's autostart folder
    // (<config>/autostart/<RunValueName>.desktop). Reading tells whether the entry exists;
    // writing the last known state again does nothing.
    bool StartWithWindows();
    void SetStartWithWindows(bool value);
    QString RunValueName() const;      // program file name cut before its first ".exe"
    QString AutostartFileName() const; // the entry's full path

    static bool IsWindowsAdmin(); // effective user is root

    QString AppRegKey() const; // per-form key of the window state, as RestorePos/SavePos use it
    QString MainAppRegKey() const { return m_settings.MainAppRegKey(); }
    bool WasReadPos() const { return m_wasReadPos; }
    bool PosCanSave() const { return m_posCanSave; }

    TDvAppSettings& Settings() { return m_settings; }

    // Where a window whose frame would be at frame.topLeft() is put: there when its title strip
    // lies on some screen, otherwise centred on fallbackScreen (kept inside its top-left corner).
    static QPoint ReachablePosition(const QRect& frame, const QRect& fallbackScreen);
    static bool TitleStripOnScreen(const QRect& frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString buildFormKey() const;
    QString formName() const;
    QRect formScreenGeometry() const;
    int readPosValue(const QString& name, int def) const;
    void applyStoredPlacement(int storedWidth, int storedHeight, std::optional<int> top, std::optional<int> left);

    QPointer<QWidget> m_form;
    TDvAppSettings m_settings;
    QString m_programFilePath;
    QString m_iniFileName;
    TApplicationIniName m_typeIniName = asAppIniName;
    bool m_useRegistry = true;
    QString m_appRegKey;
    bool m_startWithWindows = false;
    bool m_wasReadPos = false;
    bool m_restoreOnlyPosition = false;
    bool m_posCanSave = false;
};
