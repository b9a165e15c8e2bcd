/*
 * Draws a text control that never fills its own background. The font and colour come from the
 * colour source at each paint, falling back to the widget's font and window-text colour. The style
 * bits choose a sunken edge, centring and wrapping.
 */
#include "static_text.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QTextOption>

CStaticText::CStaticText(int style, QWidget* parent) : QWidget(parent), m_style(style) {
  // Static texts let clicks through to whatever lies under them, as group boxes do.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

CStaticText::~CStaticText() = default;

void CStaticText::setText(const QString& text) {
  // An unchanged text causes no repaint.
  if (text == m_text) return;
  m_text = text;
  update();
}

QFont CStaticText::EffectiveFont() const {
  if (m_colors) {
    // The source is asked again on every call, so its answer can follow the current text. A field
    // it leaves unset falls back to the widget's own value.
    if (auto font = m_colors(*this).font) return *font;
  }
  return font();
}

QColor CStaticText::EffectiveColor() const {
  if (m_colors) {
    if (auto colour = m_colors(*this).text) return *colour;
  }
  return palette().color(QPalette::WindowText);
}

void CStaticText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area = rect();
  // The sunken edge takes two pixels on each side, and the text is clipped to the area inside it.
  if (m_style & kClientEdge) {
    qDrawWinPanel(&painter, area, palette(), true);
    area.adjust(2, 2, -2, -2);
  }
  painter.setClipRect(area);
  painter.setFont(EffectiveFont());
  painter.setPen(EffectiveColor());
  QTextOption option;
  // Blanks count: the padded texts keep their width, and a trailing blank moves centred text.
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  Qt::Alignment horizontal = (m_style & kCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
  // kCenterImage gives one unwrapped line centred vertically, as in the result texts. Without it,
  // words wrap from the top.
  if (m_style & kCenterImage) {
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(horizontal | Qt::AlignVCenter);
  } else {
    option.setWrapMode(QTextOption::WordWrap);
    option.setAlignment(horizontal | Qt::AlignTop);
  }
  painter.drawText(QRectF(area), m_text, option);
}
