/*
 * Builds the main dialog from a table of controls placed in dialog units, connects their signals
 * to the dialog's handlers, and paints the background picture behind them. Numbered controls are
 * kept in m_controls, and the GetDlgItem helpers dispatch on each control's class. OnInitDialog
 * runs once before the first show, through EnsureInitialized, and fills texts, pictures, progress
 * colours and settings. Closing through done calls SerializeSettings(false) once, through
 * OnDestroy. Static texts take their font and colour from OnCtlColor at every paint, and an
 * application-wide event filter handles Enter, Escape and F1.
 */
#include "velmora_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QThread>

#include "about_dlg.h"
#include "bitmap_button.h"
#include "combo_draw.h"
#include "gradient_progress_ctrl.h"
#include "group_frame.h"
#include "message_box.h"
#include "pictures.h"
#include "resource.h"
#include "string_table.h"

namespace {

// Template size of the dialog's client area, in dialog units.
constexpr int kDialogWidth = 219;
constexpr int kDialogHeight = 245;
// This is the point size of the template font. The base units measured from this font turn every
// template coordinate into pixels.
constexpr int kTemplatePoints = 9;

// Blanked result texts keep the width of the longest text they replace.
constexpr int kResultBlanks = 23;
constexpr int kHintBlanks = 51;

// These are the text colours that OnCtlColor hands to static texts.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGrey(140, 140, 140);

// Chooses which control class BuildTemplate makes for a template item and which signals it
// connects.
enum class Kind { kBitmapButton, kRadio, kCheck, kEdit, kStatic, kPicture, kProgress, kGroup, kCombo };

// One control of the template: its number, object name, class and place in dialog units.
struct TemplateItem {
  int id;  // 0: the template gives the control no number
  const char* name;
  Kind kind;
  int x, y, width, height;
  int style = 0;  // CStaticText style for static texts
};

// The template, in template order: the order of creation and of the tab key.
constexpr TemplateItem kTemplate[] = {
    {IDC_START, "IDC_START", Kind::kBitmapButton, 24, 222, 50, 14},
    {IDCANCEL, "IDCANCEL", Kind::kBitmapButton, 129, 222, 50, 14},
    {IDC_CARD_CF, "IDC_CARD_CF", Kind::kRadio, 157, 76, 8, 10},
    {IDC_CARD_MMC, "IDC_CARD_MMC", Kind::kRadio, 89, 76, 8, 10},
    {IDC_CARD_SD, "IDC_CARD_SD", Kind::kRadio, 29, 76, 8, 10},
    {IDC_LABEL, "IDC_LABEL", Kind::kEdit, 83, 141, 74, 12},
    {IDC_RESULT_HINT, "IDC_RESULT_HINT", Kind::kStatic, 73, 177, 128, 16,
     CStaticText::kCenter | CStaticText::kCenterImage | CStaticText::kClientEdge},
    {IDC_RESULT, "IDC_RESULT", Kind::kStatic, 16, 177, 56, 16,
     CStaticText::kCenter | CStaticText::kCenterImage | CStaticText::kClientEdge},
    {IDC_PROGRESS, "IDC_PROGRESS", Kind::kProgress, 16, 199, 185, 8},
    {IDC_DRIVE_CAPTION, "IDC_DRIVE_CAPTION", Kind::kStatic, 21, 40, 40, 13, CStaticText::kCenterImage},
    {IDC_SIZE_CAPTION, "IDC_SIZE_CAPTION", Kind::kStatic, 21, 57, 40, 8, CStaticText::kCenterImage},
    {IDC_DISK_SIZE, "IDC_DISK_SIZE", Kind::kStatic, 73, 57, 136, 8, CStaticText::kLeft},
    {0, "logo", Kind::kPicture, 8, 7, 119, 23},
    {IDC_LABEL_CAPTION, "IDC_LABEL_CAPTION", Kind::kStatic, 19, 139, 52, 13, CStaticText::kCenterImage},
    {IDC_PICTURE_SD, "IDC_PICTURE_SD", Kind::kPicture, 22, 88, 37, 43},
    {IDC_PICTURE_MMC, "IDC_PICTURE_MMC", Kind::kPicture, 84, 88, 37, 43},
    {IDC_PICTURE_CF, "IDC_PICTURE_CF", Kind::kPicture, 146, 87, 51, 43},
    {IDC_CARD_GROUP, "IDC_CARD_GROUP", Kind::kGroup, 7, 65, 205, 71},
    {0, "group_label", Kind::kGroup, 7, 131, 205, 40},
    {0, "group_result", Kind::kGroup, 7, 166, 205, 48},
    {0, "group_drive", Kind::kGroup, 7, 32, 205, 38},
    {IDC_SD_CAPTION, "IDC_SD_CAPTION", Kind::kStatic, 39, 77, 11, 8, CStaticText::kCenterImage},
    {IDC_MMC_CAPTION, "IDC_MMC_CAPTION", Kind::kStatic, 99, 77, 21, 8, CStaticText::kCenterImage},
    {IDC_CF_CAPTION, "IDC_CF_CAPTION", Kind::kStatic, 167, 77, 10, 8, CStaticText::kCenterImage},
    {IDC_COMPLETE, "IDC_COMPLETE", Kind::kCheck, 122, 157, 8, 8},
    {IDC_COMPLETE_CAPTION, "IDC_COMPLETE_CAPTION", Kind::kStatic, 133, 157, 72, 8, CStaticText::kCenterImage},
    {IDC_DRIVE, "IDC_DRIVE", Kind::kCombo, 72, 40, 43, 30},
    {IDC_OPTIMIZED, "IDC_OPTIMIZED", Kind::kCheck, 24, 157, 8, 8},
    {IDC_OPTIMIZED_CAPTION, "IDC_OPTIMIZED_CAPTION", Kind::kStatic, 35, 157, 69, 8, CStaticText::kLeft},
};

}  // namespace

