// The erase pass's progress bar: a colour gradient up to the position, a back colour after it,
// and the percentage on top.
#pragma once

#include <QColor>
#include <QProgressBar>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>

class CGradientProgressCtrl : public QProgressBar {
  Q_OBJECT

 public:
  explicit CGradientProgressCtrl(QWidget* parent = nullptr);
  ~CGradientProgressCtrl() override;

  // Both may be called from the format job's worker: the stored values are written at once and
  // the repaint runs on the user-interface thread.
  void SetRange(int32_t lower, int32_t upper);
  void SetPos(int32_t position);

  // A one-pixel window frame around the bar; the bar's own drawing fills what is inside it.
  void SetBorder(bool border);
  // The area the bar draws in, in widget coordinates.
  QRect ClientRect() const;

  int32_t lower() const { return m_lower; }
  int32_t upper() const { return m_upper; }
  int32_t position() const { return m_position; }

  // The percentage as it is drawn ("%3.02f %%"), with single-precision intermediates.
  static QString PercentText(int32_t lower, int32_t upper, int32_t position);
  // How far the filled part reaches on a bar `width` pixels wide.
  static int Extent(int32_t upper, int32_t position, int width);

  // Display settings, set by the main dialog.
  QColor m_startColor{255, 0, 0};
  QColor m_endColor{0, 0, 255};
  QColor m_backColor;
  QColor m_textColor{255, 255, 255};
  bool m_showPercent = false;

 protected:
  void paintEvent(QPaintEvent* event) override;  // OnPaint

 private:
  void DrawGradient(QPainter& painter, const QRect& client, int extent) const;
  void RepaintFromAnyThread();

  bool m_border = false;
  std::atomic<int32_t> m_lower{0};
  std::atomic<int32_t> m_upper{100};
  std::atomic<int32_t> m_position{0};
};
