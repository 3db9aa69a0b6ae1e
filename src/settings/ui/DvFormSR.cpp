/*
 * Remembers a form's size and position and manages a login autostart entry for the program. The
 * object watches its form through an event filter, and each non-spontaneous Show calls
 * RestorePos(). RestorePos() reads the placement either from the settings store under a per-form
 * key or from an INI file through QSettings, then moves the window so its title bar can be grabbed
 * on some screen. SavePos() writes the placement back only after RestorePos() or ResetPos() has
 * run, and DoFormDestroy() saves only after a restore. Start at login is a .desktop file in the
 * user's autostart folder.
 */
#include "DvFormSR.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// SetIniFileName() treats this exact text, after trimming, as the request to use the program's own
// INI name.
const QString TDvFormSR::AppIniNamePlaceholder = QStringLiteral("[ApplicationExeName.ini]");

namespace {

// The part of a window that must lie on a screen for the user to reach it: the strip at the top
// of the frame where the title bar is.
constexpr int kTitleStripHeight = 24;
// How much of that strip must be on one screen to grab it: this wide (or the whole strip when the
// window is narrower) and this high.
constexpr int kGrabWidth = 48;
constexpr int kGrabHeight = 8;

// Keeps the folder: "/opt/t/Tool.EXE" gives "/opt/t/Tool.ini", and "/opt/t/tool" gives
// "/opt/t/tool.ini".
QString iniNameForProgram(const QString& programFilePath)
{
    QString name = programFilePath;
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name + QStringLiteral(".ini");
}

// Desktop Entry string escapes (the outer level of every value).
QString desktopStringEscape(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // Only these four characters are escaped; everything else, including non-ASCII text,
        // passes through.
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// One argument of an Exec key: quoted when it holds a reserved character, '%' doubled (it would
// start a field code), then the string escapes.
QString desktopExecArgument(const QString& argument)
{
    // Any of these characters, or an empty argument, forces double quotes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    QString arg;
    if (quote) {
        arg += QLatin1Char('"');
        for (const QChar c : argument) {
            // Inside quotes only these four are backslash-escaped. For example, a\b c becomes
            // "a\\b c", and the string escape then doubles both backslashes, so the file holds
            // four.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += c;
        }
        arg += QLatin1Char('"');
    } else {
        arg = argument;
    }
    // The doubling runs after quoting, so a '%' in the path never starts a field code such as %f.
    arg.replace(QLatin1String("%"), QLatin1String("%%"));
    return desktopStringEscape(arg);
}

} // namespace

TDvFormSR::TDvFormSR(QWidget* form, TDvRegistry* registry, const QString& programFilePath)
    : QObject(form)
    , m_form(form)
    , m_settings(programFilePath, registry)
    , m_programFilePath(programFilePath)
{
    setObjectName(QStringLiteral("DvFormSR1"));
    // Must run before buildFormKey(), because a custom INI name becomes part of the form's key.
    SetIniFileName(AppIniNamePlaceholder);
    m_appRegKey = buildFormKey();
    // With a null form nothing is filtered, and RestorePos() and SavePos() only update flags.
    if (form)
        form->installEventFilter(this);
}

bool TDvFormSR::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the form's own showEvent. Shows that come from the window
    // system (a minimized window coming back) are not the form being shown again.
    if (watched == m_form && event->type() == QEvent::Show && !event->spontaneous())
        RestorePos();
    // Returning the base result lets the Show event go on to the form.
    return QObject::eventFilter(watched, event);
}

void TDvFormSR::DoFormDestroy()
{
    // Saves only when RestorePos() has run, so a form closed before it was ever shown doesn't
    // overwrite the stored values.
    if (m_posCanSave)
        SavePos();
}

QString TDvFormSR::formName() const
{
    if (!m_form)
        return QString();
    const QString name = m_form->objectName();
    // Falls back to the class name when the form has no object name, so the key is never just the
    // bare program key.
    return name.isEmpty() ? QString::fromLatin1(m_form->metaObject()->className()) : name;
}

QString TDvFormSR::buildFormKey() const
{
    // For example "\Software\Tool\MainForm". A custom INI name is appended after "_", so forms
    // with different INI names keep separate placements.
    QString key = m_settings.MainAppRegKey() + QLatin1Char('\\') + formName();
    if (m_typeIniName == asCustom)
        key += QLatin1Char('_') + m_iniFileName;
    return key;
}

QString TDvFormSR::AppRegKey() const
{
    return buildFormKey();
}