CVelmoraDlg::CVelmoraDlg(QWidget* parent) : QDialog(parent), m_hIcon(vui::LoadAppIcon()) {
  setObjectName(QStringLiteral("IDD_MAIN_DIALOG"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The font has to be set first, because DialogBaseUnits measures it and every pixel size here
  // and in BuildTemplate derives from those units.
  setFont(vui::TemplateFont({QStringLiteral("Arial")}, kTemplatePoints));
  m_units = vui::DialogBaseUnits(font());
  // Template units are quarters of the horizontal base unit and eighths of the vertical one. With
  // a horizontal unit of 6, the width is 219 × 6 / 4, about 328 pixels.
  setFixedSize(vui::MulDiv(kDialogWidth, m_units.x, 4), vui::MulDiv(kDialogHeight, m_units.y, 8));

  const QString arial = QStringLiteral("Arial");
  // OnCtlColor hands out these fonts, which are made once here rather than at each paint.
  m_resultFont = vui::CellHeightFont(arial, 24, 900);
  m_hintFont = vui::CellHeightFont(arial, 16, 900);
  m_captionFont = vui::CellHeightFont(arial, 16, 700);

  // The controls exist from construction, but their texts, button bitmaps and card colours come
  // only in OnInitDialog.
  BuildTemplate();
  // The filter is installed on the application rather than on the dialog. That way
  // PreTranslateMessage sees key presses aimed at any child control before the child handles them.
  qApp->installEventFilter(this);
}

CVelmoraDlg::~CVelmoraDlg() {
  // WaitForJob runs first, while the dialog's members still exist. The filter is removed only
  // while the QApplication exists, since qApp is null after it is destroyed.
  WaitForJob();
  if (qApp) qApp->removeEventFilter(this);
}

// Creates every control of kTemplate as a child in table order, which is also their stacking order
// until the frames are lowered.
void CVelmoraDlg::BuildTemplate() {
  // The colour source reads the control's number and current text at each paint, so a result text
  // that changes also changes colour.
  auto colors = [this](const CStaticText& control) {
    return OnCtlColor(control.property("controlId").toInt(), control.text());
  };
  // Only tab-stop controls join the setTabOrder chain, in template order: Start, Quit, the label
  // edit, Complete, the drive box, then Optimized.
  QWidget* previous_tab_stop = nullptr;
  for (const TemplateItem& item : kTemplate) {
    const QRect place = vui::DluToPixels(m_units, item.x, item.y, item.width, item.height);
    QWidget* control = nullptr;
    bool tab_stop = false;
    switch (item.kind) {
      case Kind::kBitmapButton: {
        auto* button = new CBitmapButton(this);
        // The template has two bitmap buttons, and any one other than Start is taken for Quit,
        // which rejects the dialog.
        if (item.id == IDC_START) {
          m_start = button;
          connect(button, &QAbstractButton::clicked, this, [this] { OnStart(); });
        } else {
          m_quit = button;
          connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
        }
        control = button;
        tab_stop = true;
        break;
      }
      case Kind::kRadio: {
        auto* radio = new QRadioButton(this);
        // No tab stop: the card type is chosen with the mouse or the arrow keys.
        radio->setFocusPolicy(Qt::ClickFocus);
        connect(radio, &QAbstractButton::clicked, this, [this] { OnCardType(); });
        control = radio;
        break;
      }
      case Kind::kCheck: {
        auto* check = new QCheckBox(this);
        // Any check box other than Complete is taken for Optimized.
        if (item.id == IDC_COMPLETE) {
          connect(check, &QAbstractButton::clicked, this, [this] { OnCompleteFormat(); });
        } else {
          connect(check, &QAbstractButton::clicked, this, [this] { OnOptimizedFormat(); });
        }
        control = check;
        tab_stop = true;
        break;
      }
      case Kind::kEdit:
        control = new QLineEdit(this);
        tab_stop = true;
        break;
      case Kind::kStatic: {
        auto* text = new CStaticText(item.style, this);
        // Every static text shares one colour source, and OnCtlColor tells them apart by number.
        text->SetColorSource(colors);
        control = text;
        break;
      }
      case Kind::kPicture: {
        // Pictures let clicks through and draw from the top left, so a picture smaller than its
        // template place is not centred.
        auto* picture = new QLabel(this);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        control = picture;
        break;
      }
      case Kind::kProgress:
        // The bar gets a frame and starts hidden. RefreshCardPictures hides it again and resets
        // its position.
        m_progress = new CGradientProgressCtrl(this);
        m_progress->SetBorder(true);
        m_progress->hide();
        control = m_progress;
        break;
      case Kind::kGroup:
        control = new CGroupFrame(this);
        break;
      case Kind::kCombo:
        m_combo = new CComboDraw(this);
        // A choice of the user's, not a change made by the program, refreshes the capacity.
        connect(m_combo, &QComboBox::activated, this, [this] { RefreshCapacity(); });
        control = m_combo;
        tab_stop = true;
        break;
    }
    // Every item gets its object name and controlId property. Only nonzero numbers go into
    // m_controls, so the logo and two of the frames can be found only by object name.
    control->setObjectName(QString::fromLatin1(item.name));
    control->setProperty("controlId", item.id);
    control->setGeometry(place);
    // The combo box keeps its template width, but its height becomes ClosedHeight of the dialog
    // font instead of the template height.
    if (item.kind == Kind::kCombo) control->resize(place.width(), CComboDraw::ClosedHeight(font()));
    if (item.id != 0) m_controls.insert(item.id, control);
    if (tab_stop) {
      // Each tab stop is linked after the previous one, so the first tab stop has no predecessor.
      if (previous_tab_stop) setTabOrder(previous_tab_stop, control);
      previous_tab_stop = control;
    }
  }
  // Group frames lie under the controls they frame.
  for (QWidget* frame : findChildren<CGroupFrame*>()) frame->lower();

  // The template's pictures: every card grey until a card type is chosen.
  SetPicture(IDC_PICTURE_SD, IDB_SD_GREY);
  SetPicture(IDC_PICTURE_MMC, IDB_MMC_GREY);
  SetPicture(IDC_PICTURE_CF, IDB_CF_GREY);
  // The logo has no number and is found by name. It is sized to the image's device-independent
  // size rather than its template place, like the other pictures.
  auto* logo = findChild<QLabel*>(QStringLiteral("logo"));
  logo->setPixmap(vui::LoadBitmap(IDB_LOGO));
  logo->resize(logo->pixmap().deviceIndependentSize().toSize());
}

// The result of exec is ignored, so the dialog always reports IDCANCEL, however it was closed.
int CVelmoraDlg::DoModal() {
  EnsureInitialized();
  exec();
  return IDCANCEL;
}

void CVelmoraDlg::EnsureInitialized() {
  // This guard makes OnInitDialog run only once, whether it is reached from DoModal or from
  // showEvent.
  if (m_initialized) return;
  m_initialized = true;
  OnInitDialog();
}

bool CVelmoraDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);
  // The title is the caption string, two blanks, then major.minor.
  setWindowTitle(QStringLiteral("%1  %2.%3")
                     .arg(vres::LoadString(IDS_CAPTION))
                     .arg(VELMORA_VERSION_MAJOR)
                     .arg(VELMORA_VERSION_MINOR));
  m_background = vui::LoadBitmap(IDB_BACKGROUND);

  m_start->LoadBitmaps(IDB_START_NORMAL, IDB_START_PRESSED, IDB_START_FOCUS);
  m_start->SizeToContent();
  m_quit->LoadBitmaps(IDB_QUIT_NORMAL, IDB_QUIT_PRESSED, IDB_QUIT_FOCUS);
  m_quit->SizeToContent();

  WatchDeviceChanges();
  RefreshDriveList();
  SerializeSettings(true);

  // Pictures are chosen after SerializeSettings(true), from whichever card radio is checked by
  // then. With none checked, all three stay grey.
  if (IsDlgButtonChecked(IDC_CARD_SD)) {
    SetPicture(IDC_PICTURE_SD, IDB_SD_RED);
  } else if (IsDlgButtonChecked(IDC_CARD_MMC)) {
    SetPicture(IDC_PICTURE_MMC, IDB_MMC_RED);
  } else if (IsDlgButtonChecked(IDC_CARD_CF)) {
    SetPicture(IDC_PICTURE_CF, IDB_CF_RED);
  }

  // From here on, the bar shows a gradient from red to light grey over white, with the percentage
  // drawn in black.
  m_progress->SetPos(0);
  m_progress->m_startColor = QColor(255, 30, 60);
  m_progress->m_endColor = QColor(210, 210, 210);
  m_progress->m_backColor = QColor(255, 255, 255);
  m_progress->m_textColor = QColor(0, 0, 0);
  m_progress->m_showPercent = true;

  // Caption texts come from the string table, while the three card captions are fixed.
  SetDlgItemText(IDC_DRIVE_CAPTION, vres::LoadString(IDS_DISK_DRIVE));
  SetDlgItemText(IDC_SIZE_CAPTION, vres::LoadString(IDS_DISK_SIZE));
  SetDlgItemText(IDC_LABEL_CAPTION, vres::LoadString(IDS_FORMAT_LABEL));
  SetDlgItemText(IDC_OPTIMIZED_CAPTION, vres::LoadString(IDS_OPTIMIZED_FORMAT));
  SetDlgItemText(IDC_COMPLETE_CAPTION, vres::LoadString(IDS_COMPLETE_FORMAT));
  SetDlgItemText(IDC_SD_CAPTION, QStringLiteral("SD"));
  SetDlgItemText(IDC_MMC_CAPTION, QStringLiteral("MMC"));
  SetDlgItemText(IDC_CF_CAPTION, QStringLiteral("CF"));

  // The first tab stop takes the focus.
  m_start->setFocus(Qt::OtherFocusReason);
  return true;
}

