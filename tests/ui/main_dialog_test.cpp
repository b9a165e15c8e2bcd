// The main dialog: layout in pixels, tab order, texts, fonts and colours, card pictures, erase
// modes, swallowed keys, the about box and the places where the format control plugs in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <thread>

#include "about_dlg.h"
#include "combo_draw.h"
#include "gradient_progress_ctrl.h"
#include "resource.h"
#include "static_text.h"
#include "ui_support.h"
#include "velmora_dlg.h"

namespace {

using uitest::MessageRecorder;

// Each test gets a new dialog, shown and exposed in SetUp and destroyed in TearDown, so widget
// state set by one test does not carry into the next.
class MainDialog : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite creates any widget, since widgets need the
  // application object to exist first.
  static void SetUpTestSuite() { uitest::EnsureApplication(); }
  void SetUp() override {
    dlg = std::make_unique<CVelmoraDlg>();
    dlg->show();
    // Waiting for exposure means geometry, focus and grabs reflect a painted window. The ASSERT
    // ends the test if the window is not exposed in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
  }
  void TearDown() override { dlg.reset(); }

  // Looks up a descendant by object name. A missing name is logged as a non-fatal failure carrying
  // the name, and the caller still gets nullptr, so loops can skip it and check the rest.
  template <class T = QWidget>
  T* Find(const char* name) {
    T* widget = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // A click where a user clicks: through the window, so whatever lies on top gets it.
  void ClickThroughWindow(QWidget* target) {
    // The centre is mapped into dialog coordinates because the click goes to the window handle,
    // not to the widget.
    const QPoint centre = target->mapTo(dlg.get(), target->rect().center());
    QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, centre);
  }
  // The colour of the most saturated pixel of a widget as painted in the dialog.
  QImage Grab(QWidget* widget) { return dlg->grab(widget->geometry()).toImage(); }

  // Owned by the fixture. Resetting it in TearDown destroys the dialog before the next test's
  // SetUp builds another.
  std::unique_ptr<CVelmoraDlg> dlg;
};

// Pins the template font, whose base units 7 × 14 are the scale for every pixel rectangle in the
// placement test below.
TEST_F(MainDialog, TemplateFontAndSize) {
  const QFontInfo info(dlg->font());
  EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans")) << "install fonts-liberation2";
  EXPECT_EQ(info.pixelSize(), 12);
  EXPECT_EQ(dlg->BaseUnits().x, 7);
  EXPECT_EQ(dlg->BaseUnits().y, 14);
  EXPECT_EQ(dlg->size(), QSize(383, 429));
  // Minimum equal to maximum is how a fixed-size dialog shows up in Qt.
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "fixed size";
}

struct Place {
  const char* name;
  QRect rect;
};

// For example, 222 units down become 222 × 14/8 = 388.5, which rounds half up to 389, the row
// where IDC_START and IDCANCEL sit.
TEST_F(MainDialog, ControlsSitAtTheirTemplatePlacesInPixels) {
  // Dialog units × 7/4 horizontally and × 14/8 vertically, rounded half up. Pictures and bitmap
  // buttons take the size of their images; the closed drive box is one text line high.
  const Place places[] = {
      {"IDC_START", {42, 389, 118, 35}},
      {"IDCANCEL", {226, 389, 118, 35}},
      {"IDC_CARD_CF", {275, 133, 14, 18}},
      {"IDC_CARD_MMC", {156, 133, 14, 18}},
      {"IDC_CARD_SD", {51, 133, 14, 18}},
      {"IDC_LABEL", {145, 247, 130, 21}},
      {"IDC_RESULT_HINT", {128, 310, 224, 28}},
      {"IDC_RESULT", {28, 310, 98, 28}},
      {"IDC_PROGRESS", {28, 348, 324, 14}},
      {"IDC_DRIVE_CAPTION", {37, 70, 70, 23}},
      {"IDC_SIZE_CAPTION", {37, 100, 70, 14}},
      {"IDC_DISK_SIZE", {128, 100, 238, 14}},
      {"logo", {14, 12, 208, 43}},
      {"IDC_LABEL_CAPTION", {33, 243, 91, 23}},
      {"IDC_PICTURE_SD", {39, 154, 64, 80}},
      {"IDC_PICTURE_MMC", {147, 154, 64, 80}},
      {"IDC_PICTURE_CF", {256, 152, 89, 80}},
      {"IDC_CARD_GROUP", {12, 114, 359, 124}},
      {"group_label", {12, 229, 359, 70}},
      {"group_result", {12, 291, 359, 84}},
      {"group_drive", {12, 56, 359, 67}},
      {"IDC_SD_CAPTION", {68, 135, 19, 14}},
      {"IDC_MMC_CAPTION", {173, 135, 37, 14}},
      {"IDC_CF_CAPTION", {292, 135, 18, 14}},
      {"IDC_COMPLETE", {214, 275, 14, 14}},
      {"IDC_COMPLETE_CAPTION", {233, 275, 126, 14}},
      {"IDC_DRIVE", {126, 70, 75, 22}},
      {"IDC_OPTIMIZED", {42, 275, 14, 14}},
      {"IDC_OPTIMIZED_CAPTION", {61, 275, 121, 14}},
  };
  // A control that is not found has already failed inside Find. It is skipped so the remaining
  // rectangles are still compared.
  for (const Place& place : places) {
    QWidget* control = Find(place.name);
    if (!control) continue;
    EXPECT_EQ(control->geometry(), place.rect) << place.name;
  }
  // Checks the member pointer as well as the named lookup, so both must agree on the bar's width.
  EXPECT_EQ(dlg->m_progress->width(), 324);
}

