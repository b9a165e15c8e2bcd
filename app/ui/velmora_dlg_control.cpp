// The main dialog's format-control members: drive list, capacity and label, the format job on its
// worker thread, the settings file and the device-change watch. Each is a thin shell over
// app/control; what they add is which thread touches which control.
//
// Threads: the worker reads and changes controls only through SendToDialog, which runs the access
// on the user-interface thread while the worker waits (a blocking queued call). The progress
// bar's range and position are the exception: the bar stores them for any thread and repaints on
// its own. m_busy is written by both threads, as the format job's busy marker.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QSocketNotifier>
#include <algorithm>
#include <limits>

#include "capacity_text.h"
#include "combo_draw.h"
#include "drive_list.h"
#include "format_job.h"
#include "gradient_progress_ctrl.h"
#include "message_box.h"
#include "resource.h"
#include "settings_file.h"
#include "string_table.h"
#include "velmora/platform.h"
#include "velmora_dlg.h"
#include "volume_queries.h"
#include "worker_thread.h"
#include "write_protect.h"

namespace {

// The progress bar counts in 32 bits; no card has that many 512 KiB steps.
int32_t ToBar(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

char CVelmoraDlg::SelectedDriveLetter() const {
  if (m_combo->count() == 0 || m_combo->currentIndex() < 0) return 0;
  const QString item = m_combo->currentText();
  return item.isEmpty() ? 0 : item.at(0).toLatin1();
}

// ---- drive list, capacity, label ------------------------------------------------------------------

void CVelmoraDlg::RefreshDriveList() {
  // A job's card must not lose its letter under it; an event during a job is dropped.
  if (m_busy) return;
  vplat::RescanDevices();
  m_combo->clear();
  for (char letter : vctl::ListDrives()) m_combo->addItem(QString(QLatin1Char(letter)));
  if (m_combo->count() > 0) m_combo->setCurrentIndex(0);
  RefreshCapacity();
}

void CVelmoraDlg::RefreshCapacity() {
  RefreshCardPictures();
  if (m_combo->count() == 0) {
    SetDlgItemText(IDC_DISK_SIZE, QString::fromStdString(vctl::EmptyDriveBoxText()));
    return;
  }
  std::optional<uint64_t> capacity;
  if (auto geometry = vctl::DriveGeometry(SelectedDriveLetter())) capacity = vctl::CapacityOf(*geometry);
  SetDlgItemText(IDC_DISK_SIZE, QString());
  SetDlgItemText(IDC_DISK_SIZE, QString::fromStdString(vctl::CapacityText(capacity)));
  ReadVolumeLabel();
}

void CVelmoraDlg::ReadVolumeLabel() {
  const char letter = SelectedDriveLetter();
  SetDlgItemText(IDC_LABEL, QString());
  if (letter) SetDlgItemText(IDC_LABEL, QString::fromLocal8Bit(vctl::ReadVolumeLabel(letter)));
}

void CVelmoraDlg::WatchDeviceChanges() {
  if (m_deviceEvents) return;
  std::string why;
  m_deviceEvents = vplat::WatchDeviceEvents(&why);
  // Without a watch the list is still built at start; it just does not follow the readers.
  if (!m_deviceEvents) return;
  m_deviceNotifier = new QSocketNotifier(m_deviceEvents->Fd(), QSocketNotifier::Read, this);
  connect(m_deviceNotifier, &QSocketNotifier::activated, this, [this] { OnDeviceChange(); });
}

void CVelmoraDlg::OnDeviceChange() {
  // Arrivals, removals and a reader's card changing all change what may be listed.
  if (!m_deviceEvents || m_deviceEvents->ReadPending().empty()) return;
  RefreshDriveList();
}

// ---- the format job ---------------------------------------------------------------------------------

void CVelmoraDlg::EnableInputs(bool enable) {
  for (int id : {IDC_DRIVE, IDC_CARD_SD, IDC_CARD_MMC, IDC_CARD_CF, IDC_LABEL, IDC_COMPLETE, IDC_OPTIMIZED})
    if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable);
}

void CVelmoraDlg::OnStart() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RefreshCardPictures();
  const vui::MbAnswer answer = vui::ShowMessage(this, vres::LoadString(IDS_CONFIRM_DELETE),
                                                vui::MbButtons::kYesNo, vui::MbIcon::kWarning);
  if (answer != vui::MbAnswer::kNo && !m_busy) {
    EnableInputs(false);
    m_busy = 1;
    auto worker = std::make_unique<vctl::WorkerThread>();
    if (worker->Start([this] { FormatThreadProc(this); })) {
      m_workers.push_back(std::move(worker));
    } else {
      // No job runs: the dialog must not stay locked.
      m_busy = 0;
      EnableInputs(true);
    }
  }
  QApplication::restoreOverrideCursor();
}

