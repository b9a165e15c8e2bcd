/*
 * Paints an etched frame around the whole widget, with its top edge lowered to the middle of a
 * text line in the widget's font.
 */
#include "group_frame.h"

#include <qdrawutil.h>
#include <QFontMetrics>
#include <QPainter>

CGroupFrame::CGroupFrame(QWidget* parent) : QWidget(parent) {
  // A group box only frames; clicks go to the controls inside it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

CGroupFrame::~CGroupFrame() = default;

void CGroupFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // For example, ascent 11 and descent 3 give a top of 14 / 2 − 1 = 6.
  const int top = (metrics.ascent() + metrics.descent()) / 2 - 1;
  QRect frame = rect();
  frame.setTop(top);
  QPalette etched = palette();
  etched.setColor(QPalette::Dark, QColor(160, 160, 160));
  etched.setColor(QPalette::Light, Qt::white);
  qDrawShadeRect(&painter, frame, etched, true, 1, 0);
}
