#pragma once

#include <QPalette>

namespace stubforge::ui {

// The program's two colour schemes, set explicitly so its windows never
// follow the desktop theme. Both keep at least 4.5:1 between the window
// colour and its text, secondary text (PlaceholderText) and failure text
// (BrightText, red).
QPalette lightPalette();
QPalette darkPalette();

}  // namespace stubforge::ui