void CVelmoraDlg::FormatThreadProc(CVelmoraDlg* dialog) {
  const int result = dialog->FormatCard();
  if (result) {
    dialog->SendToDialog([dialog] {
      dialog->RefreshCapacity();
      dialog->SetDlgItemText(IDC_RESULT, vres::LoadString(IDS_SUCCESS));
      dialog->SetDlgItemText(IDC_RESULT_HINT, vres::LoadString(IDS_REINSERT));
    });
    dialog->m_busy = 0;
    dialog->SendToDialog([dialog] { dialog->EnableInputs(true); });
    dialog->SendToDialog([dialog] { vui::ShowMessage(dialog, vres::LoadString(IDS_SUCCESS)); });
  } else {
    dialog->SendToDialog([dialog] {
      dialog->SetDlgItemText(IDC_RESULT, vres::LoadString(IDS_FAIL));
      dialog->SetDlgItemText(IDC_RESULT_HINT, vres::LoadString(IDS_FORMAT_ERROR));
    });
    dialog->m_busy = 0;
    dialog->SendToDialog([dialog] { dialog->EnableInputs(true); });
  }
  // The thread is joined on the user-interface thread once this body has returned.
  QMetaObject::invokeMethod(
      dialog, [dialog] { dialog->OnWorkerDone(); }, Qt::QueuedConnection);
}

int CVelmoraDlg::FormatCard() {
  vctl::JobRequest request;
  SendToDialog([&] {
    request.letter = SelectedDriveLetter();
    request.label = GetDlgItemText(IDC_LABEL).toLocal8Bit().toStdString();
    if (IsDlgButtonChecked(IDC_CARD_CF))
      request.card_type = vctl::CardType::kCf;
    else if (IsDlgButtonChecked(IDC_CARD_SD))
      request.card_type = vctl::CardType::kSd;
    else if (IsDlgButtonChecked(IDC_CARD_MMC))
      request.card_type = vctl::CardType::kMmc;
    if (IsDlgButtonChecked(IDC_OPTIMIZED))
      request.erase = vctl::EraseMode::kOptimized;
    else if (IsDlgButtonChecked(IDC_COMPLETE))
      request.erase = vctl::EraseMode::kComplete;
  });

  vctl::JobObserver observer;
  observer.message = [this](vctl::JobMessage message) {
    const int text = message == vctl::JobMessage::kWriteProtected ? IDS_WRITE_PROTECT : IDS_FAIL;
    SendToDialog([this, text] { vui::ShowMessage(this, vres::LoadString(text)); });
  };
  observer.erase_begin = [this](uint64_t last) {
    m_progress->SetRange(0, ToBar(last));
    SendToDialog([this] { m_progress->show(); });
  };
  observer.erase_step = [this](uint64_t position) { m_progress->SetPos(ToBar(position)); };
  observer.drain = [this] { PumpPendingMessages(); };
  vctl::FormatJob job(std::move(request));
  return job.Run(observer);
}

bool CVelmoraDlg::IsWriteProtected() {
  char letter = 0;
  SendToDialog([&] { letter = SelectedDriveLetter(); });
  return vctl::IsWriteProtected(letter);
}

int CVelmoraDlg::PumpPendingMessages() {
  // On the worker no drain is installed, so this returns at once; the dialog stays responsive
  // because its own thread keeps running its event loop.
  vplat::DrainMessages();
  return 1;
}

void CVelmoraDlg::OnWorkerDone() {
  if (!m_workers.empty()) {
    m_workers.front()->Join();
    m_workers.erase(m_workers.begin());
  }
  emit JobFinished();
  if (m_workers.empty() && m_closePending) {
    m_closePending = false;
    done(m_closeResult);
  }
}

bool CVelmoraDlg::JobRunning() const {
  return !m_workers.empty();
}

bool CVelmoraDlg::DeferCloseForJob(int result) {
  if (!JobRunning()) return false;
  // Ending now would leave the card half-written; the dialog closes when the job is done.
  m_closePending = true;
  m_closeResult = result;
  SetDlgItemText(IDC_RESULT_HINT, QStringLiteral("Closing when the format is done"));
  return true;
}

void CVelmoraDlg::WaitForJob() {
  // The worker needs this thread's event loop for its control accesses, so wait in one.
  while (JobRunning()) {
    QEventLoop loop;
    connect(this, &CVelmoraDlg::JobFinished, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// ---- settings ------------------------------------------------------------------------------------

QString CVelmoraDlg::GetProgramDirectory() {
  return QString::fromStdString(vctl::GetProgramDirectory());
}

void CVelmoraDlg::SerializeSettings(bool load) {
  const std::string path = vctl::SettingsPath();
  if (load) {
    const vctl::Settings settings = vctl::LoadSettings(path);
    // 0 SD, 1 MMC, 2 CF; any other number leaves every card type unchecked.
    const vctl::CardType type = vctl::CardTypeFromSetting(settings.card_type);
    if (type != vctl::CardType::kNone) CheckDlgButton(IDC_CARD_SD + settings.card_type, true);
    SetDlgItemText(IDC_LABEL, vres::LoadString(IDS_DEFAULT_LABEL));
    return;
  }
  std::optional<int> card_type;
  if (IsDlgButtonChecked(IDC_CARD_SD))
    card_type = 0;
  else if (IsDlgButtonChecked(IDC_CARD_MMC))
    card_type = 1;
  else if (IsDlgButtonChecked(IDC_CARD_CF))
    card_type = 2;
  vctl::SaveSettings(path, card_type, GetDlgItemText(IDC_LABEL).toLocal8Bit().toStdString());
}
