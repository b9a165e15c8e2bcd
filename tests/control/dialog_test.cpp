// The dialog end to end with emulated cards bound to letters (offscreen): the drive box and
// capacity, Start, confirmation, the worker's erase pass and formatter, the result texts and
// boxes, Start during a job, closing during a job, a thread that cannot start, the settings file.
// The longest gap between ticks of a user-interface timer while a job runs is printed: the dialog
// must keep processing events while its worker erases the card.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <string>
#include <vector>

#include "card_image.h"
#include "gradient_progress_ctrl.h"
#include "message_box.h"
#include "resource.h"
#include "settings_file.h"
#include "velmora_dlg.h"
#include "worker_thread.h"

namespace {

using testing_support::CardImage;
using testing_support::TempDir;

// Creates the one QApplication that every test shares, on Qt's offscreen platform so no display is
// needed. Later calls return at once because an instance already exists.
void EnsureApplication() {
  if (QApplication::instance()) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // One private runtime folder for every run of this test, as Qt wants it (mode 0700).
  static const std::string runtime = "/tmp/velmora-control-xdg-" + std::to_string(::getuid());
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // QApplication keeps references to argc and argv for its whole life, so both are static. The
  // application is never deleted and serves every later test in the process.
  static int argc = 1;
  static char name[] = "Velmora";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// Answers every message box and keeps its text.
class Boxes {
 public:
  explicit Boxes(vui::MbAnswer answer = vui::MbAnswer::kYes) {
    // Records each box's text. Yes/no boxes get `answer` and every other box gets Ok. The
    // responder that was active before is kept for the destructor.
    m_previous = vui::SetMessageResponder([this, answer](const vui::MessageRequest& request) {
      texts.push_back(request.text.toStdString());
      return request.buttons == vui::MbButtons::kYesNo ? answer : vui::MbAnswer::kOk;
    });
  }
  // Puts back the earlier responder, so Boxes objects that overlap must be destroyed in the
  // reverse of their creation order.
  ~Boxes() { vui::SetMessageResponder(m_previous); }
  std::vector<std::string> texts;

 private:
  vui::MessageResponder m_previous;
};

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  // done() is checked before each slice, so a condition that already holds returns true without
  // running the loop at all.
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    // Each slice runs a nested event loop for about 2 ms. This lets the dialog receive queued
    // signals from the worker and timer ticks while the test waits.
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Ticks every millisecond on the user-interface thread and keeps the longest gap between ticks.
class TickWatch {
 public:
  // Starts a precise 1 ms timer right away. A tick counts whenever `watching` is empty or returns
  // true.
  TickWatch() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      // Only gaps between two ticks that both fell within the watched stretch count.
      if (!watching || watching()) {
        if (m_last >= 0) m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        ++ticks;
      } else {
        // Forgetting the last tick when the watched stretch ends stops the time spent outside it
        // from counting as one long gap when watching resumes.
        m_last = -1;
      }
    });
    m_clock.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.start(1);
  }
  // Gaps are kept in nanoseconds from QElapsedTimer and converted to milliseconds here.
  double longest_ms() const { return static_cast<double>(m_longest) / 1e6; }
  int ticks = 0;
  // When left empty, the whole lifetime of the watch is measured.
  std::function<bool()> watching;

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = -1;
  qint64 m_longest = 0;
};

class DialogJob : public testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    // A card left bound by an earlier test would show up in this test's drive box, so setup fails
    // instead. Each test also gets a fresh settings file in its own temporary folder.
    ASSERT_TRUE(vplat::BoundLetters().empty()) << "a letter is still bound";
    vctl::SetSettingsPathForTesting(settings_dir.File("Disk.ini"));
  }
  // The empty path undoes the settings override after each test.
  void TearDown() override { vctl::SetSettingsPathForTesting({}); }

  std::unique_ptr<CVelmoraDlg> OpenDialog() {
    auto dlg = std::make_unique<CVelmoraDlg>();
    dlg->show();
    dlg->EnsureInitialized();
    return dlg;
  }
  QString Text(CVelmoraDlg& dlg, int id) { return dlg.GetDlgItemText(id); }
  CGradientProgressCtrl* Progress(CVelmoraDlg& dlg) {
    return static_cast<CGradientProgressCtrl*>(dlg.GetDlgItem(IDC_PROGRESS));
  }
  QComboBox* Drives(CVelmoraDlg& dlg) { return static_cast<QComboBox*>(dlg.GetDlgItem(IDC_DRIVE)); }
  // True when every input's enabled state equals `enabled`. Start and Cancel must be enabled in
  // both states, because the tests click them while a job runs.
  bool InputsEnabled(CVelmoraDlg& dlg, bool enabled) {
    for (int id : {IDC_DRIVE, IDC_CARD_SD, IDC_CARD_MMC, IDC_CARD_CF, IDC_LABEL, IDC_COMPLETE, IDC_OPTIMIZED})
      if (dlg.GetDlgItem(id)->isEnabled() != enabled) return false;
    return dlg.GetDlgItem(IDC_START)->isEnabled() && dlg.GetDlgItem(IDCANCEL)->isEnabled();
  }

  TempDir settings_dir;
};

