#include "mem_dc.h"

#include <QPaintDevice>

CMemDC::CMemDC(QPainter* target, const QRect& clip) : m_target(target), m_rect(clip), m_offscreen(false) {
  if (m_rect.isEmpty()) return;
  const qreal ratio = target->device() ? target->device()->devicePixelRatioF() : 1.0;
  m_bitmap = QPixmap(m_rect.size() * ratio);
  m_bitmap.setDevicePixelRatio(ratio);
  // A fresh off-screen bitmap holds no picture; start from black so nothing random shows.
  m_bitmap.fill(Qt::black);
  m_offscreen = m_painter.begin(&m_bitmap);
  if (m_offscreen) m_painter.translate(-m_rect.topLeft());
}

CMemDC::~CMemDC() {
  if (!m_offscreen) return;
  m_painter.end();
  m_target->drawPixmap(m_rect.topLeft(), m_bitmap);
}
