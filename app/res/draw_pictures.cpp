// Draws the program's pictures into PNG files at build time, so that the pictures have a source
// that can be read and changed like code. Usage: velmora_draw_pictures OUTPUT_DIR
//
// Sizes are fixed by the dialog: the picture controls and bitmap buttons take the size of their
// image, so a picture of another size moves the layout.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

// Red for the chosen card and the pressed button, with the darker red for outlines, pins and
// borders.
const QColor kRed(218, 28, 44);
const QColor kRedDark(150, 12, 24);
// Cards that are not chosen are drawn in these greys.
const QColor kGrey(158, 158, 158);
const QColor kGreyDark(110, 110, 110);
// Ink for button words, the logo word and the focus ring.
const QColor kInk(64, 64, 64);

// The size is set in pixels, not points, so the text fits the fixed picture sizes whatever the
// screen resolution.
QFont Bold(int pixels) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixels);
  font.setWeight(QFont::Bold);
  return font;
}

bool Save(const QImage& image, const QString& dir, const QString& name) {
  const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
  // A failed save is printed to stderr and returned to main, which keeps writing the other
  // pictures and exits with 1.
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A 24-bit picture on the dialog's white.
QImage Picture(int width, int height, const std::function<void(QPainter&)>& draw) {
  // The picture is painted in 32-bit RGB and then converted to RGB888, so the saved PNG is 24-bit
  // with no alpha channel.
  QImage image(width, height, QImage::Format_RGB32);
  // The white fill lets antialiased edges blend into the dialog's white background.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter);
  painter.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

// Outline of an SD or MMC card: a rectangle with its top-right corner cut off.
QPainterPath CutCard(QRectF r, qreal cut) {
  QPainterPath path;
  // The outline runs from the top edge toward the right and back round. Three corners get 3-pixel
  // curves from quadTo, and the top-right corner is a straight diagonal cut `cut` pixels long on
  // each side.
  path.moveTo(r.left() + 3, r.top());
  path.lineTo(r.right() - cut, r.top());
  path.lineTo(r.right(), r.top() + cut);
  path.lineTo(r.right(), r.bottom() - 3);
  path.quadTo(r.right(), r.bottom(), r.right() - 3, r.bottom());
  path.lineTo(r.left() + 3, r.bottom());
  path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 3);
  path.lineTo(r.left(), r.top() + 3);
  path.quadTo(r.left(), r.top(), r.left() + 3, r.top());
  path.closeSubpath();
  return path;
}

void CardBody(QPainter& p, const QPainterPath& body, QColor colour, QColor dark) {
  // The gradient runs diagonally across the bounding box, from a lighter tint at the top-left to
  // the plain colour at the bottom-right.
  QLinearGradient shade(body.boundingRect().topLeft(), body.boundingRect().bottomRight());
  shade.setColorAt(0, colour.lighter(118));
  shade.setColorAt(1, colour);
  p.setPen(QPen(dark, 1.2));
  p.setBrush(shade);
  p.drawPath(body);
}

void CardWord(QPainter& p, QRectF area, const QString& word, int pixels) {
  p.setPen(Qt::white);
  p.setFont(Bold(pixels));
  p.drawText(area, Qt::AlignCenter, word);
}

QImage SdCard(bool chosen) {
  return Picture(64, 80, [chosen](QPainter& p) {
    const QColor colour = chosen ? kRed : kGrey;
    const QColor dark = chosen ? kRedDark : kGreyDark;
    // Half-pixel origins centre the 1.2-pixel outline on pixel centres rather than on pixel
    // borders.
    const QRectF r(9.5, 4.5, 45, 71);
    CardBody(p, CutCard(r, 9), colour, dark);
    // Gold contacts along the top edge and the write-protect slide on the left.
    p.setPen(Qt::NoPen);
    p.setBrush(chosen ? QColor(245, 200, 90) : QColor(205, 205, 205));
    // Seven contacts 3 px wide and 4.6 px apart from x = 13. The last ends at 13 + 6 × 4.6 + 3 =
    // 43.6, before the top edge turns into the cut at 54.5 − 9 = 45.5.
    for (int i = 0; i < 7; ++i) p.drawRoundedRect(QRectF(13 + i * 4.6, 8, 3, 9), 0.8, 0.8);
    p.setBrush(dark);
    // The slide spans x 7 to 11, so it sticks out past the card's left edge at 9.5.
    p.drawRect(QRectF(7, 22, 4, 9));
    // White at alpha 60 gives a translucent panel that lightens the body behind the word.
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(14, 24, 36, 44), 3, 3);
    // The text box spans the card's full width, so the word is centred across the card.
    CardWord(p, QRectF(r.left(), 30, r.width(), 30), QStringLiteral("SD"), 20);
  });
}

