/*
 * Maps each message-box kind to the fixed caption text shown in its title.
 */
#include "DvMessageKind.h"

QString DvMessageCaption(TDvMessageKind kind)
{
    switch (kind) {
    case TDvMessageKind::Error: return QStringLiteral(" BŁĄD !");
    case TDvMessageKind::FlasherError: return QStringLiteral("ERROR");
    case TDvMessageKind::Warning: return QStringLiteral(" OSTRZEŻENIE");
    case TDvMessageKind::Information: return QStringLiteral(" INFORMACJA");
    case TDvMessageKind::Question: return QStringLiteral(" PYTANIE");
    }
    // A value outside the enumerators, cast to the enum, gives an empty caption.
    return QString();
}