// GetDlgItem maps resource numbers to widgets whose object names are the same identifiers. An
// unknown number such as 4711 must give nullptr.
TEST_F(MainDialog, ControlsAreFoundByNumber) {
  const std::pair<int, const char*> ids[] = {
      {IDC_START, "IDC_START"},     {IDCANCEL, "IDCANCEL"},         {IDC_DRIVE, "IDC_DRIVE"},
      {IDC_LABEL, "IDC_LABEL"},     {IDC_RESULT, "IDC_RESULT"},     {IDC_PROGRESS, "IDC_PROGRESS"},
      {IDC_CARD_SD, "IDC_CARD_SD"}, {IDC_COMPLETE, "IDC_COMPLETE"}, {IDC_DISK_SIZE, "IDC_DISK_SIZE"}};
  for (auto [id, name] : ids) {
    ASSERT_NE(dlg->GetDlgItem(id), nullptr) << name;
    EXPECT_EQ(dlg->GetDlgItem(id)->objectName(), QLatin1String(name));
  }
  // The number lookup returns the very objects the dialog keeps in m_combo and m_progress.
  EXPECT_EQ(dlg->GetDlgItem(IDC_DRIVE), dlg->m_combo);
  EXPECT_EQ(dlg->GetDlgItem(IDC_PROGRESS), dlg->m_progress);
  EXPECT_EQ(dlg->GetDlgItem(4711), nullptr);
}

// Before any Tab is pressed, the focus must already be on IDC_START.
TEST_F(MainDialog, TabWalksTheTabStopsInTemplateOrder) {
  QApplication::setActiveWindow(dlg.get());
  EXPECT_EQ(QApplication::focusWidget(), Find("IDC_START")) << "the first tab stop starts with the focus";
  auto current = [] {
    QWidget* focus = QApplication::focusWidget();
    // The drive box's edit field takes the focus for the box.
    if (focus && qobject_cast<CComboDraw*>(focus->parentWidget())) focus = focus->parentWidget();
    return focus ? focus->objectName() : QString();
  };
  // Six presses walk the whole cycle and wrap back to IDC_START, so the last entry checks the
  // wrap. Controls missing from this list, such as the card radios and captions, must be passed
  // over by Tab.
  const char* order[] = {"IDCANCEL", "IDC_LABEL", "IDC_COMPLETE", "IDC_DRIVE", "IDC_OPTIMIZED", "IDC_START"};
  for (const char* expected : order) {
    // Each press goes to whatever holds the focus now, so the walk follows the dialog's own order
    // rather than a fixed widget.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(current(), QLatin1String(expected));
  }
}