// ---- controls by number ------------------------------------------------------------------------

QWidget* CVelmoraDlg::GetDlgItem(int id) const {
  // Returns nullptr for 0 or any number not in the template. Every helper below then does nothing,
  // returns an empty text, or returns false.
  return m_controls.value(id, nullptr);
}

void CVelmoraDlg::SetDlgItemText(int id, const QString& text) {
  QWidget* control = GetDlgItem(id);
  // CStaticText is tested first, and QAbstractButton last, where it covers the radio buttons,
  // check boxes and bitmap buttons.
  if (auto* label = qobject_cast<CStaticText*>(control)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    combo->setEditText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  }
}

QString CVelmoraDlg::GetDlgItemText(int id) const {
  QWidget* control = GetDlgItem(id);
  if (auto* label = qobject_cast<CStaticText*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return {};
}

bool CVelmoraDlg::IsDlgButtonChecked(int id) const {
  auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
  // Returns false for an unknown number or for a control that is not a button.
  return button && button->isChecked();
}

void CVelmoraDlg::CheckDlgButton(int id, bool checked) {
  if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
    // A radio button unchecks its group only when another is checked; unchecking one alone must
    // not be refused by the group.
    const bool exclusive = button->autoExclusive();
    if (!checked) button->setAutoExclusive(false);
    button->setChecked(checked);
    // The previous exclusivity is restored, so the radios still act as a group after a lone
    // uncheck.
    button->setAutoExclusive(exclusive);
  }
}

