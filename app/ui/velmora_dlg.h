// The main dialog: drive box with capacity, card type, label, erase mode, result area with the
// progress bar, Start and Quit.
//
// The format control plugs in through the four virtual members RefreshDriveList, RefreshCapacity,
// OnStart and SerializeSettings; what they do here is only what the dialog needs without it.
// Controls are reached by their numbers (GetDlgItem, SetDlgItemText, ...) and carry their names
// ("IDC_DRIVE", ...) as object names.
#pragma once

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dialog_units.h"
#include "static_text.h"
#include "velmora/platform.h"
#include "worker_thread.h"

class CComboDraw;
class CGradientProgressCtrl;
class CBitmapButton;
class QSocketNotifier;

class CVelmoraDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVelmoraDlg(QWidget* parent = nullptr);
  ~CVelmoraDlg() override;

  // Initialises the dialog (once) and runs it modally; returns IDCANCEL when it closes.
  int DoModal();
  // Runs OnInitDialog unless it has run; showing the dialog does it too.
  void EnsureInitialized();

  // ---- controls by number ----
  QWidget* GetDlgItem(int id) const;
  void SetDlgItemText(int id, const QString& text);
  QString GetDlgItemText(int id) const;
  bool IsDlgButtonChecked(int id) const;
  void CheckDlgButton(int id, bool checked);

  // Runs `call` on the user-interface thread and waits for it, as a synchronous window message
  // does; the format job's worker reaches the controls only this way. On the user-interface
  // thread it runs at once.
  void SendToDialog(const std::function<void()>& call);

  // ---- the format control's members (drive list, capacity, job, settings) ----
  virtual void RefreshDriveList();
  virtual void RefreshCapacity();
  virtual void OnStart();
  virtual void SerializeSettings(bool load);
  void ReadVolumeLabel();
  // The worker thread's body; its one argument is the dialog.
  static void FormatThreadProc(CVelmoraDlg* dialog);
  int FormatCard();
  bool IsWriteProtected();
  int PumpPendingMessages();
  void EnableInputs(bool enable);
  static QString GetProgramDirectory();
  // True from a job's start until its worker thread has ended.
  bool JobRunning() const;

  // ---- handlers of this dialog ----
  void RefreshCardPictures();
  void OnCardType();
  void OnCompleteFormat();
  void OnOptimizedFormat();
  void OnSysCommand(int command);
  // Font and text colour of a static control, from the colour table; unset parts keep the
  // control's own.
  CStaticText::Colors OnCtlColor(int id, const QString& text) const;

  // Dialog base units of the template font, for placing controls.
  vui::BaseUnits BaseUnits() const { return m_units; }

  CComboDraw* m_combo = nullptr;
  QIcon m_hIcon;
  QPixmap m_background;
  CGradientProgressCtrl* m_progress = nullptr;
  // Written by the user-interface thread and the format job's worker.
  std::atomic<int> m_busy{0};

 signals:
  // A job's worker thread has ended (emitted on the user-interface thread).
  void JobFinished();

 protected:
  virtual bool OnInitDialog();
  virtual void OnDestroy();
  // True when a key is swallowed: Enter, Escape and the keypad's Enter never reach the dialog.
  bool PreTranslateMessage(QObject* target, QEvent* event);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;  // OnPaint
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void done(int result) override;

 private:
  // The format control's plumbing (velmora_dlg_control.cpp).
  char SelectedDriveLetter() const;
  void WatchDeviceChanges();
  void OnDeviceChange();
  void OnWorkerDone();
  bool DeferCloseForJob(int result);
  void WaitForJob();

  std::unique_ptr<vplat::DeviceEvents> m_deviceEvents;
  QSocketNotifier* m_deviceNotifier = nullptr;
  std::vector<std::unique_ptr<vctl::WorkerThread>> m_workers;
  bool m_closePending = false;
  int m_closeResult = 0;

  void BuildTemplate();
  void SetPicture(int id, int bitmap);

  vui::BaseUnits m_units;
  QHash<int, QWidget*> m_controls;
  CBitmapButton* m_start = nullptr;
  CBitmapButton* m_quit = nullptr;
  QFont m_resultFont;
  QFont m_hintFont;
  QFont m_captionFont;
  bool m_initialized = false;
  bool m_destroyed = false;
};
