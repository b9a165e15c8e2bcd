// The about box: icon, the version line built from the program's version, and the maker's notice.
#pragma once

#include <QDialog>
#include <QString>

#include "dialog_units.h"

class CStaticText;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  int DoModal();
  void EnsureInitialized();

  // "Velmora  Version :  1.8" for version 1.8.
  static QString VersionLine(int major, int minor);

  vui::BaseUnits BaseUnits() const { return m_units; }

 protected:
  virtual bool OnInitDialog();
  void showEvent(QShowEvent* event) override;

 private:
  vui::BaseUnits m_units;
  QString m_version;
  CStaticText* m_versionText = nullptr;
  CStaticText* m_notice = nullptr;
  bool m_initialized = false;
};