TEST_F(MainDialog, StartsWithItsTexts) {
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Velmora  1.8"));
  const std::pair<int, const char*> texts[] = {
      {IDC_DRIVE_CAPTION, "Disk Drive"},
      {IDC_SIZE_CAPTION, "Disk Size"},
      {IDC_LABEL_CAPTION, "Format Label"},
      {IDC_OPTIMIZED_CAPTION, "Optimized Format"},
      {IDC_COMPLETE_CAPTION, "Complete Format"},
      {IDC_SD_CAPTION, "SD"},
      {IDC_MMC_CAPTION, "MMC"},
      {IDC_CF_CAPTION, "CF"},
      {IDC_LABEL, "ORVANTA"},
  };
  for (auto [id, text] : texts) EXPECT_EQ(dlg->GetDlgItemText(id), QLatin1String(text)) << id;
  // The result, hint and size fields start as runs of 23, 51 and 68 blanks rather than as empty
  // strings, so the comparisons need those exact lengths.
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RESULT), QString(23, ' '));
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RESULT_HINT), QString(51, ' '));
  EXPECT_EQ(dlg->GetDlgItemText(IDC_DISK_SIZE), QString(68, ' ')) << "no drive listed";
  EXPECT_TRUE(dlg->IsDlgButtonChecked(IDC_CARD_SD));
  EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_CARD_MMC));
  EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_CARD_CF));
  EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_OPTIMIZED));
  EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_COMPLETE));
  // The bar is hidden at start. The tests that paint it call show() themselves.
  EXPECT_FALSE(dlg->m_progress->isVisible());
  EXPECT_EQ(dlg->m_progress->m_startColor, QColor(255, 30, 60));
  EXPECT_EQ(dlg->m_progress->m_endColor, QColor(210, 210, 210));
  EXPECT_EQ(dlg->m_progress->m_backColor, QColor(255, 255, 255));
  EXPECT_EQ(dlg->m_progress->m_textColor, QColor(0, 0, 0));
  EXPECT_TRUE(dlg->m_progress->m_showPercent);
  // Only the SD picture is checked here, through its bitmapId property, because SD is the card
  // checked at start.
  EXPECT_EQ(Find<QLabel>("IDC_PICTURE_SD")->property("bitmapId").toInt(), IDB_SD_RED);
}

TEST_F(MainDialog, ProgressBarHasABorderAroundItsBands) {
  dlg->m_progress->SetRange(0, 100);
  dlg->m_progress->SetPos(100);
  dlg->m_progress->show();
  const QImage bar = Grab(dlg->m_progress);
  ASSERT_EQ(bar.size(), QSize(324, 14));
  // The client rectangle is the bar inset by one pixel on each side: 324 × 14 minus 2 gives 322 ×
  // 12 at (1, 1).
  EXPECT_EQ(dlg->m_progress->ClientRect(), QRect(1, 1, 322, 12));
  // Two corners plus points on the top and left edges must be the black border.
  for (QPoint edge : {QPoint(0, 0), QPoint(323, 13), QPoint(100, 0), QPoint(0, 7)})
    EXPECT_EQ(bar.pixelColor(edge), QColor(0, 0, 0)) << edge.x() << "," << edge.y();
  // At full position the band starts at the start colour in the first client pixel. At the last
  // client pixel, (322, 12), it is (210, 209, 209), one unit off the end colour in green and blue.
  EXPECT_EQ(bar.pixelColor(1, 1), QColor(255, 30, 60));
  EXPECT_EQ(bar.pixelColor(322, 12), QColor(210, 209, 209));
}

TEST_F(MainDialog, WorkerReachesTheControlsThroughTheInterfaceThread) {
  QString seen;
  bool on_ui_thread = false;
  std::thread worker([&] {
    // The first lambda must run on the dialog's thread and write the result. The second reads it
    // back, so `seen` ends up holding what the first wrote.
    dlg->SendToDialog([&] {
      on_ui_thread = QThread::currentThread() == dlg->thread();
      dlg->SetDlgItemText(IDC_RESULT, QStringLiteral("Success "));
    });
    dlg->SendToDialog([&] { seen = dlg->GetDlgItemText(IDC_RESULT); });
  });
  // The user-interface thread keeps its event loop running while the worker waits on it.
  QEventLoop loop;
  // The poll quits the loop once `seen` is filled. The 5-second single shot bounds the wait if the
  // worker never gets through.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!seen.isEmpty()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  // Joined only after the loop ends. A worker waiting on the interface thread could not finish
  // while that thread sat in join instead of running events.
  worker.join();
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ(seen, QStringLiteral("Success "));
}

