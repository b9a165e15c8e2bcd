/*
 * Converts dialog-template measures into pixels. MulDiv does the rounded scaling, DialogBaseUnits
 * measures a font, and DluToPixels applies those units, dividing x measures by 4 and y measures by
 * 8. TemplateFont and CellHeightFont build the fonts that these measures rest on.
 */
#include "dialog_units.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <cstdint>
#include <cstdlib>

namespace vui {

int MulDiv(int number, int numerator, int denominator) {
  // A zero denominator returns -1 instead of dividing.
  if (denominator == 0) return -1;
  const int64_t product = int64_t{number} * numerator;
  const int64_t half = std::llabs(denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  // Adding half the divisor before the truncating division rounds the magnitude half up, and the
  // sign is put back afterwards: MulDiv(5,3,2) is (15+1)/2 = 8 and MulDiv(-5,3,2) is -8.
  const int64_t magnitude = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

BaseUnits DialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The width over 26 is halved with rounding: letters 312 pixels wide give (12+1)/2 = 6.
  return {(letters / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

QRect DluToPixels(const BaseUnits& units, int x, int y, int width, int height) {
  return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(width, units.x, 4),
               MulDiv(height, units.y, 8));
}

QFont TemplateFont(const QStringList& families, int points) {
  int dpi = 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = qRound(screen->logicalDotsPerInchY());
  QFont font;
  font.setFamilies(families);
  // At 96 dpi, 8 points become MulDiv(8,96,72) = 11 pixels (10.67 rounded); with no screen, 96 dpi
  // is assumed.
  font.setPixelSize(MulDiv(points, dpi, 72));
  return font;
}

QFont CellHeightFont(const QString& family, int cell_height, int weight) {
  // The cell is ascent plus descent; the em height that fills it depends on the face, so measure
  // the face at a large size and scale.
  QFont probe(family);
  probe.setPixelSize(1000);
  const QFontMetricsF metrics(probe);
  const qreal cell = metrics.ascent() + metrics.descent();
  QFont font(family);
  // qMax keeps the size at least 1 pixel for a zero or tiny cell height.
  font.setPixelSize(qMax(1, qRound(cell_height * 1000.0 / cell)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace vui
