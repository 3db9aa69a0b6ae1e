#pragma once
#include <QString>

// The program's version as the build gives it (the project version a.b.c.d).
namespace AppVersion {
int Major();
int Minor();
int Release();
int Build();
// "a.b.c.d"
QString Full();
// "ver: a.b.d" (major, minor and build), as the window caption and the update banner show it;
// empty when the build carries no version.
QString VersionText();
// Compares two dotted version texts number by number ("1.0.10" > "1.0.9"); missing parts are 0.
// Returns <0, 0 or >0. Text that is not a version compares as "0".
int Compare(const QString& a, const QString& b);
}