// Cell height is ascent plus descent in pixels. Weight is on Qt's scale, where 700 is bold and 900
// black.
struct FontRow {
  int id;
  int cell_height;
  int weight;
  QColor colour;  // invalid: the control keeps its own colour
};

// Three blanks are passed as the text, so IDC_RESULT's text-dependent colour does not apply and
// its row expects no colour.
TEST_F(MainDialog, FontsAndColoursOfTheColourTable) {
  const QColor red(255, 0, 0), grey(140, 140, 140);
  const FontRow rows[] = {
      {IDC_RESULT_HINT, 16, 900, red},       {IDC_LABEL_CAPTION, 16, 700, red},
      {IDC_DRIVE_CAPTION, 16, 700, red},     {IDC_SIZE_CAPTION, 16, 700, grey},
      {IDC_DISK_SIZE, 16, 700, grey},        {IDC_SD_CAPTION, 16, 700, grey},
      {IDC_MMC_CAPTION, 16, 700, grey},      {IDC_CF_CAPTION, 16, 700, grey},
      {IDC_COMPLETE_CAPTION, 16, 700, grey}, {IDC_OPTIMIZED_CAPTION, 16, 700, grey},
      {IDC_RESULT, 24, 900, QColor()},
  };
  for (const FontRow& row : rows) {
    const CStaticText::Colors colors = dlg->OnCtlColor(row.id, QStringLiteral("   "));
    ASSERT_TRUE(colors.font.has_value()) << row.id;
    const QFontInfo info(*colors.font);
    EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans")) << row.id;
    EXPECT_EQ(colors.font->weight(), row.weight) << row.id;
    const QFontMetrics metrics(*colors.font);
    // One pixel of slack allows for rounding in the font's metrics.
    EXPECT_NEAR(metrics.ascent() + metrics.descent(), row.cell_height, 1) << row.id;
    // value_or(QColor()) turns an absent colour into an invalid QColor, so it compares equal to
    // the rows that expect none.
    EXPECT_EQ(colors.text.value_or(QColor()), row.colour) << row.id;
  }
  EXPECT_FALSE(dlg->OnCtlColor(IDC_LABEL, QString()).font.has_value()) << "other controls keep the dialog's";
}

TEST_F(MainDialog, ResultTextIsBlueForSuccessAndRedForFail) {
  const struct {
    const char* text;
    QColor colour;
  } rows[] = {{"Success ", QColor(0, 0, 255)},
              {"Fail", QColor(255, 0, 0)},
              {"Fail after Success ", QColor(0, 0, 255)},  // string 115 is looked for first
              {"Success", QColor()},                       // without its blank it is not string 115
              {"Done", QColor()}};
  for (const auto& row : rows) {
    EXPECT_EQ(dlg->OnCtlColor(IDC_RESULT, QLatin1String(row.text)).text.value_or(QColor()), row.colour)
        << row.text;
  }

  // On the pixels: the word is drawn in its colour.
  auto* result = Find<CStaticText>("IDC_RESULT");
  // Counts exact matches only, so anti-aliased edge pixels in other shades are left out. More than
  // 20 means the glyph bodies are drawn in that colour.
  auto count = [](const QImage& image, QColor colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += QColor(image.pixel(x, y)) == colour;
    return n;
  };
  dlg->SetDlgItemText(IDC_RESULT, QStringLiteral("Success "));
  QImage image = Grab(result);
  EXPECT_GT(count(image, QColor(0, 0, 255)), 20);
  // Zero pixels of the other colour shows the earlier colour does not linger after the text
  // changes.
  EXPECT_EQ(count(image, QColor(255, 0, 0)), 0);
  dlg->SetDlgItemText(IDC_RESULT, QStringLiteral("Fail"));
  image = Grab(result);
  EXPECT_GT(count(image, QColor(255, 0, 0)), 20);
  EXPECT_EQ(count(image, QColor(0, 0, 255)), 0);
  dlg->SetDlgItemText(IDC_RESULT_HINT, QStringLiteral("Format Error"));
  // The hint is red from the colour table even for text that is neither result word.
  EXPECT_GT(count(Grab(Find("IDC_RESULT_HINT")), QColor(255, 0, 0)), 20);
}

// The bitmap ids the three pictures must show after clicking `radio`.
struct CardRow {
  const char* radio;
  int sd, mmc, cf;
};

