/*
 * Paints a button from three pictures loaded by number. It uses the pressed image while the button
 * is held down, otherwise the focused image while it has keyboard focus, otherwise the normal one;
 * a missing pressed or focused picture falls back to normal.
 */
#include "bitmap_button.h"

#include <QPainter>

#include "pictures.h"

CBitmapButton::CBitmapButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

CBitmapButton::~CBitmapButton() = default;

void CBitmapButton::LoadBitmaps(int normal, int pressed, int focused) {
  m_normal = vui::LoadBitmap(normal);
  m_pressed = vui::LoadBitmap(pressed);
  m_focused = vui::LoadBitmap(focused);
  update();
}

void CBitmapButton::SizeToContent() {
  // The device-independent size keeps a high-DPI pixmap from enlarging the button; a null normal
  // picture leaves the size unchanged.
  if (!m_normal.isNull()) resize(m_normal.deviceIndependentSize().toSize());
}

QSize CBitmapButton::sizeHint() const {
  return m_normal.isNull() ? QSize(0, 0) : m_normal.deviceIndependentSize().toSize();
}

void CBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap* image = &m_normal;
  if (isDown() && !m_pressed.isNull()) {
    image = &m_pressed;
  } else if (hasFocus() && !m_focused.isNull()) {
    image = &m_focused;
  }
  painter.drawPixmap(0, 0, *image);
}