void CVelmoraDlg::SendToDialog(const std::function<void()>& call) {
  // A BlockingQueuedConnection to the dialog's own thread would deadlock, so a call made from that
  // thread runs directly.
  if (QThread::currentThread() == thread()) {
    call();
  } else {
    // The worker blocks until the dialog's thread has run the call, so that thread must keep
    // processing events while a job runs.
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
  }
}

// ---- the format control's members ----------------------------------------------------------------

// RefreshDriveList, RefreshCapacity, OnStart, SerializeSettings and the rest of the format
// control's members are in velmora_dlg_control.cpp.

// ---- handlers --------------------------------------------------------------------------------------

void CVelmoraDlg::SetPicture(int id, int bitmap) {
  // Does nothing for a number that is not a picture control. The bitmapId property records which
  // bitmap is shown.
  if (auto* picture = qobject_cast<QLabel*>(GetDlgItem(id))) {
    picture->setPixmap(vui::LoadBitmap(bitmap));
    picture->setProperty("bitmapId", bitmap);
    // A picture control takes the size of its image.
    picture->resize(picture->pixmap().deviceIndependentSize().toSize());
  }
}

void CVelmoraDlg::RefreshCardPictures() {
  // Any card change clears the previous result. Both result texts become blanks, the chosen card
  // turns red and the others grey, and the bar is hidden and set back to 0.
  SetDlgItemText(IDC_RESULT, QString(kResultBlanks, QLatin1Char(' ')));
  SetDlgItemText(IDC_RESULT_HINT, QString(kHintBlanks, QLatin1Char(' ')));
  if (IsDlgButtonChecked(IDC_CARD_SD)) {
    SetPicture(IDC_PICTURE_SD, IDB_SD_RED);
    SetPicture(IDC_PICTURE_MMC, IDB_MMC_GREY);
    SetPicture(IDC_PICTURE_CF, IDB_CF_GREY);
  } else if (IsDlgButtonChecked(IDC_CARD_MMC)) {
    SetPicture(IDC_PICTURE_SD, IDB_SD_GREY);
    SetPicture(IDC_PICTURE_MMC, IDB_MMC_RED);
    SetPicture(IDC_PICTURE_CF, IDB_CF_GREY);
  } else if (IsDlgButtonChecked(IDC_CARD_CF)) {
    SetPicture(IDC_PICTURE_SD, IDB_SD_GREY);
    SetPicture(IDC_PICTURE_MMC, IDB_MMC_GREY);
    SetPicture(IDC_PICTURE_CF, IDB_CF_RED);
  }
  m_progress->hide();
  m_progress->SetPos(0);
}

