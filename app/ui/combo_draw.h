// The drive box: a drop-down combo box that draws its own grey frame and arrow picture.
#pragma once

#include <QComboBox>

class CComboDraw : public QComboBox {
  Q_OBJECT

 public:
  explicit CComboDraw(QWidget* parent = nullptr);
  ~CComboDraw() override;

  // Adds an item at its sorted place, as a sorted combo box does; returns its index.
  int AddString(const QString& text);

  // Height of the closed box for the given font: one text line and the edit field's borders.
  static int ClosedHeight(const QFont& font);

 protected:
  void paintEvent(QPaintEvent* event) override;  // OnPaint
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRect EditFieldRect() const;
  void PlaceEditField();
};