TEST_F(DialogJob, FormatsAnSdCardWithTheCompleteEraseAndShowsSuccess) {
  // 256 MiB: 32 cylinders, so the complete erase runs 520 steps of 512 KiB.
  auto card = CardImage::WithLastLba(524287);
  ASSERT_TRUE(card);
  // Puts nonzero data in sector 102,416; the complete erase must leave it zero.
  card->Scribble(100 * 1024 + 16, 1);
  auto dlg = OpenDialog();
  ASSERT_EQ(Drives(*dlg)->count(), 1);
  // 32 whole cylinders of 255 × 63 × 512 bytes make 263,208,960 bytes, which truncates to 251 MiB.
  EXPECT_EQ(Text(*dlg, IDC_DISK_SIZE).toStdString(), "251 MBytes ( 263208960 Bytes )    ");
  EXPECT_TRUE(dlg->IsDlgButtonChecked(IDC_CARD_SD)) << "no settings file: SD";
  EXPECT_EQ(Text(*dlg, IDC_LABEL), QStringLiteral("ORVANTA"));

  dlg->CheckDlgButton(IDC_COMPLETE, true);
  dlg->SetDlgItemText(IDC_LABEL, QStringLiteral("PHOTOS"));
  Boxes boxes;
  TickWatch whole_job;
  TickWatch erase_pass;
  // Ticks count only while the bar is shown and below 519, a stretch that covers the erase pass
  // and nothing after it.
  erase_pass.watching = [&] { return Progress(*dlg)->isVisible() && Progress(*dlg)->position() < 519; };
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  // m_busy is already 1 when the click returns, because the confirmation was answered yes at once
  // and the job was handed to the worker.
  EXPECT_EQ(dlg->m_busy, 1);
  EXPECT_TRUE(InputsEnabled(*dlg, false));
  ASSERT_TRUE(WaitFor([&] { return !dlg->JobRunning(); }));
  std::printf(
      "[ measure  ] longest gap between 1 ms UI ticks: erase pass %.2f ms over %d ticks, "
      "whole job %.2f ms over %d ticks\n",
      erase_pass.longest_ms(), erase_pass.ticks, whole_job.longest_ms(), whole_job.ticks);
  // The longest gaps are also stored in microseconds as properties of the test's result.
  RecordProperty("longest_ui_gap_erase_us", static_cast<int>(erase_pass.longest_ms() * 1000));
  RecordProperty("longest_ui_gap_job_us", static_cast<int>(whole_job.longest_ms() * 1000));

  EXPECT_EQ(boxes.texts,
            (std::vector<std::string>{"It will delete all file in the media!  continue ?", "Success "}));
  EXPECT_EQ(Text(*dlg, IDC_RESULT), QStringLiteral("Success "));
  EXPECT_EQ(Text(*dlg, IDC_RESULT_HINT), QStringLiteral("Please re-insert the card"));
  EXPECT_EQ(Text(*dlg, IDC_LABEL), QStringLiteral("PHOTOS")) << "the label box shows the card's new label";
  EXPECT_EQ(Text(*dlg, IDC_DISK_SIZE).toStdString(), "251 MBytes ( 263208960 Bytes )    ");
  EXPECT_EQ(dlg->m_busy, 0);
  EXPECT_TRUE(InputsEnabled(*dlg, true));
  EXPECT_FALSE(Progress(*dlg)->isVisible()) << "hidden again after a success";
  // The bar is hidden after a success, but it keeps the range the erase pass gave it.
  EXPECT_EQ(Progress(*dlg)->upper(), 519) << "the range the erase pass set";
  EXPECT_EQ(card->Read(100 * 1024 + 16), std::vector<uint8_t>(512, 0)) << "erased";
}

