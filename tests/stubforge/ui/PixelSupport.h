#pragma once

// Reading colours off what a widget draws: the screen is the judge of
// whether text can be read, not the palette or style sheet that asked for it.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace stubforge::ui::testing {

// The relative luminance the web's accessibility rules define.
inline double luminance(const QColor& colour) {
    auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours as those rules reckon it: 1 for equal
// colours, 21 for black on white.
inline double contrast(const QColor& first, const QColor& second) {
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

inline QColor commonestColour(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb commonest = 0;
    int most = 0;
    for (auto entry = counts.cbegin(); entry != counts.cend(); ++entry) {
        if (entry.value() > most) {
            most = entry.value();
            commonest = entry.key();
        }
    }
    return QColor::fromRgb(commonest);
}

// What a widget looks like where it sits: its area of the whole window,
// drawn with everything behind it.
inline QImage drawnInWindow(const QWidget& widget) {
    QWidget* window = widget.window();
    return window->grab(QRect(widget.mapTo(window, QPoint(0, 0)), widget.size())).toImage();
}

// How text stands out in a picture of it: the picture's commonest colour is
// the background, and the pixel furthest from it is the ink of a glyph's
// stem.
struct TextLook {
    QColor background;
    QColor ink;
    double ratio = 1;
};

inline TextLook textLook(const QImage& image) {
    TextLook look;
    look.background = commonestColour(image);
    look.ink = look.background;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double ratio = contrast(pixel, look.background);
            if (ratio > look.ratio) {
                look.ratio = ratio;
                look.ink = pixel;
            }
        }
    }
    return look;
}

}  // namespace stubforge::ui::testing
