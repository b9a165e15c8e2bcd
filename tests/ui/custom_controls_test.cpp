// The self-painted controls, checked on the pixels they paint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <thread>

#include "combo_draw.h"
#include "dialog_units.h"
#include "gradient_progress_ctrl.h"
#include "mem_dc.h"
#include "pictures.h"
#include "resource.h"
#include "ui_support.h"

namespace {

// The bar size of the main dialog; 277 columns over 180 bands give bands of one or two columns.
constexpr int kBarWidth = 277;
constexpr int kBarHeight = 14;
// The image is prefilled with magenta, so any pixel still magenta after a render was not painted
// by the control.
const QColor kMagenta(255, 0, 255);

// The bar as the main dialog sets it up.
struct Bar {
  CGradientProgressCtrl ctrl;
  Bar(int width = kBarWidth) {
    ctrl.resize(width, kBarHeight);
    ctrl.m_startColor = QColor(255, 30, 60);
    ctrl.m_endColor = QColor(210, 210, 210);
    ctrl.m_backColor = Qt::white;
    ctrl.m_textColor = Qt::black;
    ctrl.m_showPercent = true;
  }
  QImage Render() {
    QImage image(ctrl.size(), QImage::Format_RGB32);
    image.fill(kMagenta);
    ctrl.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  // What the bar shows without the percentage, with `text` drawn where the bar draws it.
  QImage RenderWithText(const QString& text) {
    // The percentage is switched off only for this render and restored, then the text is drawn
    // black, centred and on one line in the control's font; comparing with a Render that shows the
    // percentage checks the text and its placement pixel for pixel.
    const bool shown = ctrl.m_showPercent;
    ctrl.m_showPercent = false;
    QImage image = Render();
    ctrl.m_showPercent = shown;
    QPainter painter(&image);
    painter.setFont(ctrl.font());
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    return image;
  }
};

// Band i of the dialog's gradient, worked out from the colour differences (-45, 180, 150).
QColor ExpectedBand(int i) {
  // Repeats the control's arithmetic: the step is a float, i times it is taken in double, and the
  // sum is truncated and masked to a byte. E.g. band 179: red 255 + 179 * -0.25 = 210.25 → 210,
  // green 30 + 179 = 209, blue 60 + 179 * 0.8333 = 209.17 → 209.
  auto channel = [i](int start, int diff) {
    const float step = static_cast<float>(diff) / 180.0f;
    return static_cast<int>(start + i * static_cast<double>(step)) & 0xFF;
  };
  return QColor(channel(255, -45), channel(30, 180), channel(60, 150));
}

int BandLeft(int i, int width) {
  // Width / 180 in float, times i, truncated; at width 277, band 1 starts at column 1 and band 2
  // at column 3 (3.08).
  const float band = static_cast<float>(width) / 180.0f;
  return static_cast<int>(static_cast<float>(i) * band);
}

class CustomControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::EnsureApplication(); }
};

struct EmptyCase {
  const char* name;
  int lower, upper, position;
};

// Lets gtest name a row by its name in test output instead of printing its bytes.
void PrintTo(const EmptyCase& row, std::ostream* out) {
  *out << row.name;
}

