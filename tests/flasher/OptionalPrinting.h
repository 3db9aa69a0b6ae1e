#pragma once
// Lets QCOMPARE show the parser's optional fields ("<not set>" or the text) when a check fails.
#include <QString>
#include <QtTest>
#include <optional>

namespace QTest {
template<> inline char* toString(const std::optional<QString>& value)
{
    return value ? QTest::toString(*value) : qstrdup("<not set>");
}
template<> inline char* toString(const std::optional<int>& value)
{
    return value ? QTest::toString(*value) : qstrdup("<not set>");
}
}
