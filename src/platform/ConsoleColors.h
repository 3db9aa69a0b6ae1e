#pragma once
// The log console's colour vocabulary (24-bit RGB 0xRRGGBB), shared by everything that writes
// to it. The window turns these into the console's colours; core components pass them along with
// their console lines.
#include <QtGlobal>

namespace ConsoleColor {
constexpr quint32 LightRed = 0xFF8080;   // an error, or the start of a destructive operation
constexpr quint32 Cyan = 0x00FFFF;       // an operation starts; names of files and ports
constexpr quint32 Green = 0x00FF00;      // success, a ready state
constexpr quint32 Silver = 0xC0C0C0;     // secondary information and hints
constexpr quint32 Grey = 0x808080;       // raw flasher output, separators, paths
constexpr quint32 White = 0xFFFFFF;      // neutral labels; the colour after every write
constexpr quint32 Yellow = 0xFFFF00;     // a notable event in a longer procedure
constexpr quint32 Pink = 0xFF80FF;       // a driver hint
constexpr quint32 SteelBlue = 0x3774A6;  // "blue" in the Python installer hint
constexpr quint32 Gold = 0xFFD040;       // "yellow " in the Python installer hint
constexpr quint32 Plum = 0x9B4275;       // timing of the firmware decoding
constexpr quint32 Orange = 0xFF8040;     // waiting for a module after a restart
constexpr quint32 Red = 0xFF0000;        // detail of a repeated FOTA packet
constexpr quint32 LightPink = 0xFFCCFF;  // a serial adapter was removed
}