class EmptyBar : public CustomControls, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyBar, FillsWithButtonFaceAndNoText) {
  Bar bar;
  bar.ctrl.SetRange(GetParam().lower, GetParam().upper);
  bar.ctrl.SetPos(GetParam().position);
  const QColor face = bar.ctrl.palette().color(QPalette::Button);
  // Were the button face and the back colour the same, the check below could not tell a filled bar
  // from an empty one.
  ASSERT_NE(face, bar.ctrl.m_backColor) << "the test needs a button face that differs from the back colour";
  const QImage image = bar.Render();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(QColor(image.pixel(x, y)), face) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Positions, EmptyBar,
                         ::testing::Values(EmptyCase{"AtLower", 0, 3795, 0},
                                           EmptyCase{"BelowLower", 10, 3795, 5},
                                           EmptyCase{"AboveUpper", 0, 3795, 3796}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CustomControls, FirstStepDrawsOneBandThenBackColour) {
  Bar bar;
  bar.ctrl.SetRange(0, 3795);
  bar.ctrl.SetPos(1);
  // The extent is 0, yet band 0 (column 0 alone, since band 1 starts at column 1) is still drawn
  // in the start colour, and every other column shows the back colour.
  EXPECT_EQ(CGradientProgressCtrl::Extent(3795, 1, kBarWidth), 0);
  bar.ctrl.m_showPercent = false;
  const QImage plain = bar.Render();
  for (int y = 0; y < kBarHeight; ++y) {
    EXPECT_EQ(QColor(plain.pixel(0, y)), QColor(255, 30, 60)) << "row " << y;
    for (int x = 1; x < kBarWidth; ++x)
      ASSERT_EQ(QColor(plain.pixel(x, y)), QColor(Qt::white)) << x << "," << y;
  }
  bar.ctrl.m_showPercent = true;
  // 1 of 3795 is 0.026 %, shown with two decimals as 0.03 %.
  EXPECT_EQ(bar.Render(), bar.RenderWithText(QStringLiteral("0.03 %")));
  EXPECT_NE(bar.Render(), plain) << "the percentage is drawn";
}

TEST_F(CustomControls, UpperBoundDrawsAll180Bands) {
  Bar bar;
  bar.ctrl.SetRange(0, 3795);
  bar.ctrl.SetPos(3795);
  bar.ctrl.m_showPercent = false;
  const QImage image = bar.Render();
  for (int i = 0; i < 180; ++i) {
    // Each band is sampled at its left column on the top and bottom rows.
    const int left = BandLeft(i, kBarWidth);
    ASSERT_EQ(QColor(image.pixel(left, 0)), ExpectedBand(i)) << "band " << i;
    ASSERT_EQ(QColor(image.pixel(left, kBarHeight - 1)), ExpectedBand(i)) << "band " << i;
  }
  EXPECT_EQ(ExpectedBand(179), QColor(210, 209, 209));
  // No back colour anywhere and no column left out: every column is one of the bands, in order.
  int runs = 1;
  // Counts runs of equal colour along row 5; 180 runs means each band shows in at least one column
  // and neighbouring columns change colour only at band edges.
  for (int x = 1; x < kBarWidth; ++x) {
    ASSERT_NE(QColor(image.pixel(x, 5)), QColor(Qt::white)) << "column " << x;
    if (image.pixel(x, 5) != image.pixel(x - 1, 5)) ++runs;
  }
  EXPECT_EQ(runs, 180);
  EXPECT_EQ(QColor(image.pixel(kBarWidth - 1, 5)), QColor(210, 209, 209));

  bar.ctrl.m_showPercent = true;
  EXPECT_EQ(bar.Render(), bar.RenderWithText(QStringLiteral("100.00 %")));
}

TEST_F(CustomControls, BandsStopAtTheFirstBandPastTheExtent) {
  Bar bar;
  bar.ctrl.SetRange(0, 100);
  bar.ctrl.SetPos(45);
  bar.ctrl.m_showPercent = false;
  const QImage image = bar.Render();
  const int extent = CGradientProgressCtrl::Extent(100, 45, kBarWidth);
  // 45 of 100 over 277 columns is 124.65, truncated to 124.
  EXPECT_EQ(extent, 124);
  // The band that passes the extent is drawn whole; white starts at its right edge.
  int band = 0;
  while (BandLeft(band + 1, kBarWidth) <= extent) ++band;
  // BandLeft(81) is 124 (124.65) and BandLeft(82) is 126 (126.19), so band 81 is the last to start
  // within the extent, it is drawn whole, and white starts at column 126.
  const int white_from = BandLeft(band + 1, kBarWidth);
  EXPECT_EQ(QColor(image.pixel(white_from - 1, 3)), ExpectedBand(band));
  EXPECT_EQ(QColor(image.pixel(white_from, 3)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(kBarWidth - 1, 3)), QColor(Qt::white));
}

TEST_F(CustomControls, LargeRangeKeepsItsProportions) {
  Bar large, small;
  large.ctrl.SetRange(0, 120000);
  large.ctrl.SetPos(90000);
  small.ctrl.SetRange(0, 4);
  small.ctrl.SetPos(3);
  EXPECT_EQ(large.ctrl.upper(), 120000);
  EXPECT_EQ(large.ctrl.value(), 90000) << "the underlying bar takes the 32-bit range too";
  // 90000 of 120000 and 3 of 4 are both three quarters, so equal images show the proportion holds
  // for a range beyond 65535.
  EXPECT_EQ(large.Render(), small.Render());
  EXPECT_EQ(large.Render(), large.RenderWithText(QStringLiteral("75.00 %")));
}

TEST_F(CustomControls, PercentTextFormat) {
  struct Row {
    int lower, upper, position;
    const char* text;
  } rows[] = {{0, 3795, 1, "0.03 %"},        {0, 3795, 3795, "100.00 %"}, {0, 100, 45, "45.00 %"},
              {0, 120000, 60000, "50.00 %"}, {0, 3, 1, "33.33 %"},        {0, 3795, 1708, "45.01 %"}};
  // Two decimals, rounded to nearest: 1708 of 3795 is 45.0066 % → 45.01 %, and 1 of 3 is 33.33 %.
  for (const Row& row : rows) {
    EXPECT_EQ(CGradientProgressCtrl::PercentText(row.lower, row.upper, row.position), QLatin1String(row.text))
        << row.position << " of " << row.upper;
  }
}

TEST_F(CustomControls, SetRangeResetsPosition) {
  Bar bar;
  bar.ctrl.SetRange(0, 100);
  bar.ctrl.SetPos(50);
  bar.ctrl.SetRange(0, 200);
  // 50 lies inside the new range, so the 0 shows that SetRange resets the position rather than
  // clamping it.
  EXPECT_EQ(bar.ctrl.position(), 0);
}

TEST_F(CustomControls, EqualColoursFillUpToTheExtent) {
  Bar bar;
  bar.ctrl.m_endColor = bar.ctrl.m_startColor;
  bar.ctrl.m_showPercent = false;
  bar.ctrl.SetRange(0, 4);
  bar.ctrl.SetPos(2);
  const QImage image = bar.Render();
  // 2 of 4 over 277 columns is 138.5, so 138: with one colour the fill ends exactly at the extent,
  // and column 138 is the back colour.
  const int extent = CGradientProgressCtrl::Extent(4, 2, kBarWidth);
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(255, 30, 60));
  EXPECT_EQ(QColor(image.pixel(extent - 1, 0)), QColor(255, 30, 60));
  EXPECT_EQ(QColor(image.pixel(extent, 0)), QColor(Qt::white));
}

