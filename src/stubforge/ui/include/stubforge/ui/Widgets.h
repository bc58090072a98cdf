#pragma once

#include <QFont>
#include <QString>

#include <string_view>

class QFontMetrics;
class QLabel;
class QLineEdit;
class QWidget;

// Small pieces the form's views share.
namespace stubforge::ui {

inline QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The space between the items of a form row: a field's leading padding, so
// each label sits right beside its field; labels bring their own 12 points.
inline constexpr int kFormRowSpacing = 4;

// Lets the wheel change `box` (a combo box, a field) only while it has
// focus, and never gives it focus: over a box the user is not in, the wheel
// scrolls whatever holds it. Every box and field of the window takes this.
void takeWheelOnlyWithFocus(QWidget& box);

// The folder a file dialog opens in: `lastFolder` while it is still a
// folder, else the user's home; never the folder the program was started
// from.
QString dialogStartFolder(const QString& lastFolder);

// A form row's label: callout size, 12 points of leading space.
QLabel* formLabel(std::string_view text, QWidget* parent);

// A count or size field: rounded border, text at the trailing edge.
QLineEdit* numberField(const QString& objectName, int width, QWidget* parent);

// Keeps a field's text in step with `text` without moving the cursor of a
// field the user is typing in.
void showText(QLineEdit& field, const std::string& text);

// A hidden, wrapping footnote line in the failure colour, for a message that
// appears when an action fails.
QLabel* failureLabel(const QString& objectName, QWidget* parent);

// Draws the label's text in the scheme's failure red (the palette's
// BrightText), so it follows a change of scheme; a style sheet colour
// would not.
void useFailureColour(QLabel& label);

// `message` as it fits in `width` pixels of `metrics`: whole when it fits,
// else with its first copy of `path` shortened in the middle, so that the
// start of the message and the reason after the path both stay in view.
QString fittedWithElidedPath(const QString& message, const QString& path, const QFontMetrics& metrics, int width);

// The longest text between a pair of double quotes in `message` (a failure
// names its path so), or an empty text.
QString quotedPath(const QString& message);

QFont calloutFont(const QFont& base);
QFont footnoteFont(const QFont& base);

}  // namespace stubforge::ui
