// A push button drawn entirely from pictures: normal, pressed and focused images, sized to them.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

class CBitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CBitmapButton(QWidget* parent = nullptr);
  ~CBitmapButton() override;

  // A disabled button shows the normal image, as no disabled image is given.
  void LoadBitmaps(int normal, int pressed, int focused);
  void SizeToContent();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_normal;
  QPixmap m_pressed;
  QPixmap m_focused;
};