// Lets gtest name a row by its radio in failure messages instead of dumping raw bytes.
void PrintTo(const CardRow& row, std::ostream* out) {
  *out << row.radio;
}

class CardPictures : public MainDialog, public ::testing::WithParamInterface<CardRow> {};

// Result, hint and progress are filled in first, so the test can show that choosing a card clears
// all three.
TEST_P(CardPictures, ClickShowsTheChosenCardInRed) {
  const CardRow& row = GetParam();
  dlg->SetDlgItemText(IDC_RESULT, QStringLiteral("Fail"));
  dlg->SetDlgItemText(IDC_RESULT_HINT, QStringLiteral("Format Error"));
  dlg->m_progress->SetRange(0, 10);
  dlg->m_progress->SetPos(4);
  dlg->m_progress->show();

  ClickThroughWindow(Find(row.radio));

  EXPECT_TRUE(Find<QRadioButton>(row.radio)->isChecked());
  const std::pair<const char*, int> pictures[] = {
      {"IDC_PICTURE_SD", row.sd}, {"IDC_PICTURE_MMC", row.mmc}, {"IDC_PICTURE_CF", row.cf}};
  for (auto [name, bitmap] : pictures) {
    auto* picture = Find<QLabel>(name);
    EXPECT_EQ(picture->property("bitmapId").toInt(), bitmap) << name;
    // Red pictures are the odd numbers 145 + 1, 147 + 1, 149 + 1: the chosen card.
    const bool chosen = bitmap == IDB_SD_RED || bitmap == IDB_MMC_RED || bitmap == IDB_CF_RED;
    // Samples the pixmap three quarters of the way down its middle column. The sample counts as
    // red when red exceeds green by more than 60.
    const QColor middle =
        picture->pixmap().toImage().pixelColor(picture->width() / 2, picture->height() * 3 / 4);
    EXPECT_EQ(middle.red() > middle.green() + 60, chosen) << name << " " << middle.name().toStdString();
  }
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RESULT), QString(23, ' '));
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RESULT_HINT), QString(51, ' '));
  EXPECT_FALSE(dlg->m_progress->isVisible());
  // Besides hiding the bar, the click resets its position from 4 to 0.
  EXPECT_EQ(dlg->m_progress->position(), 0);
}

// Cutting the nine characters of "IDC_CARD_" off the radio name gives the test names SD, MMC and
// CF.
INSTANTIATE_TEST_SUITE_P(Types, CardPictures,
                         ::testing::Values(CardRow{"IDC_CARD_SD", IDB_SD_RED, IDB_MMC_GREY, IDB_CF_GREY},
                                           CardRow{"IDC_CARD_MMC", IDB_SD_GREY, IDB_MMC_RED, IDB_CF_GREY},
                                           CardRow{"IDC_CARD_CF", IDB_SD_GREY, IDB_MMC_GREY, IDB_CF_RED}),
                         [](const auto& info) { return std::string(info.param.radio).substr(9); });

// Clicking MMC first leaves its picture red. The radio is then turned off in code, since a click
// on a checked radio leaves it checked.
TEST_F(MainDialog, NoCardTypeLeavesPicturesAlone) {
  ClickThroughWindow(Find("IDC_CARD_MMC"));
  dlg->CheckDlgButton(IDC_CARD_MMC, false);
  ASSERT_FALSE(dlg->IsDlgButtonChecked(IDC_CARD_SD) || dlg->IsDlgButtonChecked(IDC_CARD_MMC) ||
               dlg->IsDlgButtonChecked(IDC_CARD_CF));
  // With no card checked, a refresh keeps the last choice's pictures: MMC red, SD grey.
  dlg->RefreshCardPictures();
  EXPECT_EQ(Find<QLabel>("IDC_PICTURE_MMC")->property("bitmapId").toInt(), IDB_MMC_RED);
  EXPECT_EQ(Find<QLabel>("IDC_PICTURE_SD")->property("bitmapId").toInt(), IDB_SD_GREY);
}