QRect TDvFormSR::formScreenGeometry() const
{
    // Uses the form's screen, else the primary screen; the result is an empty rect when there is
    // no screen at all.
    QScreen* screen = m_form ? m_form->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

bool TDvFormSR::TitleStripOnScreen(const QRect& frame)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return true; // nothing to check against
    // The strip is the frame's top 24 pixels, or less for a shorter frame. An 800-wide frame needs
    // 48x8 of the strip on one screen, while a 30-wide frame needs 30x8.
    const QRect strip(frame.left(), frame.top(), frame.width(), qMin(frame.height(), kTitleStripHeight));
    const int needWidth = qMax(1, qMin(strip.width(), kGrabWidth));
    const int needHeight = qMax(1, qMin(strip.height(), kGrabHeight));
    for (const QScreen* screen : screens) {
        const QRect part = strip.intersected(screen->geometry());
        // Each screen is checked on its own, so a strip split across two monitors must meet the
        // size on one of them.
        if (part.width() >= needWidth && part.height() >= needHeight)
            return true;
    }
    return false;
}

QPoint TDvFormSR::ReachablePosition(const QRect& frame, const QRect& fallbackScreen)
{
    // An empty fallback (no screen) leaves the frame where it is.
    if (TitleStripOnScreen(frame) || fallbackScreen.isEmpty())
        return frame.topLeft();
    // A monitor that held the window is gone (or the stored values are nonsense): centre it, and
    // keep the title bar inside the screen even for a window larger than the screen.
    const int left = fallbackScreen.x() + (fallbackScreen.width() - frame.width()) / 2;
    const int top = fallbackScreen.y() + (fallbackScreen.height() - frame.height()) / 2;
    // For example, a 2400x1200 frame on a 1920x1080 screen at 0,0 gives left -240 and top -60,
    // both clamped to 0, so the title bar stays on the screen.
    return QPoint(qMax(left, fallbackScreen.x()), qMax(top, fallbackScreen.y()));
}

int TDvFormSR::readPosValue(const QString& name, int def) const
{
    // Only a String holding strict decimal text counts; a DWord or text such as "12px" gives def.
    const auto value = m_settings.Registry().ReadValue(m_appRegKey, name);
    if (!value || value->type != TDvRegistry::ValueType::String)
        return def;
    return DvStrictDecimal(value->text).value_or(def);
}

void TDvFormSR::applyStoredPlacement(int storedWidth, int storedHeight, std::optional<int> top, std::optional<int> left)
{
    QWidget* form = m_form;
    // The frame margins are measured before resizing, so the outer size afterwards is the new
    // client size plus the same margins. move() places the frame, so the centring uses that outer
    // size.
    const QSize margins = form->frameGeometry().size() - form->size();
    if (!m_restoreOnlyPosition)
        form->resize(storedWidth, storedHeight);
    const QSize outer = form->size() + margins;
    const QRect screen = formScreenGeometry();
    // Defaults centre the window (with the size just restored) on its screen.
    const int defTop = screen.y() + (screen.height() - outer.height()) / 2;
    const int defLeft = screen.x() + (screen.width() - outer.width()) / 2;
    // Top and Left default separately: a stored Left with no Top keeps the Left and centres the
    // window vertically.
    const QRect frame(QPoint(left.value_or(defLeft), top.value_or(defTop)), outer);
    form->move(ReachablePosition(frame, screen));
}

void TDvFormSR::RestorePos()
{
    // Set first, even for a null form, so DoFormDestroy() will save afterwards.
    m_posCanSave = true;
    if (!m_form) {
        m_wasReadPos = true;
        return;
    }
    QWidget* form = m_form;

    if (m_useRegistry) {
        // Rebuilt on each restore, so a change of INI name or form name since construction reads
        // the matching key.
        m_appRegKey = buildFormKey();
        // A stored state of 2 (maximized) restores only the state, clearing minimized; size and
        // position are left to the window system.
        if (readPosValue(QStringLiteral("maximized"), 0) == 2) {
            form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        } else {
            auto read = [this](const char* name) -> std::optional<int> {
                const auto value = m_settings.Registry().ReadValue(m_appRegKey, QLatin1String(name));
                if (!value || value->type != TDvRegistry::ValueType::String)
                    return std::nullopt;
                return DvStrictDecimal(value->text);
            };
            int width = form->width(), height = form->height();
            if (!m_restoreOnlyPosition) {
                width = read("Width").value_or(width);
                height = read("Height").value_or(height);
            }
            applyStoredPlacement(width, height, read("Top"), read("Left"));
        }
    } else {
        // The INI file has one group per form name and no maximized value. Values go through the
        // same strict decimal rule, so "100.5" falls back to the current value.
        QSettings ini(m_iniFileName, QSettings::IniFormat);
        ini.beginGroup(formName());
        auto read = [&ini](const char* name) -> std::optional<int> {
            const QVariant value = ini.value(QLatin1String(name));
            if (!value.isValid())
                return std::nullopt;
            return DvStrictDecimal(value.toString());
        };
        int width = form->width(), height = form->height();
        if (!m_restoreOnlyPosition) {
            width = read("Width").value_or(width);
            height = read("Height").value_or(height);
        }
        applyStoredPlacement(width, height, read("Top"), read("Left"));
    }
    m_wasReadPos = true;
}

