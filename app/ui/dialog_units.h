// Dialog templates are laid out in dialog units; these turn them into pixels the way the Windows
// dialog manager does, from the dialog font's average character width and height.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

namespace vui {

// (number × numerator) / denominator, rounded half away from zero, without overflow.
int MulDiv(int number, int numerator, int denominator);

// Average character width and the character height of a dialog font.
struct BaseUnits {
  int x = 0;
  int y = 0;
};

// Width from the 52 Latin letters, rounded as the dialog manager rounds it; height is the
// font's ascent plus descent.
BaseUnits DialogBaseUnits(const QFont& font);

// A template rectangle in dialog units, in pixels.
QRect DluToPixels(const BaseUnits& units, int x, int y, int width, int height);

// A template font given in points: its pixel height as the dialog manager computes it at the
// screen's logical resolution. The first family that the system has wins.
QFont TemplateFont(const QStringList& families, int points);

// A font asked for by its cell height (a positive height of a logical font: ascent plus descent),
// as the dialog's result, hint and caption fonts are.
QFont CellHeightFont(const QString& family, int cell_height, int weight);

}  // namespace vui