TEST_F(MainDialog, EraseModesExcludeEachOtherWithTheirNotes) {
  // Message boxes asked for while `boxes` lives are collected in it, so the notes can be compared
  // without a real box blocking the clicks.
  MessageRecorder boxes;
  auto* optimized = Find<QCheckBox>("IDC_OPTIMIZED");
  auto* complete = Find<QCheckBox>("IDC_COMPLETE");

  ClickThroughWindow(optimized);
  EXPECT_TRUE(optimized->isChecked());
  EXPECT_FALSE(complete->isChecked());
  ClickThroughWindow(complete);
  EXPECT_TRUE(complete->isChecked());
  EXPECT_FALSE(optimized->isChecked()) << "checking Complete unchecks Optimized";
  ClickThroughWindow(complete);
  EXPECT_FALSE(complete->isChecked());
  EXPECT_FALSE(optimized->isChecked()) << "none may be checked";
  // Checking and then unchecking Optimized adds one note, for the check only.
  ClickThroughWindow(optimized);
  ClickThroughWindow(optimized);

  // Three notes come from three checks: Optimized, Complete, then Optimized again. Neither user
  // unchecks nor the unchecking of Optimized by Complete add a note.
  const std::vector<QString> expected = {QStringLiteral("It will take SHORTER time than Complete Format!!"),
                                         QStringLiteral("It will take the MOST LONG time!!"),
                                         QStringLiteral("It will take SHORTER time than Complete Format!!")};
  EXPECT_EQ(boxes.texts(), expected) << "unchecking shows nothing";
  for (const auto& request : boxes.requests()) {
    EXPECT_EQ(request.owner, dlg.get());
    EXPECT_EQ(request.buttons, vui::MbButtons::kOk);
    EXPECT_EQ(request.icon, vui::MbIcon::kNone);
    EXPECT_EQ(request.caption, QCoreApplication::applicationName());
  }
}

TEST_F(MainDialog, RealMessageBoxCarriesTheApplicationName) {
  QString title, text;
  bool only_ok = false, no_icon = false;
  // The handler reads the real box's title, text, buttons and icon, then presses OK so the click
  // that opened the box can return.
  uitest::WhenModalAppears(
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        only_ok = box->standardButtons() == QMessageBox::Ok;
        no_icon = box->icon() == QMessageBox::NoIcon;
        box->button(QMessageBox::Ok)->click();
      },
      dlg.get());
  ClickThroughWindow(Find("IDC_COMPLETE"));
  EXPECT_EQ(title, QCoreApplication::applicationName());
  EXPECT_EQ(text, QStringLiteral("It will take the MOST LONG time!!"));
  EXPECT_TRUE(only_ok);
  EXPECT_TRUE(no_icon);
}

// The key's name for the test title, the key with its modifiers, and the control that holds the
// focus when it is pressed.
struct KeyRow {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* focus;
};

// Lets gtest name a row by its key name in failure messages.
void PrintTo(const KeyRow& row, std::ostream* out) {
  *out << row.name;
}

class SwallowedKeys : public MainDialog, public ::testing::WithParamInterface<KeyRow> {};

// Every key here must leave the dialog open, ask no question and change neither the label nor the
// drive box.
TEST_P(SwallowedKeys, DoNotCloseTheDialog) {
  const KeyRow& row = GetParam();
  MessageRecorder boxes;
  QApplication::setActiveWindow(dlg.get());
  QWidget* focus = Find(row.focus);
  focus->setFocus();
  // The focus is read back after setFocus, so a drive box that passes focus to its inner edit gets
  // the key there.
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, row.key, row.modifiers);
  QApplication::processEvents();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), 0);
  EXPECT_TRUE(boxes.texts().empty()) << "Start was not pressed";
  EXPECT_EQ(dlg->GetDlgItemText(IDC_LABEL), QStringLiteral("ORVANTA"));
  EXPECT_EQ(dlg->m_combo->count(), 0) << "Enter in the drive box adds no item";
}

// Return and keypad Enter, which carries KeypadModifier, are distinct keys, so both are listed,
// along with Escape and Alt+Return.
INSTANTIATE_TEST_SUITE_P(
    Keys, SwallowedKeys,
    ::testing::Values(KeyRow{"EnterOnStart", Qt::Key_Return, Qt::NoModifier, "IDC_START"},
                      KeyRow{"EscapeOnStart", Qt::Key_Escape, Qt::NoModifier, "IDC_START"},
                      KeyRow{"KeypadEnterOnStart", Qt::Key_Enter, Qt::KeypadModifier, "IDC_START"},
                      KeyRow{"EnterInLabel", Qt::Key_Return, Qt::NoModifier, "IDC_LABEL"},
                      KeyRow{"EscapeInLabel", Qt::Key_Escape, Qt::NoModifier, "IDC_LABEL"},
                      KeyRow{"AltEnterInLabel", Qt::Key_Return, Qt::AltModifier, "IDC_LABEL"},
                      KeyRow{"EnterInDriveBox", Qt::Key_Return, Qt::NoModifier, "IDC_DRIVE"},
                      KeyRow{"KeypadEnterInDriveBox", Qt::Key_Enter, Qt::KeypadModifier, "IDC_DRIVE"}),
    [](const auto& info) { return std::string(info.param.name); });