TEST_F(DialogJob, AFailingCardShowsFailAndTheProgressStaysWhereTheEraseLeftIt) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  auto dlg = OpenDialog();
  // The drive list has asked the reader already; the next command is the formatter's first.
  vplat::EmulatedFaults faults;
  // check_condition_at is compared with the reader's running command count, so the current count
  // makes the next command fail.
  faults.check_condition_at = card->reader().CommandCount();
  card->reader().SetFaults(faults);
  dlg->CheckDlgButton(IDC_OPTIMIZED, true);
  Boxes boxes;
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !dlg->JobRunning(); }));
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"It will delete all file in the media!  continue ?"});
  EXPECT_EQ(Text(*dlg, IDC_RESULT), QStringLiteral("Fail"));
  EXPECT_EQ(Text(*dlg, IDC_RESULT_HINT), QStringLiteral("Format Error"));
  EXPECT_TRUE(Progress(*dlg)->isVisible());
  // Range and position both stand at 141, which shows the erase pass finished before the formatter
  // failed; after a failure the bar stays visible.
  EXPECT_EQ(Progress(*dlg)->upper(), 141);
  EXPECT_EQ(Progress(*dlg)->position(), 141);
  EXPECT_TRUE(InputsEnabled(*dlg, true));
}

TEST_F(DialogJob, AWriteProtectedCardSaysSoAndFails) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  card->Scribble(0, 1);
  vplat::EmulatedFaults faults;
  // The card reports itself write-protected, and the dialog shows its own box for that before the
  // result.
  faults.write_protect = true;
  card->reader().SetFaults(faults);
  auto dlg = OpenDialog();
  Boxes boxes;
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !dlg->JobRunning(); }));
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"It will delete all file in the media!  continue ?",
                                                   "Disk is Write-Protect !!!"}));
  EXPECT_EQ(Text(*dlg, IDC_RESULT), QStringLiteral("Fail"));
  EXPECT_EQ(Text(*dlg, IDC_RESULT_HINT), QStringLiteral("Format Error"));
}

TEST_F(DialogJob, StartDuringAJobAsksAgainAndStartsNothingAndClosingWaitsForTheJob) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  auto dlg = OpenDialog();
  // The formatter's first command waits until released.
  vplat::EmulatedFaults faults;
  // The hang keeps the job running after its erase pass, so the steps below act on a busy dialog.
  faults.hang_at = card->reader().CommandCount();
  card->reader().SetFaults(faults);
  dlg->CheckDlgButton(IDC_COMPLETE, true);
  Boxes boxes;
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  // The erase pass is over once the progress bar stands at its end.
  ASSERT_TRUE(WaitFor([&] { return Progress(*dlg)->isVisible() && Progress(*dlg)->position() == 141; }));
  EXPECT_EQ(Progress(*dlg)->upper(), 141);

  // A device event during the job changes nothing in the list.
  auto arriving = CardImage::WithLastLba(131071);
  // A second card is now bound, but a refresh during a job must leave the list at one drive.
  dlg->RefreshDriveList();
  EXPECT_EQ(Drives(*dlg)->count(), 1);

  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  // Start shows the confirmation again, and since m_busy stays 1, no second job began.
  EXPECT_EQ(boxes.texts.size(), 2u) << "asked again";
  EXPECT_EQ(dlg->m_busy, 1);

  // Quit while the job runs: the dialog stays until the job is done, and says so.
  QTest::mouseClick(dlg->GetDlgItem(IDCANCEL), Qt::LeftButton);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->JobRunning());
  // The close is held back, and the hint text tells the user that the dialog is closing.
  EXPECT_NE(Text(*dlg, IDC_RESULT_HINT).indexOf(QStringLiteral("Closing")), -1);

  // Releasing the hang lets the formatter finish, and the pending close then hides the dialog.
  card->reader().ReleaseHang();
  ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }));
  EXPECT_FALSE(dlg->JobRunning());
  // The three boxes are two confirmations and the single result box of the one job.
  EXPECT_EQ(boxes.texts.size(), 3u) << "one job's result box, no second job";
  EXPECT_EQ(boxes.texts.back(), "Success ");
}

TEST_F(DialogJob, AnEmptyDriveBoxStartsAJobThatTouchesNothingAndFails) {
  auto dlg = OpenDialog();
  ASSERT_EQ(Drives(*dlg)->count(), 0);
  // With no drive, the size text is 68 spaces.
  EXPECT_EQ(Text(*dlg, IDC_DISK_SIZE), QString(68, QLatin1Char(' ')));
  Boxes boxes;
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !dlg->JobRunning(); }));
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(Text(*dlg, IDC_RESULT), QStringLiteral("Fail"));
  // The failed job must leave no device handle open.
  EXPECT_EQ(vplat::OpenHandleCount(), 0u);
}

