/*
 * Turns serial device paths into the texts of a port list. PresentSerialPorts takes the present
 * ports from Qt's serial port enumeration, and PortListEntries trims, numbers, optionally labels
 * and sorts them. GetAvailableComPorts chains the two and keeps only the texts.
 */
#include "PortList.h"

#include <QCollator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

QString PortKindText(const QString& portPath)
{
    // Lowering lets ttyS0, ttyUSB0 and RFCOMM0 match the lowercase prefixes; the fallback returns
    // the name in its own case.
    const QString name = QFileInfo(portPath).fileName().toLower();
    if (name.startsWith(QStringLiteral("ttys")) && !name.startsWith(QStringLiteral("ttyusb")))
        return QStringLiteral("Serial com port");
    if (name.startsWith(QStringLiteral("ttyusb")) || name.startsWith(QStringLiteral("ttyacm")))
        return QStringLiteral("Virtual com port");
    if (name.startsWith(QStringLiteral("rfcomm")))
        return QStringLiteral("Bluetooth com port");
    return QFileInfo(portPath).fileName().trimmed();
}

int PortNumber(const QString& path)
{
    static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = digits.match(path);
    // Only digits at the very end count: "/dev/ttyUSB12" gives 12, "/dev/ttyUSB0a" gives 0.
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QList<TPortListEntry> PortListEntries(const QStringList& portPaths, bool withNames)
{
    QList<TPortListEntry> entries;
    for (const QString& raw : portPaths) {
        const QString path = raw.trimmed();
        if (path.isEmpty())
            continue;
        TPortListEntry e;
        e.Number = PortNumber(path);
        e.Text = path;
        if (withNames) {
            // Paths of seven or more characters get no padding, so "/dev/ttyUSB0" gets its one
            // blank from the next step; "COM1" becomes "COM1   " and gets none.
            e.Text = path.leftJustified(7, QLatin1Char(' '));
            if (!e.Text.endsWith(QLatin1Char(' ')))
                e.Text += QLatin1Char(' ');
            e.Text += PortKindText(path);
        }
        entries.append(e);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // With numeric mode off, digits compare character by character, and stable_sort keeps the
    // input order of texts the collator finds equal.
    collator.setNumericMode(false);
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const TPortListEntry& a, const TPortListEntry& b) { return collator.compare(a.Text, b.Text) < 0; });
    return entries;
}

QStringList PresentSerialPorts()
{
    QStringList paths;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        paths << info.systemLocation();
    // A path that Qt reports twice is kept once, at its first position.
    paths.removeDuplicates();
    return paths;
}

QStringList GetAvailableComPorts(bool withNames)
{
    QStringList texts;
    for (const TPortListEntry& e : PortListEntries(PresentSerialPorts(), withNames))
        texts << e.Text;
    return texts;
}