TEST_F(CustomControls, PositionFromAnotherThreadRepaintsOnTheInterfaceThread) {
  Bar bar;
  bar.ctrl.SetRange(0, 100);
  // SetPos runs on a worker thread; value() of the underlying bar is read only after processEvents
  // has run whatever the call queued for the interface thread.
  std::thread worker([&bar] { bar.ctrl.SetPos(30); });
  worker.join();
  EXPECT_EQ(bar.ctrl.position(), 30);
  QApplication::processEvents();
  EXPECT_EQ(bar.ctrl.value(), 30);
}

TEST_F(CustomControls, MemDcCopiesItsAreaInOneTransfer) {
  QImage target(40, 40, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  {
    // Drawing goes to an off-screen buffer for the 20 x 20 area at (10, 10), which reaches the
    // target only when the CMemDC is destroyed at the end of this block.
    CMemDC memory(&painter, QRect(10, 10, 20, 20));
    memory->fillRect(QRect(0, 0, 40, 40), Qt::red);  // target coordinates; clipped to the area
    memory->fillRect(QRect(15, 15, 2, 2), Qt::blue);
    EXPECT_EQ(QColor(target.pixel(15, 15)), QColor(Qt::white))
        << "nothing reaches the target before the copy";
  }
  // The painter is ended before the target's pixels are read.
  painter.end();
  EXPECT_EQ(QColor(target.pixel(10, 10)), QColor(Qt::red));
  EXPECT_EQ(QColor(target.pixel(29, 29)), QColor(Qt::red));
  EXPECT_EQ(QColor(target.pixel(15, 15)), QColor(Qt::blue));
  EXPECT_EQ(QColor(target.pixel(9, 9)), QColor(Qt::white));
  EXPECT_EQ(QColor(target.pixel(30, 30)), QColor(Qt::white));
}

TEST_F(CustomControls, ComboDrawsArrowAndFrameOpenAtTheBottom) {
  CComboDraw combo;
  combo.resize(75, 22);
  combo.AddString(QStringLiteral("F"));
  combo.AddString(QStringLiteral("E"));
  // Items are sorted, so E, added second, is item 0.
  EXPECT_EQ(combo.itemText(0), QStringLiteral("E")) << "items are kept sorted";
  combo.show();
  QImage image(combo.size(), QImage::Format_RGB32);
  image.fill(kMagenta);
  combo.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // The arrow occupies the last 19 columns, from w - 19 = 56, and the frame starts at row 2.
  const int w = 75, h = 22;
  const QColor grey(140, 140, 140);
  // Left, top and right edges of the frame; the right edge lies on the arrow's first column.
  for (int y = 2; y < h; ++y) {
    EXPECT_EQ(QColor(image.pixel(0, y)), grey) << "left edge, row " << y;
    EXPECT_EQ(QColor(image.pixel(w - 19, y)), grey) << "right edge, row " << y;
  }
  for (int x = 0; x <= w - 19; ++x) EXPECT_EQ(QColor(image.pixel(x, 2)), grey) << "top edge, column " << x;
  // Above the frame nothing is painted; below the edit field the frame is open (white inside).
  EXPECT_EQ(QColor(image.pixel(5, 0)), kMagenta);
  EXPECT_EQ(QColor(image.pixel(w - 1, 1)), kMagenta);
  EXPECT_EQ(QColor(image.pixel(10, h - 1)), QColor(Qt::white));
  // The arrow picture, stretched from 17 x 20 to 19 x 22: its grey border at the top right, the
  // black triangle in the middle.
  const QImage arrow = vui::LoadBitmap(IDB_DRIVE_ARROW).toImage();
  ASSERT_EQ(arrow.size(), QSize(17, 20));
  // The stretched picture keeps its top-right pixel in the combo's top-right corner.
  EXPECT_EQ(QColor(image.pixel(w - 1, 2)), QColor(arrow.pixel(16, 0)));
  // A value under 40 at column 65, row 12, the middle of the stretched arrow, means a dark pixel.
  EXPECT_LT(QColor(image.pixel(w - 19 + 9, 2 + 10)).value(), 40) << "triangle";
  combo.setCurrentIndex(0);
  EXPECT_EQ(combo.currentText(), QStringLiteral("E"));
}

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
  // Rounds a * b / c to nearest, halves away from zero: 219 * 7 / 4 = 383.25 → 383, 74 * 7 / 4 =
  // 129.5 → 130, -3 / 2 = -1.5 → -2; a zero divisor gives -1.
  EXPECT_EQ(vui::MulDiv(219, 7, 4), 383);
  EXPECT_EQ(vui::MulDiv(245, 14, 8), 429);
  EXPECT_EQ(vui::MulDiv(185, 7, 4), 324);
  EXPECT_EQ(vui::MulDiv(74, 7, 4), 130);
  EXPECT_EQ(vui::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(vui::MulDiv(1 << 30, 6, 8), 805306368) << "the product is not held in 32 bits";
  EXPECT_EQ(vui::MulDiv(5, 1, 0), -1);
}

}  // namespace