TEST_F(DialogJob, AThreadThatCannotStartLeavesTheDialogUsable) {
  auto card = CardImage::WithLastLba(131071);
  ASSERT_TRUE(card);
  auto dlg = OpenDialog();
  Boxes boxes;
  const size_t commands = card->reader().CommandCount();
  // Makes the next worker start fail. The click must leave the dialog idle and enabled, with no
  // command sent to the card and sector 0 still zero.
  vctl::WorkerThread::FailNextStarts(1);
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  EXPECT_FALSE(dlg->JobRunning());
  EXPECT_EQ(dlg->m_busy, 0);
  EXPECT_TRUE(InputsEnabled(*dlg, true));
  EXPECT_EQ(card->reader().CommandCount(), commands);
  EXPECT_EQ(card->Read(0), std::vector<uint8_t>(512, 0));
}

TEST_F(DialogJob, HidesTesterReadersAndShowsTheFirstDrivesCapacityAndLabel) {
  auto plain = CardImage::WithLastLba(131071);
  auto tester = CardImage::WithLastLba(131071);
  ASSERT_TRUE(plain && tester);
  // Together, this identity and a vendor reply starting with "TEST" mark the reader as a tester,
  // which the drive box leaves out.
  tester->reader().SetIdentity("Generic", "USB DYNA DISK", "1.00");
  std::vector<uint8_t> reply(512, 0);
  reply[0] = 'T', reply[1] = 'E', reply[2] = 'S', reply[3] = 'T', reply[16] = 0x1C;
  tester->reader().SetVendorReply(reply);
  auto dlg = OpenDialog();
  ASSERT_EQ(Drives(*dlg)->count(), 1);
  EXPECT_EQ(Drives(*dlg)->itemText(0), QString(QLatin1Char(plain->letter())));
  // 8 cylinders × 255 × 63 × 512 = 65,802,240 bytes, 62 MiB: the size of the plain card, which is
  // the only drive listed.
  EXPECT_EQ(Text(*dlg, IDC_DISK_SIZE).toStdString(), "62 MBytes ( 65802240 Bytes )    ");
}

TEST_F(DialogJob, SettingsAreLoadedAtStartAndSavedAtClose) {
  const std::string path = settings_dir.File("Disk.ini");
  {
    auto dlg = OpenDialog();
    dlg->CheckDlgButton(IDC_CARD_SD, false);
    dlg->CheckDlgButton(IDC_CARD_MMC, true);
    dlg->SetDlgItemText(IDC_LABEL, QStringLiteral("PHOTOS"));
    // Closing saves the chosen card type and label to the settings file.
    dlg->close();
  }
  const vctl::Settings saved = vctl::LoadSettings(path);
  // Type 1 is the MMC button; type 2, saved below, checks the CF button.
  EXPECT_EQ(saved.card_type, 1);
  EXPECT_EQ(saved.label, "PHOTOS");
  // An empty saved label makes the dialog show ORVANTA again.
  ASSERT_TRUE(vctl::SaveSettings(path, 2, ""));
  {
    auto dlg = OpenDialog();
    EXPECT_TRUE(dlg->IsDlgButtonChecked(IDC_CARD_CF));
    EXPECT_EQ(Text(*dlg, IDC_LABEL), QStringLiteral("ORVANTA"));
  }
  // Type 7 matches no card button, so none is checked, and a job started from this state fails
  // with Format Error even though a card is present.
  ASSERT_TRUE(vctl::SaveSettings(path, 7, ""));
  auto card = CardImage::WithLastLba(131071);
  auto dlg = OpenDialog();
  EXPECT_FALSE(dlg->IsDlgButtonChecked(IDC_CARD_SD) || dlg->IsDlgButtonChecked(IDC_CARD_MMC) ||
               dlg->IsDlgButtonChecked(IDC_CARD_CF));
  Boxes boxes;
  QTest::mouseClick(dlg->GetDlgItem(IDC_START), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !dlg->JobRunning(); }));
  EXPECT_EQ(Text(*dlg, IDC_RESULT), QStringLiteral("Fail"));
  EXPECT_EQ(Text(*dlg, IDC_RESULT_HINT), QStringLiteral("Format Error"));
}

}  // namespace