// Every radio click, even on the card already chosen, redraws the pictures and clears the result.
void CVelmoraDlg::OnCardType() {
  RefreshCardPictures();
}

void CVelmoraDlg::OnCompleteFormat() {
  // Only checking the box shows the note, and unchecking it does nothing. CheckDlgButton uses
  // setChecked, which emits no clicked signal, so OnOptimizedFormat does not run in turn.
  if (!IsDlgButtonChecked(IDC_COMPLETE)) return;
  CheckDlgButton(IDC_OPTIMIZED, false);
  vui::ShowMessage(this, vres::LoadString(IDS_COMPLETE_NOTE));
}

void CVelmoraDlg::OnOptimizedFormat() {
  // This mirrors OnCompleteFormat. The two modes exclude each other, yet both may be left
  // unchecked.
  if (!IsDlgButtonChecked(IDC_OPTIMIZED)) return;
  CheckDlgButton(IDC_COMPLETE, false);
  vui::ShowMessage(this, vres::LoadString(IDS_OPTIMIZED_NOTE));
}

void CVelmoraDlg::OnSysCommand(int command) {
  // The low four bits of the command are masked off before it is compared with IDM_ABOUTBOX.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    // The About box runs modally, so this returns only after it closes.
    CAboutDlg about(this);
    about.DoModal();
  }
}

