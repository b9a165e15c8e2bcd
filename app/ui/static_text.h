// A static text control: draws its text in the font and colour that its dialog hands it at each
// paint, and never paints its own background.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class CStaticText : public QWidget {
  Q_OBJECT

 public:
  enum Style {
    kLeft = 0,         // word-wrapped from the top left
    kCenter = 1,       // word-wrapped, each line centred
    kCenterImage = 2,  // one line, centred vertically
    kClientEdge = 4,   // sunken two-pixel edge
  };

  // What the dialog says about a control when it is drawn: its font and text colour, either left
  // unset for the control's own.
  struct Colors {
    std::optional<QFont> font;
    std::optional<QColor> text;
  };
  using ColorSource = std::function<Colors(const CStaticText&)>;

  CStaticText(int style, QWidget* parent = nullptr);
  ~CStaticText() override;

  void setText(const QString& text);
  QString text() const { return m_text; }
  void SetColorSource(ColorSource source) { m_colors = std::move(source); }

  // The font and colour the next paint uses.
  QFont EffectiveFont() const;
  QColor EffectiveColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_style;
  QString m_text;
  ColorSource m_colors;
};
