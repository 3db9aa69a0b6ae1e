#pragma once
// The windows place their controls at fixed positions, given for the design font (the window's
// font at 96 dots per inch). A desktop with a larger font (a higher font DPI) makes every text
// wider and taller; TLayoutScale grows every position and size by the same factor, measured from
// the font itself, so the layout keeps its proportions and each text keeps its room.
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class TLayoutScale
{
public:
    // The factor by which this font, as the screen draws it, is larger than at the design
    // resolution; never below 1 (the layout is never made smaller than designed).
    explicit TLayoutScale(const QFont& font);
    // A given factor (below 1 counts as 1).
    static TLayoutScale WithFactor(double factor);

    double Factor() const { return FFactor; }

    int operator()(int length) const;
    QSize operator()(QSize size) const;
    // Edges are scaled, not the width: two controls side by side stay apart after rounding.
    QRect operator()(const QRect& rect) const;
    QRect operator()(int x, int y, int w, int h) const { return (*this)(QRect(x, y, w, h)); }

    // "<n>px" for style sheets.
    QString Px(int length) const;

private:
    explicit TLayoutScale(double factor);
    double FFactor = 1.0;
};