void TDvFormSR::SavePos()
{
    if (!m_form)
        return;
    const Qt::WindowStates states = m_form->windowState();
    // 0 is normal, 1 minimized, 2 maximized; only 2 has an effect on restore.
    const int state = states.testFlag(Qt::WindowMinimized) ? 1 : states.testFlag(Qt::WindowMaximized) ? 2 : 0;
    // Nothing is saved before a restore or reset, so values stored earlier aren't overwritten by a
    // window that was never placed.
    if (!m_wasReadPos)
        return;
    const QSize size = m_form->size();
    const QPoint pos = m_form->pos();

    if (m_useRegistry) {
        m_appRegKey = buildFormKey();
        // One write for all five values, so the stored placement is never a mix of two saves.
        m_settings.Registry().WriteStrings(m_appRegKey, {
            {QStringLiteral("maximized"), QString::number(state)},
            {QStringLiteral("Width"), QString::number(size.width())},
            {QStringLiteral("Height"), QString::number(size.height())},
            {QStringLiteral("Top"), QString::number(pos.y())},
            {QStringLiteral("Left"), QString::number(pos.x())},
        });
    } else {
        QSettings ini(m_iniFileName, QSettings::IniFormat);
        ini.beginGroup(formName());
        ini.setValue(QStringLiteral("Top"), pos.y());
        ini.setValue(QStringLiteral("Left"), pos.x());
        ini.setValue(QStringLiteral("Width"), size.width());
        ini.setValue(QStringLiteral("Height"), size.height());
        ini.endGroup();
        // Writes the file now, not only when ini goes out of scope.
        ini.sync();
    }
}

void TDvFormSR::ResetPos()
{
    if (m_form) {
        const QRect screen = formScreenGeometry();
        const QSize outer = m_form->frameGeometry().size();
        // Centres the frame on the form's screen without reading any stored values, and allows
        // SavePos() to save afterwards.
        m_form->move(screen.x() + screen.width() / 2 - outer.width() / 2,
                     screen.y() + screen.height() / 2 - outer.height() / 2);
    }
    m_wasReadPos = true;
}

void TDvFormSR::SetIniFileName(const QString& value)
{
    // Any value other than the placeholder switches to a custom name. The placeholder leaves the
    // type unchanged, and unless the type is custom, the name is derived from the program file.
    if (value.trimmed() != AppIniNamePlaceholder)
        m_typeIniName = asCustom;
    if (m_typeIniName == asCustom)
        m_iniFileName = value;
    else
        m_iniFileName = iniNameForProgram(m_programFilePath);
}

void TDvFormSR::SetTypeIniName(TApplicationIniName value)
{
    m_typeIniName = value;
    // Switching back to the program's INI name recomputes the file name; switching to custom keeps
    // the current name.
    if (value == asAppIniName)
        SetIniFileName(AppIniNamePlaceholder);
}

QString TDvFormSR::RunValueName() const
{
    // Takes the text after the last '/' (all of it when there is none) and cuts it at the first
    // ".exe" in exactly that case: "Tool.exe" gives "Tool", while "Tool.EXE" stays whole.
    const QString fileName = m_programFilePath.mid(m_programFilePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype exe = fileName.indexOf(QLatin1String(".exe"));
    return exe < 0 ? fileName : fileName.left(exe);
}

QString TDvFormSR::AutostartFileName() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + RunValueName() + QStringLiteral(".desktop");
}

bool TDvFormSR::StartWithWindows()
{
    // Refreshes the cached flag from the disk: true only when the .desktop file exists.
    m_startWithWindows = !RunValueName().isEmpty() && QFileInfo::exists(AutostartFileName());
    return m_startWithWindows;
}

void TDvFormSR::SetStartWithWindows(bool value)
{
    // Compares with the cached flag, not the file, so the flag must have been synced by
    // StartWithWindows() for the file to match.
    if (value == m_startWithWindows)
        return;
    m_startWithWindows = value;
    const QString name = RunValueName();
    if (name.isEmpty())
        return;
    const QString fileName = AutostartFileName();
    if (!value) {
        if (QFileInfo::exists(fileName))
            QFile::remove(fileName);
        return;
    }
    // An existing entry is left as it is, not rewritten.
    if (QFileInfo::exists(fileName))
        return;
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        return;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Name gets only the string escapes, while Exec gets the full argument quoting so the program
    // path survives spaces and '%'.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopStringEscape(name), desktopExecArgument(m_programFilePath));
    file.write(entry.toUtf8());
    file.commit();
}

bool TDvFormSR::IsWindowsAdmin()
{
#ifdef Q_OS_UNIX
    // An effective user id of 0 (root) counts as administrator; on other platforms the result is
    // always false.
    return ::geteuid() == 0;
#else
    return false;
#endif
}
