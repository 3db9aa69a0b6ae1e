#pragma once
// The application's typed settings, kept under one key per program in the settings store:
// "\Software\" + the program's base name.
#include "AppSettingKeys.h"
#include "DvRegistry.h"
#include <QCoreApplication>
#include <QString>
#include <optional>

// The program file name without its folder and without a trailing ".exe" (any letter case);
// a name without ".exe" is used whole. So "VelmoWiFiTools" and "VelmoWiFiTools.exe" share their
// settings, and renaming the program file moves them to another key.
QString DvAppBaseName(const QString& programFileName);

// Strict decimal text to int: an optional sign and digits only, within the int range.
// Anything else (empty text, spaces, hex, overflow) gives nothing.
std::optional<int> DvStrictDecimal(const QString& text);

class TDvAppSettings
{
public:
    explicit TDvAppSettings(const QString& programFilePath = QCoreApplication::applicationFilePath(),
                            TDvRegistry* registry = nullptr /* nullptr = TDvRegistry::Default() */);

    QString MainAppRegKey() const; // "\Software\" + DvAppBaseName(program file)
    TDvRegistry& Registry() const { return *m_registry; }

    // Reads give def for an empty key, a missing value or a value of another type:
    // Boolean reads a DWord (non-zero is true); string reads a String; integer reads a String
    // holding strict decimal text.
    bool ReadRegINI(const QString& key, bool def) const;
    QString ReadRegINI(const QString& key, const QString& def) const;
    QString ReadRegINI(const QString& key, const char* def) const;
    int ReadRegINI(const QString& key, int def) const;

    // Writes return false for an empty key or when the store could not be written.
    // Boolean writes a DWord 0/1; string a String; integer its decimal text as a String.
    bool SaveRegINI(const QString& key, bool value);
    bool SaveRegINI(const QString& key, const QString& value);
    bool SaveRegINI(const QString& key, const char* value);
    bool SaveRegINI(const QString& key, int value);

    // A setting of the key table, read with the key's own type and default.
    TDvSettingValue Read(const TDvSettingKey& key) const;
    bool ReadBool(const TDvSettingKey& key) const { return std::get<bool>(Read(key)); }
    int ReadInt(const TDvSettingKey& key) const { return std::get<int>(Read(key)); }
    QString ReadText(const TDvSettingKey& key) const { return std::get<QString>(Read(key)); }
    // Several settings in one write of the store (all or none), each stored as its key's type
    // says. False when a value's type is not its key's, or the store could not be written.
    bool Save(const QList<TDvSetting>& settings);

private:
    TDvRegistry* m_registry;
    QString m_mainAppRegKey;
};
