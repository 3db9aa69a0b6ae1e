#pragma once
// The main window's own messages, posted to it as events.
#include <QEvent>

namespace WindowMessages {
// Shows the three driver download buttons (posted by the flasher error reports).
inline QEvent::Type WM_SHOW_DRIVER_BUTTONS()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
}
