// Renders the dialog at the states that matter into PNG files (build/screenshots) for a person to
// look at. The drive letter and capacity are filled in by hand here, as the drive list would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include "about_dlg.h"
#include "combo_draw.h"
#include "gradient_progress_ctrl.h"
#include "resource.h"
#include "ui_support.h"
#include "velmora_dlg.h"

namespace {

// The drive box and size line are filled in before each test, so the pictures show a populated
// dialog.
class Screenshots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::EnsureApplication();
    // mkpath also succeeds when the directory already exists, so repeated runs reuse it.
    QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
  }
  void SetUp() override {
    dlg = std::make_unique<CVelmoraDlg>();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->m_combo->AddString(QStringLiteral("E"));
    dlg->m_combo->setCurrentIndex(0);
    dlg->SetDlgItemText(IDC_DISK_SIZE, QStringLiteral("1.83 GBytes ( 1974067200  Bytes )    "));
  }
  // Saves the dialog as NAME.png and returns the image.
  QImage Save(QWidget* window, const char* name) {
    // Pending events are handled before the grab, so the image shows the latest texts and
    // pictures.
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    const QString path = QDir(QStringLiteral(VELMORA_SCREENSHOT_DIR)).filePath(QLatin1String(name) + ".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return image;
  }
  void Choose(const char* radio) {
    QWidget* button = dlg->findChild<QWidget*>(QLatin1String(radio));
    // The click goes straight to the radio widget rather than through the window.
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // What the format job does to the dialog while it runs.
  void Running(int percent) {
    // The same seven inputs are disabled while running and enabled again in Finished.
    for (int id : {IDC_DRIVE, IDC_CARD_SD, IDC_CARD_MMC, IDC_CARD_CF, IDC_LABEL, IDC_COMPLETE, IDC_OPTIMIZED})
      dlg->GetDlgItem(id)->setEnabled(false);
    dlg->m_progress->SetRange(0, 100);
    dlg->m_progress->show();
    // The range is set before the position, so 45 is read against 0 to 100.
    dlg->m_progress->SetPos(percent);
  }
  // Any result but IDS_SUCCESS shows Fail, and any hint but IDS_REINSERT shows Format Error.
  void Finished(int result, int hint) {
    for (int id : {IDC_DRIVE, IDC_CARD_SD, IDC_CARD_MMC, IDC_CARD_CF, IDC_LABEL, IDC_COMPLETE, IDC_OPTIMIZED})
      dlg->GetDlgItem(id)->setEnabled(true);
    dlg->SetDlgItemText(IDC_RESULT,
                        result == IDS_SUCCESS ? QStringLiteral("Success ") : QStringLiteral("Fail"));
    dlg->SetDlgItemText(IDC_RESULT_HINT, hint == IDS_REINSERT ? QStringLiteral("Please re-insert the card")
                                                              : QStringLiteral("Format Error"));
  }
  // Whether the middle of the picture control `name` is drawn red in the dialog image.
  bool RedAt(const QImage& image, const char* name) {
    const QWidget* picture = dlg->findChild<QWidget*>(QLatin1String(name));
    // Sampled on the picture's centre column, 60 pixels below its top and inside the 80-pixel-high
    // picture.
    const QColor c = image.pixelColor(picture->geometry().center().x(), picture->geometry().top() + 60);
    // The same rule as the card picture test: red above green by more than 60.
    return c.red() > c.green() + 60;
  }

  std::unique_ptr<CVelmoraDlg> dlg;
};

TEST_F(Screenshots, CardTypes) {
  QImage image = Save(dlg.get(), "01_start_sd");
  EXPECT_EQ(image.size(), QSize(383, 429));
  EXPECT_TRUE(RedAt(image, "IDC_PICTURE_SD"));
  EXPECT_FALSE(RedAt(image, "IDC_PICTURE_MMC"));

  Choose("IDC_CARD_MMC");
  image = Save(dlg.get(), "02_mmc");
  EXPECT_TRUE(RedAt(image, "IDC_PICTURE_MMC"));
  EXPECT_FALSE(RedAt(image, "IDC_PICTURE_SD"));

  Choose("IDC_CARD_CF");
  image = Save(dlg.get(), "03_cf");
  EXPECT_TRUE(RedAt(image, "IDC_PICTURE_CF"));
  EXPECT_FALSE(RedAt(image, "IDC_PICTURE_MMC"));
}

TEST_F(Screenshots, JobStates) {
  uitest::MessageRecorder boxes;
  // Optimized is ticked first, with its note taken by the recorder, so the running state shows one
  // erase mode chosen.
  QTest::mouseClick(dlg->GetDlgItem(IDC_OPTIMIZED), Qt::LeftButton);
  Running(45);
  const QImage running = Save(dlg.get(), "04_erase_45");
  const QRect bar = dlg->m_progress->geometry();
  // At 45 % the left end of the band is the start colour, while the far right of the bar is still
  // white background.
  EXPECT_EQ(running.pixelColor(bar.left() + 1, bar.top() + 1), QColor(255, 30, 60));
  EXPECT_EQ(running.pixelColor(bar.right() - 2, bar.top() + 1), QColor(Qt::white));

  dlg->RefreshCardPictures();
  Finished(IDS_SUCCESS, IDS_REINSERT);
  Save(dlg.get(), "05_success");

  Running(45);
  Finished(IDS_FAIL, IDS_FORMAT_ERROR);
  Save(dlg.get(), "06_failure");
}

TEST_F(Screenshots, DriveBoxEnlarged) {
  QApplication::processEvents();
  // The self-painted frame and arrow, four times as large, pixel for pixel.
  const QRect box = dlg->m_combo->geometry().adjusted(-4, -4, 4, 4);
  const QImage image =
      dlg->grab(box).toImage().scaled(box.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QString path =
      QDir(QStringLiteral(VELMORA_SCREENSHOT_DIR)).filePath(QStringLiteral("08_drive_box_x4.png"));
  EXPECT_TRUE(image.save(path));
  // FastTransformation turns each source pixel into a 4 × 4 block. Here, source pixel (4, 6) sits
  // on the box's left edge, two rows below its top.
  EXPECT_EQ(image.pixelColor(4 * 4, 4 * (4 + 2)), QColor(140, 140, 140)) << "top left corner of the frame";
  EXPECT_EQ(image.pixelColor(4 * 30, 4 * (4 + 2)), QColor(140, 140, 140)) << "top edge";
}

TEST_F(Screenshots, AboutBox) {
  CAboutDlg about(dlg.get());
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  const QImage image = Save(&about, "07_about");
  // The grab must match the about box's own fixed size.
  EXPECT_EQ(image.size(), about.size());
}

}  // namespace
