// An off-screen copy of a paint target: draw into it, and its destruction copies the covered
// area to the target in one transfer, so a control never flickers through half-drawn states.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

class CMemDC {
 public:
  // `clip` is the target area covered, in the target's coordinates; drawing on the CMemDC uses
  // the same coordinates.
  CMemDC(QPainter* target, const QRect& clip);
  virtual ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  QPainter* operator->() { return &m_painter; }
  QPainter& painter() { return m_painter; }

 private:
  QPixmap m_bitmap;
  QPainter* m_target;
  QRect m_rect;
  QPainter m_painter;
  bool m_offscreen;
};