QImage MmcCard(bool chosen) {
  return Picture(64, 80, [chosen](QPainter& p) {
    const QColor colour = chosen ? kRed : kGrey;
    const QColor dark = chosen ? kRedDark : kGreyDark;
    const QRectF r(10.5, 6.5, 43, 67);
    CardBody(p, CutCard(r, 8), colour, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(chosen ? QColor(245, 200, 90) : QColor(205, 205, 205));
    for (int i = 0; i < 7; ++i) p.drawRoundedRect(QRectF(13.5 + i * 4.6, 10, 3, 8), 0.8, 0.8);
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(15, 25, 34, 42), 3, 3);
    CardWord(p, QRectF(r.left(), 31, r.width(), 30), QStringLiteral("MMC"), 15);
  });
}

QImage CfCard(bool chosen) {
  // CF cards are wider than tall, so this picture is 89 px wide against 64 for SD and MMC.
  return Picture(89, 80, [chosen](QPainter& p) {
    const QColor colour = chosen ? kRed : kGrey;
    const QColor dark = chosen ? kRedDark : kGreyDark;
    const QRectF r(5.5, 6.5, 78, 67);
    QPainterPath body;
    body.addRoundedRect(r, 4, 4);
    CardBody(p, body, colour, dark);
    // Two rows of pin sockets along the connector edge, and the keying rails at both sides.
    p.setPen(Qt::NoPen);
    p.setBrush(dark);
    // Two rows of 25 sockets 2.9 px apart. The second row is shifted half a pitch right and 3 px
    // down, so the rows stagger, and its last socket ends at 9.4 + 24 × 2.9 + 1.45 + 1.6 = 82.05,
    // inside the body's right edge at 83.5.
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 25; ++i) p.drawEllipse(QRectF(9.4 + i * 2.9 + row * 1.45, 9.5 + row * 3, 1.6, 1.6));
    // The left rail spans x 5.5 to 8 and the right rail 81 to 83.5, so both sit flush with the
    // body's sides.
    p.drawRect(QRectF(5.5, 20, 2.5, 46));
    p.drawRect(QRectF(81, 20, 2.5, 46));
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRoundedRect(QRectF(14, 22, 61, 45), 3, 3);
    CardWord(p, QRectF(r.left(), 29, r.width(), 30), QStringLiteral("CF"), 24);
  });
}

enum class ButtonState { kNormal, kPressed, kFocused };

QImage Button(const QString& word, ButtonState state) {
  // Capturing by reference works because Picture calls the lambda before Button returns.
  return Picture(118, 35, [&](QPainter& p) {
    const bool pressed = state == ButtonState::kPressed;
    // The 115 × 32 box is inset 1.5 px in the 118 × 35 image. A radius of 15 against a half-height
    // of 16 makes the ends almost fully round.
    QRectF r(1.5, 1.5, 115, 32);
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, pressed ? QColor(240, 92, 100) : QColor(246, 246, 246));
    shade.setColorAt(1, pressed ? QColor(186, 16, 32) : QColor(196, 196, 196));
    p.setBrush(shade);
    p.setPen(QPen(pressed ? kRedDark : QColor(128, 128, 128), 1));
    p.drawRoundedRect(r, 15, 15);
    if (state == ButtonState::kFocused) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(kInk, 1.5));
      // The focus ring is inset 2.5 px with a radius reduced to 12, so it follows the outer
      // outline.
      p.drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), 12, 12);
    }
    p.setFont(Bold(17));
    p.setPen(pressed ? Qt::white : kInk);
    // Pressed text moves 1 px right and down, so the word looks pushed in along with the darker
    // shading.
    p.drawText(r.translated(pressed ? 1 : 0, pressed ? 1 : 0), Qt::AlignCenter, word);
  });
}

QImage Logo() {
  return Picture(208, 43, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(3, 4, 35, 35), 7, 7);
    p.setBrush(Qt::white);
    // A white card silhouette inside the red square, with three red contacts drawn over its top.
    p.drawPath(CutCard(QRectF(13, 10, 16, 23), 5));
    p.setBrush(kRed);
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(15.5 + i * 4, 12, 2, 5));
    p.setPen(kInk);
    QFont word = Bold(26);
    // Fixed extra pixels between letters, independent of the font's own spacing.
    word.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(word);
    p.drawText(QRectF(46, 1, 160, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ORVANTA"));
    QFont tag = Bold(9);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(tag);
    p.setPen(kRed);
    p.drawText(QRectF(47, 29, 160, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("MEMORY CARD FORMATTER"));
  });
}