// The swallowing covers only those keys. Typing over the selected label text still replaces it.
TEST_F(MainDialog, OtherKeysStillReachTheControls) {
  QApplication::setActiveWindow(dlg.get());
  auto* label = Find<QLineEdit>("IDC_LABEL");
  label->setFocus();
  label->selectAll();
  QTest::keyClicks(label, QStringLiteral("PHOTOS"));
  EXPECT_EQ(label->text(), QStringLiteral("PHOTOS"));
}

// Opens the about box with `open` and returns its version line, closing it with OK.
QString AboutVersionLine(CVelmoraDlg* dlg, const std::function<void()>& open) {
  // The handler runs when a modal opens during `open`. It reads the version line and clicks OK so
  // `open` returns. A modal of another type is left alone and the version stays empty.
  QString version;
  uitest::WhenModalAppears(
      [&version](QWidget* modal) {
        auto* about = qobject_cast<CAboutDlg*>(modal);
        if (!about) return;
        if (auto* line = about->findChild<CStaticText*>(QStringLiteral("IDC_ABOUT_VERSION")))
          version = line->text();
        about->findChild<QPushButton*>(QStringLiteral("IDOK"))->click();
      },
      dlg);
  open();
  return version;
}

TEST_F(MainDialog, AboutBoxOnF1) {
  QApplication::setActiveWindow(dlg.get());
  const QString version =
      AboutVersionLine(dlg.get(), [this] { QTest::keyClick(Find("IDC_START"), Qt::Key_F1); });
  EXPECT_EQ(version, QStringLiteral("Velmora  Version :  1.8"));
  EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainDialog, AboutBoxFromTheContextMenu) {
  QString item;
  // The menu is a popup, not a modal window: find it from a timer and choose its item.
  QTimer::singleShot(50, [&item] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || menu->actions().isEmpty()) return;
    item = menu->actions().first()->text();
    menu->setActiveAction(menu->actions().first());
    // Return on the active action triggers it and closes the popup, and the chosen item then opens
    // the about box.
    QTest::keyClick(menu, Qt::Key_Return);
  });
  const QString version = AboutVersionLine(dlg.get(), [this] {
    // A mouse-reason event at (300, 20), right of the logo and above the group boxes, carrying its
    // matching global position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 20), dlg->mapToGlobal(QPoint(300, 20)));
    QApplication::sendEvent(dlg.get(), &event);
  });
  EXPECT_EQ(item, QStringLiteral("&About Velmora..."));
  EXPECT_EQ(version, QStringLiteral("Velmora  Version :  1.8"));
}

TEST_F(MainDialog, OtherSystemCommandsDoNotOpenTheAboutBox) {
  bool opened = false;
  // Any modal that appears is recorded and closed at once, so a wrong command cannot leave the
  // test blocked.
  uitest::WhenModalAppears([&opened](QWidget* modal) { opened = true, modal->close(); }, dlg.get(), 200);
  dlg->OnSysCommand(0xF060);  // close command of a window menu
  dlg->OnSysCommand(0x20);
  // Events keep flowing for 300 ms, so a box opened by either command would have had time to show.
  QTest::qWait(300);
  EXPECT_FALSE(opened);
}

