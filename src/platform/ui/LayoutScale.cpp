#include "LayoutScale.h"

#include <QFontMetricsF>
#include <QImage>
#include <cmath>

namespace {

constexpr double kDesignDpi = 96.0;

// The same font on a surface of the design resolution.
QFontMetricsF designMetrics(const QFont& font)
{
    static const QImage surface = [] {
        QImage i(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = qRound(kDesignDpi / 0.0254);
        i.setDotsPerMeterX(dotsPerMeter);
        i.setDotsPerMeterY(dotsPerMeter);
        return i;
    }();
    return QFontMetricsF(font, &surface);
}

}

TLayoutScale::TLayoutScale(double factor)
    : FFactor(std::isfinite(factor) ? qMax(1.0, factor) : 1.0)
{
}

TLayoutScale::TLayoutScale(const QFont& font)
    : TLayoutScale(1.0)
{
    const QFontMetricsF now(font);
    const QFontMetricsF design = designMetrics(font);
    // Height and width both: a family may grow more in one direction than in the other, and
    // hinting rounds the two differently. The width is that of a line of ordinary text.
    static const QString sample = QStringLiteral("The quick brown fox jumps over the lazy dog: 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    double factor = 1.0;
    if (design.height() > 0)
        factor = qMax(factor, now.height() / design.height());
    const qreal designWidth = design.horizontalAdvance(sample);
    if (designWidth > 0)
        factor = qMax(factor, now.horizontalAdvance(sample) / designWidth);
    *this = TLayoutScale(factor);
}

TLayoutScale TLayoutScale::WithFactor(double factor)
{
    return TLayoutScale(factor);
}

int TLayoutScale::operator()(int length) const
{
    return int(std::lround(length * FFactor));
}

QSize TLayoutScale::operator()(QSize size) const
{
    return {(*this)(size.width()), (*this)(size.height())};
}

QRect TLayoutScale::operator()(const QRect& rect) const
{
    const int left = (*this)(rect.x());
    const int top = (*this)(rect.y());
    return {left, top, (*this)(rect.x() + rect.width()) - left, (*this)(rect.y() + rect.height()) - top};
}

QString TLayoutScale::Px(int length) const
{
    return QStringLiteral("%1px").arg((*this)(length));
}
