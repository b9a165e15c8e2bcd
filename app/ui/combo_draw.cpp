#include "combo_draw.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPen>

#include "pictures.h"
#include "resource.h"

namespace {

// The picture is stretched into a box 2 pixels larger than itself, 19 pixels in from the right.
constexpr int kArrowInset = 19;
constexpr int kArrowWidth = 19;
constexpr int kArrowHeight = 22;
const QColor kFrame(140, 140, 140);

}  // namespace

CComboDraw::CComboDraw(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setFrame(false);
  // The combo box moves its edit field back to the style's place whenever it relayouts.
  lineEdit()->installEventFilter(this);
}

CComboDraw::~CComboDraw() = default;

int CComboDraw::AddString(const QString& text) {
  int index = 0;
  while (index < count() && QString::compare(itemText(index), text, Qt::CaseInsensitive) <= 0) ++index;
  insertItem(index, text);
  return index;
}

int CComboDraw::ClosedHeight(const QFont& font) {
  const QFontMetrics metrics(font);
  return metrics.ascent() + metrics.descent() + 8;
}

void CComboDraw::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  const int right = client.right() + 1;
  const int bottom = client.bottom() + 1;

  // Nearest-neighbour stretch, so the arrow keeps hard edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawPixmap(QRect(right - kArrowInset, client.top() + 2, kArrowWidth, kArrowHeight),
                     vui::LoadBitmap(IDB_DRIVE_ARROW));

  // The frame's bottom edge lies one row below the control, so the box shows open at the bottom;
  // its right edge covers the arrow's first column.
  painter.setPen(QPen(kFrame, 1));
  painter.setBrush(Qt::white);
  // A stroked QRect covers one pixel more than its size: edges at x = left, right - 19 and
  // y = top + 2, bottom.
  painter.drawRect(
      QRect(client.left(), client.top() + 2, right - kArrowInset - client.left(), bottom - client.top() - 2));
}

void CComboDraw::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  PlaceEditField();
}

void CComboDraw::showEvent(QShowEvent* event) {
  QComboBox::showEvent(event);
  PlaceEditField();
}

QRect CComboDraw::EditFieldRect() const {
  // Inside the grey frame, clear of the arrow.
  return QRect(QPoint(3, 4), QPoint(width() - kArrowInset - 2, height() - 2));
}

void CComboDraw::PlaceEditField() {
  QLineEdit* edit = lineEdit();
  if (edit && edit->geometry() != EditFieldRect()) edit->setGeometry(EditFieldRect());
}

bool CComboDraw::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    PlaceEditField();
  }
  return QComboBox::eventFilter(watched, event);
}
