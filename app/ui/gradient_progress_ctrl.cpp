/*
 * Draws a horizontal progress bar as colour bands that step from a start colour to an end colour,
 * stopping near the share of the width that the position covers. The rest of the bar shows the
 * back colour, and a centred percentage can be drawn on top. Range and position are kept in fields
 * of their own, which paintEvent reads. The base QProgressBar is updated too: directly on the
 * widget's thread, or through queued calls from any other thread, which also queue a repaint. The
 * gradient is painted through CMemDC, inside an optional one-pixel black border.
 */
#include "gradient_progress_ctrl.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <algorithm>
#include <cstdlib>

#include "mem_dc.h"

namespace {

QColor ButtonFace(const QWidget* widget) {
  return widget->palette().color(QPalette::Button);
}

}  // namespace

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setOrientation(Qt::Horizontal);
  // Every pixel is painted by paintEvent; nothing is erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_backColor = ButtonFace(this);
}

CGradientProgressCtrl::~CGradientProgressCtrl() = default;

void CGradientProgressCtrl::SetRange(int32_t lower, int32_t upper) {
  m_lower = lower;
  m_upper = upper;
  m_position = lower;
  // Off the widget's thread, the base bar and the repaint are reached only through queued calls,
  // while m_lower, m_upper and m_position are written here directly.
  if (QThread::currentThread() == thread()) {
    QProgressBar::setRange(lower, upper);
    update();
  } else {
    QMetaObject::invokeMethod(
        this, [this, lower, upper] { QProgressBar::setRange(lower, upper); }, Qt::QueuedConnection);
    RepaintFromAnyThread();
  }
}

void CGradientProgressCtrl::SetPos(int32_t position) {
  m_position = position;
  if (QThread::currentThread() == thread()) {
    QProgressBar::setValue(position);
    update();
  } else {
    QMetaObject::invokeMethod(
        this, [this, position] { QProgressBar::setValue(position); }, Qt::QueuedConnection);
    RepaintFromAnyThread();
  }
}

// Queued so that update runs on the widget's thread; qOverload picks the no-argument update among
// its overloads.
void CGradientProgressCtrl::RepaintFromAnyThread() {
  QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

QString CGradientProgressCtrl::PercentText(int32_t lower, int32_t upper, int32_t position) {
  // paintEvent calls this only when lower < position ≤ upper, so span is positive there. For
  // example, lower 0, upper 400 and position 100 give 25, shown as "25.00 %".
  const float done = static_cast<float>(position - lower) * 100.0f;
  const float span = static_cast<float>(upper - lower);
  return QString::asprintf("%3.02f %%", static_cast<double>(done / span));
}

int CGradientProgressCtrl::Extent(int32_t upper, int32_t position, int width) {
  // The share is position over upper, with lower not subtracted: upper 400, position 100 and width
  // 200 give 50.
  const double share = static_cast<double>(position) / static_cast<double>(upper) * width;
  return static_cast<int>(static_cast<float>(share));
}

void CGradientProgressCtrl::SetBorder(bool border) {
  m_border = border;
  update();
}

QRect CGradientProgressCtrl::ClientRect() const {
  // With a border, the drawing area is one pixel in on every side, which leaves the outer ring to
  // the black frame.
  return m_border ? rect().adjusted(1, 1, -1, -1) : rect();
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_border) {
    painter.setPen(QColor(0, 0, 0));
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one because a stroked 1-pixel rect covers one pixel more than its size, so the
    // frame lands on the outermost pixels.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // Drawing uses client coordinates: left and top are 0, right is the width.
  const QRect inner = ClientRect();
  painter.setClipRect(inner);
  painter.translate(inner.topLeft());
  const QRect client(QPoint(0, 0), inner.size());
  // Read once into locals, so the range test, the extent and the text all use one set of values.
  const int32_t lower = m_lower, upper = m_upper, position = m_position;
  // A position equal to lower counts as empty, and one above upper as overrun.
  if (lower < position && position <= upper) {
    {
      // The braces end memory's lifetime before the percentage is drawn on painter.
      CMemDC memory(&painter, client);
      DrawGradient(memory.painter(), client, Extent(upper, position, client.width()));
    }
    if (m_showPercent) {
      painter.setPen(m_textColor);
      painter.setBackgroundMode(Qt::TransparentMode);
      painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, PercentText(lower, upper, position));
    }
  } else {
    // An empty or overrun bar shows the button face, whatever the back colour is.
    painter.fillRect(client, ButtonFace(this));
  }
}

void CGradientProgressCtrl::DrawGradient(QPainter& painter, const QRect& client, int extent) const {
  const int width = client.width();
  const int height = client.height();
  const int dr = m_endColor.red() - m_startColor.red();
  const int dg = m_endColor.green() - m_startColor.green();
  const int db = m_endColor.blue() - m_startColor.blue();
  // The largest channel difference sets the band count, so from one band to the next each channel
  // changes by at most one: black to (100,50,0) gives 100 bands.
  const int steps = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
  if (steps == 0) {
    // One colour has no bands to step through: fill up to the extent, the back colour after it.
    painter.fillRect(QRect(0, 0, extent, height), m_startColor);
    painter.fillRect(QRect(extent, 0, width - extent, height), m_backColor);
    return;
  }
  const float band = static_cast<float>(width) / static_cast<float>(steps);
  const float red_step = static_cast<float>(dr) / static_cast<float>(steps);
  const float green_step = static_cast<float>(dg) / static_cast<float>(steps);
  const float blue_step = static_cast<float>(db) / static_cast<float>(steps);
  auto channel = [](int start, int i, float increment) {
    // The mask keeps each channel within 0 to 255.
    return static_cast<int>(static_cast<double>(start) + i * static_cast<double>(increment)) & 0xFF;
  };
  for (int i = 0; i < steps; ++i) {
    const int left = static_cast<int>(static_cast<float>(i) * band);
    const int right = static_cast<int>(static_cast<float>(i + 1) * band);
    const QColor colour(channel(m_startColor.red(), i, red_step),
                        channel(m_startColor.green(), i, green_step),
                        channel(m_startColor.blue(), i, blue_step));
    // Bands reach one row below the bar, as the fill rectangle is drawn; the clip cuts it.
    painter.fillRect(QRect(QPoint(left, 0), QPoint(right - 1, height)), colour);
    // Bands are spread over the whole width, so the first band to pass the extent is still
    // painted. With width 200 and 100 bands of 2 pixels, extent 50 paints through band 25 (pixels
    // 50 to 51).
    if (right > extent) {
      // The back colour starts at that band's right edge, not at the extent, so the coloured part
      // ends on a band boundary.
      painter.fillRect(QRect(QPoint(right, 0), QPoint(width - 1, height - 1)), m_backColor);
      return;
    }
  }
}
