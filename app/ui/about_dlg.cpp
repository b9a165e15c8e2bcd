/*
 * Builds the about box in code: the fixed size and every child's place come from template measures
 * in dialog units, converted with the base units of the 8-point template font. Texts are filled in
 * once and lazily: both DoModal and showEvent call EnsureInitialized, which runs OnInitDialog only
 * the first time, so the version and the notice appear whichever way the box is shown. DoModal
 * turns the result of exec into IDOK or IDCANCEL.
 */
#include "about_dlg.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "pictures.h"
#include "resource.h"
#include "static_text.h"
#include "string_table.h"

namespace {

constexpr int kDialogWidth = 235;
constexpr int kDialogHeight = 55;
constexpr int kTemplatePoints = 8;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("About Velmora"));
  // The template's face is a Windows bitmap font; where it is missing, the metric-compatible face
  // of Arial stands in, so the box keeps its proportions.
  setFont(vui::TemplateFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")},
                            kTemplatePoints));
  // Taken after setFont, since the base units come from the font in effect. With units of 6×13 the
  // box is MulDiv(235,6,4) = 353 (352.5 rounded) by MulDiv(55,13,8) = 89 pixels.
  m_units = vui::DialogBaseUnits(font());
  setFixedSize(vui::MulDiv(kDialogWidth, m_units.x, 4), vui::MulDiv(kDialogHeight, m_units.y, 8));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(vui::LoadAppIcon().pixmap(32, 32));
  const QRect icon_place = vui::DluToPixels(m_units, 11, 14, 20, 20);
  // An icon control takes the size of the icon.
  icon->setGeometry(QRect(icon_place.topLeft(), QSize(32, 32)));

  m_versionText = new CStaticText(CStaticText::kLeft, this);
  m_versionText->setObjectName(QStringLiteral("IDC_ABOUT_VERSION"));
  m_versionText->setGeometry(vui::DluToPixels(m_units, 40, 10, 119, 10));

  m_notice = new CStaticText(CStaticText::kLeft, this);
  m_notice->setObjectName(QStringLiteral("IDC_ABOUT_NOTICE"));
  m_notice->setGeometry(vui::DluToPixels(m_units, 40, 27, 159, 14));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  // As the default button, OK is pressed by Enter, which accepts the box.
  ok->setDefault(true);
  ok->setGeometry(vui::DluToPixels(m_units, 183, 6, 45, 16));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::VersionLine(int major, int minor) {
  // The minor number is not zero-padded: 1 and 5 give "1.5", while 1 and 10 give "1.10".
  const QString version = QStringLiteral(" %1.%2").arg(major).arg(minor);
  return QStringLiteral("Velmora  %1 : %2").arg(vres::LoadString(IDS_VERSION), version);
}

int CAboutDlg::DoModal() {
  EnsureInitialized();
  // Closing by the title-bar button rejects the box, so it also maps to IDCANCEL.
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CAboutDlg::EnsureInitialized() {
  // The flag is set before OnInitDialog runs, so a show that happens during it does not start it a
  // second time.
  if (m_initialized) return;
  m_initialized = true;
  OnInitDialog();
}

bool CAboutDlg::OnInitDialog() {
  // The version is compiled in from the build's project version, so it is always there.
  m_version = VersionLine(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR);
  m_notice->setText(vres::LoadString(IDS_NOTICE));
  m_versionText->setText(m_version);
  return true;
}

void CAboutDlg::showEvent(QShowEvent* event) {
  EnsureInitialized();
  QDialog::showEvent(event);
}