// The drive box's drop-down arrow: a small raised button with a black triangle.
QImage Arrow() {
  return Picture(17, 20, [](QPainter& p) {
    // Antialiasing is off for the frame. A non-antialiased 1-px outline of the 16 × 19 rect covers
    // columns 0 to 16 and rows 0 to 19, the full 17 × 20 image.
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient shade(0, 0, 0, 20);
    shade.setColorAt(0, QColor(250, 250, 250));
    shade.setColorAt(1, QColor(208, 208, 208));
    p.fillRect(QRect(0, 0, 17, 20), shade);
    p.setPen(QColor(140, 140, 140));
    p.drawRect(QRect(0, 0, 16, 19));
    // Antialiasing is turned back on so the triangle's slanted sides are smooth.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPolygonF triangle;
    // An 8-pixel base centred on x = 8.5, with the apex 5 px below it.
    triangle << QPointF(4.5, 8) << QPointF(12.5, 8) << QPointF(8.5, 13);
    p.drawPolygon(triangle);
  });
}

// The dialog's background: 8 bits a pixel, every pixel white.
QImage Background() {
  // An indexed image with a one-entry colour table; fill(0) points every pixel at that single
  // white entry.
  QImage image(457, 598, QImage::Format_Indexed8);
  image.setColorTable({qRgb(255, 255, 255)});
  image.fill(0);
  return image;
}

QImage Icon(int size) {
  // Unlike Picture, the icons keep an alpha channel and start fully transparent, so they show on
  // any background.
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything is drawn on a 32-unit grid and scaled, so the 16, 32 and 64 px icons share one
  // drawing; at 16 px the scale is 0.5.
  const qreal s = size / 32.0;
  p.scale(s, s);
  p.setPen(QPen(kRedDark, 1));
  p.setBrush(kRed);
  p.drawPath(CutCard(QRectF(5.5, 1.5, 21, 29), 6));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(8.5 + i * 3.5, 4, 2, 6));
  // A check mark: the card comes out ready.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPolygonF tick;
  tick << QPointF(10, 19) << QPointF(14.5, 24) << QPointF(22, 14);
  p.drawPolyline(tick);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Created before the argument check and before any drawing, since fonts and text rendering need
  // a Qt GUI application.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    // Exit code 2 marks wrong usage, apart from the 1 that main returns when a picture fails to
    // save.
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // The result is not checked here; if the folder cannot be made, each Save below prints its own
  // error.
  QDir().mkpath(dir);
  bool ok = true;
  // `&=` keeps going after a failure, so every picture is attempted and any single failure makes
  // the exit code 1.
  ok &= Save(Logo(), dir, QStringLiteral("130"));
  ok &= Save(Background(), dir, QStringLiteral("142"));
  ok &= Save(CfCard(false), dir, QStringLiteral("145"));
  ok &= Save(CfCard(true), dir, QStringLiteral("146"));
  ok &= Save(MmcCard(false), dir, QStringLiteral("147"));
  ok &= Save(MmcCard(true), dir, QStringLiteral("148"));
  ok &= Save(SdCard(false), dir, QStringLiteral("149"));
  ok &= Save(SdCard(true), dir, QStringLiteral("150"));
  // Each word is saved in focused, normal and pressed forms, one file per word and state.
  ok &= Save(Button(QStringLiteral("Format"), ButtonState::kFocused), dir, QStringLiteral("151"));
  ok &= Save(Button(QStringLiteral("Quit"), ButtonState::kFocused), dir, QStringLiteral("152"));
  ok &= Save(Button(QStringLiteral("Format"), ButtonState::kNormal), dir, QStringLiteral("153"));
  ok &= Save(Button(QStringLiteral("Quit"), ButtonState::kNormal), dir, QStringLiteral("154"));
  ok &= Save(Button(QStringLiteral("Format"), ButtonState::kPressed), dir, QStringLiteral("155"));
  ok &= Save(Button(QStringLiteral("Quit"), ButtonState::kPressed), dir, QStringLiteral("156"));
  ok &= Save(Arrow(), dir, QStringLiteral("160"));
  // The icon files are named 128_16, 128_32 and 128_64 after their pixel size.
  for (int size : {16, 32, 64}) ok &= Save(Icon(size), dir, QStringLiteral("128_%1").arg(size));
  return ok ? 0 : 1;
}
