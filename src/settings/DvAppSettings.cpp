/*
 * Keeps the program's settings under one registry key named after the executable. A read falls
 * back to the default when the name is empty, the value is missing, or its stored type differs
 * from the default's. Read picks the overload from the key's default. Save checks every entry
 * before writing any of them, in a single WriteValues call.
 */
#include "DvAppSettings.h"

#include <limits>

QString DvAppBaseName(const QString& programFileName)
{
    // When there is no '/', lastIndexOf gives -1 and the whole name is kept. For example,
    // "C:/apps/Tool.EXE" becomes "Tool".
    QString name = programFileName.mid(programFileName.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

std::optional<int> DvStrictDecimal(const QString& text)
{
    int i = 0;
    bool negative = false;
    // Examples: "+42" gives 42, "-2147483648" gives the int minimum, and "2147483648", "", "-" and
    // " 7" give nothing.
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The bound is max+1, so the magnitude of the int minimum survives the loop. Stopping
        // early also keeps long digit runs from overflowing qint64.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Here a positive max+1 is rejected, while its negative passes.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(value);
}

TDvAppSettings::TDvAppSettings(const QString& programFilePath, TDvRegistry* registry)
    : m_registry(registry ? registry : &TDvRegistry::Default())
    , m_mainAppRegKey(QStringLiteral("\\Software\\") + DvAppBaseName(programFilePath))
{
}

QString TDvAppSettings::MainAppRegKey() const
{
    return m_mainAppRegKey;
}

bool TDvAppSettings::ReadRegINI(const QString& key, bool def) const
{
    if (key.isEmpty())
        return def;
    const auto value = m_registry->ReadValue(m_mainAppRegKey, key);
    // The stored type must be a dword: text "1" reads as the default, not as true.
    if (!value || value->type != TDvRegistry::ValueType::DWord)
        return def;
    return value->dword != 0;
}

QString TDvAppSettings::ReadRegINI(const QString& key, const QString& def) const
{
    if (key.isEmpty())
        return def;
    const auto value = m_registry->ReadValue(m_mainAppRegKey, key);
    if (!value || value->type != TDvRegistry::ValueType::String)
        return def;
    return value->text;
}

QString TDvAppSettings::ReadRegINI(const QString& key, const char* def) const
{
    // This overload keeps a string literal from binding to the bool overload, since
    // pointer-to-bool conversion beats conversion to QString.
    return ReadRegINI(key, QString::fromUtf8(def));
}

int TDvAppSettings::ReadRegINI(const QString& key, int def) const
{
    if (key.isEmpty())
        return def;
    const auto value = m_registry->ReadValue(m_mainAppRegKey, key);
    // Non-numeric or out-of-range text gives the default.
    if (!value || value->type != TDvRegistry::ValueType::String)
        return def;
    return DvStrictDecimal(value->text).value_or(def);
}

namespace {

// How each type is kept in the store: Boolean as a dword 0/1, integer as decimal text.
TDvRegistry::Value stored(const TDvSettingValue& value)
{
    using VT = TDvRegistry::ValueType;
    if (const bool* b = std::get_if<bool>(&value))
        return {VT::DWord, QString(), *b ? 1 : 0};
    if (const int* i = std::get_if<int>(&value))
        return {VT::String, QString::number(*i), 0};
    return {VT::String, std::get<QString>(value), 0};
}

} // namespace

bool TDvAppSettings::SaveRegINI(const QString& key, bool value)
{
    if (key.isEmpty())
        return false;
    return m_registry->WriteValues(m_mainAppRegKey, {{key, stored(value)}});
}

bool TDvAppSettings::SaveRegINI(const QString& key, const QString& value)
{
    if (key.isEmpty())
        return false;
    return m_registry->WriteValues(m_mainAppRegKey, {{key, stored(value)}});
}

bool TDvAppSettings::SaveRegINI(const QString& key, const char* value)
{
    // As with reading, this stops a literal from being saved as a Boolean.
    return SaveRegINI(key, QString::fromUtf8(value));
}

bool TDvAppSettings::SaveRegINI(const QString& key, int value)
{
    if (key.isEmpty())
        return false;
    return m_registry->WriteValues(m_mainAppRegKey, {{key, stored(value)}});
}

TDvSettingValue TDvAppSettings::Read(const TDvSettingKey& key) const
{
    // The default's alternative picks the overload, so the result always has the default's type.
    return std::visit([&](const auto& def) -> TDvSettingValue { return ReadRegINI(key.Name, def); }, key.Default);
}

bool TDvAppSettings::Save(const QList<TDvSetting>& settings)
{
    QList<std::pair<QString, TDvRegistry::Value>> values;
    values.reserve(settings.size());
    for (const TDvSetting& s : settings) {
        // One bad entry, such as an int value for a Boolean key, fails the whole save before
        // anything is written.
        if (!s.Key || s.Key->Name.isEmpty() || s.Value.index() != s.Key->Default.index())
            return false;
        values.append({s.Key->Name, stored(s.Value)});
    }
    return m_registry->WriteValues(m_mainAppRegKey, values);
}