CStaticText::Colors CVelmoraDlg::OnCtlColor(int id, const QString& text) const {
  switch (id) {
    case IDC_RESULT: {
      // The result text always gets m_resultFont, and its colour depends on its content. Text
      // containing the success string is blue, text containing the failure string is red, and any
      // other text keeps the control's colour. Success is tested first.
      CStaticText::Colors colors{m_resultFont, std::nullopt};
      if (text.contains(vres::LoadString(IDS_SUCCESS))) {
        colors.text = kBlue;
      } else if (text.contains(vres::LoadString(IDS_FAIL))) {
        colors.text = kRed;
      }
      return colors;
    }
    // The remaining texts have fixed pairs: the hint is red, the drive and label captions are red
    // in the caption font, and the rest are grey.
    case IDC_RESULT_HINT:
      return {m_hintFont, kRed};
    case IDC_LABEL_CAPTION:
    case IDC_DRIVE_CAPTION:
      return {m_captionFont, kRed};
    case IDC_SIZE_CAPTION:
    case IDC_DISK_SIZE:
    case IDC_SD_CAPTION:
    case IDC_MMC_CAPTION:
    case IDC_CF_CAPTION:
    case IDC_COMPLETE_CAPTION:
    case IDC_OPTIMIZED_CAPTION:
      return {m_captionFont, kGrey};
    default:
      // Any other number leaves both the font and the colour to the control.
      return {};
  }
}

// ---- window events ---------------------------------------------------------------------------------

bool CVelmoraDlg::PreTranslateMessage(QObject* target, QEvent* event) {
  // Only key presses count. Every other event, and any key aimed at a widget outside this dialog's
  // window such as the About box, passes on.
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(target);
  if (!widget || widget->window() != this) return false;
  // Swallowing Return, keypad Enter and Escape keeps QDialog from closing through its default
  // button or reject, and no child control sees these keys either.
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:  // Enter
    case Qt::Key_Enter:   // the keypad's Enter
    case Qt::Key_Escape:
      return true;
    case Qt::Key_F1:
      // Linux window managers offer no hook into the window menu; F1 is where help is looked for.
      if (!vres::LoadString(IDS_ABOUTBOX).isEmpty()) {
        OnSysCommand(IDM_ABOUTBOX);
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool CVelmoraDlg::eventFilter(QObject* watched, QEvent* event) {
  // A swallowed key stops here, and any other event goes on to QDialog's own filter and then to
  // its target.
  if (PreTranslateMessage(watched, event)) return true;
  return QDialog::eventFilter(watched, event);
}

void CVelmoraDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background is stretched over the whole client area without smoothing. Without a bitmap,
  // the area is filled white.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (m_background.isNull()) {
    painter.fillRect(rect(), Qt::white);
  } else {
    painter.drawPixmap(rect(), m_background);
  }
}

void CVelmoraDlg::showEvent(QShowEvent* event) {
  // A dialog shown without DoModal is initialised here, before its first show.
  EnsureInitialized();
  QDialog::showEvent(event);
}

void CVelmoraDlg::contextMenuEvent(QContextMenuEvent* event) {
  // A right click in the dialog opens a one-item menu for the About box, unless that item's text
  // is empty. exec returns the chosen action, or null when the menu is dismissed.
  const QString about = vres::LoadString(IDS_ABOUTBOX);
  if (about.isEmpty()) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("system_menu"));
  QAction* item = menu.addAction(about);
  if (menu.exec(event->globalPos()) == item) OnSysCommand(IDM_ABOUTBOX);
}

void CVelmoraDlg::done(int result) {
  // While DeferCloseForJob returns true, the dialog stays open and OnDestroy does not run.
  // Otherwise the dialog closes first and then OnDestroy runs.
  if (DeferCloseForJob(result)) return;
  QDialog::done(result);
  OnDestroy();
}

void CVelmoraDlg::OnDestroy() {
  // m_destroyed keeps SerializeSettings(false) to a single call, however often done is reached.
  if (m_destroyed) return;
  m_destroyed = true;
  SerializeSettings(false);
}