TEST(AboutBox, VersionLineNoticeAndLayout) {
  uitest::EnsureApplication();
  CAboutDlg about;
  about.show();
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Velmora"));
  EXPECT_EQ(about.findChild<CStaticText*>(QStringLiteral("IDC_ABOUT_VERSION"))->text(),
            QStringLiteral("Velmora  Version :  1.8"));
  // Major and minor are written as plain integers, so 2 and 10 give 2.10.
  EXPECT_EQ(CAboutDlg::VersionLine(2, 10), QStringLiteral("Velmora  Version :  2.10"));
  EXPECT_FALSE(about.findChild<CStaticText*>(QStringLiteral("IDC_ABOUT_NOTICE"))->text().isEmpty());
  // Liberation Sans at 11 pixels (8 points): base units 6 × 12; 235 × 55 units are 353 × 83 pixels.
  EXPECT_EQ(QFontInfo(about.font()).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(about.BaseUnits().x, 6);
  EXPECT_EQ(about.BaseUnits().y, 12);
  EXPECT_EQ(about.size(), QSize(353, 83));
  EXPECT_EQ(about.findChild<QPushButton*>(QStringLiteral("IDOK"))->geometry(), QRect(275, 9, 68, 24));
  EXPECT_EQ(about.findChild<CStaticText*>(QStringLiteral("IDC_ABOUT_VERSION"))->geometry(),
            QRect(60, 15, 179, 15));
  EXPECT_TRUE(about.findChild<QPushButton*>(QStringLiteral("IDOK"))->isDefault());
}

// ---- the places where the format control plugs in ------------------------------------------------

class HookedDialog : public CVelmoraDlg {
 public:
  // Records the hook calls in order in place of the format control's work, so the dialog can be
  // driven without drives.
  std::vector<std::string> calls;
  void RefreshDriveList() override { calls.push_back("RefreshDriveList"); }
  void RefreshCapacity() override { calls.push_back("RefreshCapacity"); }
  void OnStart() override { calls.push_back("OnStart"); }
  // The flag is recorded as its direction: true as "load", false as "save".
  void SerializeSettings(bool load) override { calls.push_back(load ? "load" : "save"); }
};

TEST(DialogHooks, InitialisationStartAndEveryWayOutCallTheFormatControl) {
  uitest::EnsureApplication();
  for (const char* way_out : {"Quit", "close box"}) {
    HookedDialog dlg;
    dlg.show();
    // Showing the dialog refreshes the drive list and then loads settings, in that order.
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"RefreshDriveList", "load"})) << way_out;
    dlg.calls.clear();
    QTest::mouseClick(dlg.GetDlgItem(IDC_START), Qt::LeftButton);
    EXPECT_EQ(dlg.calls, std::vector<std::string>{"OnStart"});
    dlg.calls.clear();
    // The user's choice of a drive refreshes the capacity; the program's own does not.
    dlg.m_combo->AddString(QStringLiteral("E"));
    dlg.m_combo->AddString(QStringLiteral("F"));
    // Adding items and choosing one from code must not refresh the capacity.
    dlg.m_combo->setCurrentIndex(1);
    EXPECT_TRUE(dlg.calls.empty());
    QApplication::setActiveWindow(&dlg);
    dlg.m_combo->setFocus();
    // Key_Up moves from F to E as a user would, and that choice does trigger the capacity refresh.
    QTest::keyClick(dlg.m_combo, Qt::Key_Up);
    EXPECT_EQ(dlg.m_combo->currentText(), QStringLiteral("E"));
    EXPECT_EQ(dlg.calls, std::vector<std::string>{"RefreshCapacity"});
    dlg.calls.clear();
    // Both the Quit button and closing the window must hide the dialog and save the settings
    // exactly once.
    if (std::string(way_out) == "Quit") {
      QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton);
    } else {
      dlg.close();
    }
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.calls, std::vector<std::string>{"save"}) << way_out;
  }
}

TEST_F(MainDialog, StartAsksForConfirmationAndBlanksTheResult) {
  // The recorder answers No, so the format is declined. The result is still blanked, and the wait
  // cursor is gone by the time the click returns.
  MessageRecorder boxes(vui::MbAnswer::kNo);
  dlg->SetDlgItemText(IDC_RESULT, QStringLiteral("Success "));
  QTest::mouseClick(Find("IDC_START"), Qt::LeftButton);
  ASSERT_EQ(boxes.requests().size(), 1u);
  EXPECT_EQ(boxes.requests()[0].text, QStringLiteral("It will delete all file in the media!  continue ?"));
  EXPECT_EQ(boxes.requests()[0].buttons, vui::MbButtons::kYesNo);
  EXPECT_EQ(boxes.requests()[0].icon, vui::MbIcon::kWarning);
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RESULT), QString(23, ' '));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor ends with the handler";
}

}  // namespace
