// A group box without a title: an etched frame whose top line sits half a text line down.
#pragma once

#include <QWidget>

class CGroupFrame : public QWidget {
  Q_OBJECT

 public:
  explicit CGroupFrame(QWidget* parent = nullptr);
  ~CGroupFrame() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
