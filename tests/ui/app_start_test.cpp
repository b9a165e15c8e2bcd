// Application start: the refusal without administrator rights, and the dialog with them.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <string>

#include "resource.h"
#include "ui_support.h"
#include "velmora_app.h"
#include "velmora_dlg.h"

namespace {

// Answers IsAdministrator with a fixed value and counts each main dialog requested, while still
// building the real one.
class FakeAdminApp : public CVelmoraApp {
 public:
  explicit FakeAdminApp(bool administrator) : m_administrator(administrator) {}
  int dialogs = 0;

 protected:
  bool IsAdministrator() override { return m_administrator; }
  std::unique_ptr<CVelmoraDlg> CreateMainDialog() override {
    ++dialogs;
    return CVelmoraApp::CreateMainDialog();
  }

 private:
  bool m_administrator;
};

class AppStart : public ::testing::Test {
 protected:
  // Widgets need the Qt application object, made once for the suite.
  static void SetUpTestSuite() { uitest::EnsureApplication(); }
};

// The refusal must come before any dialog is built, as one message box with an OK button only, no
// icon, no owner and the application's name as caption.
TEST_F(AppStart, RefusesWithAMessageAndNoDialog) {
  uitest::MessageRecorder boxes;
  FakeAdminApp app(false);
  EXPECT_EQ(app.InitInstance(), 0);
  EXPECT_EQ(app.dialogs, 0);
  ASSERT_EQ(boxes.requests().size(), 1u);
  const vui::MessageRequest& box = boxes.requests()[0];
  EXPECT_EQ(box.text, QStringLiteral("Velmora is required Administrator Privileges."));
  EXPECT_EQ(box.caption, QCoreApplication::applicationName());
  EXPECT_EQ(box.buttons, vui::MbButtons::kOk);
  EXPECT_EQ(box.icon, vui::MbIcon::kNone);
  EXPECT_EQ(box.owner, nullptr);
}

TEST_F(AppStart, AdministratorGetsTheDialogUntilQuit) {
  uitest::MessageRecorder boxes;
  FakeAdminApp app(true);
  bool shown = false;
  // The dialog runs modally inside InitInstance, so only this callback can reach it: it notes that
  // the dialog is visible, then clicks Cancel to end the modal loop and let InitInstance return.
  uitest::WhenModalAppears([&shown](QWidget* modal) {
    auto* dlg = qobject_cast<CVelmoraDlg*>(modal);
    if (!dlg) return;
    shown = dlg->isVisible();
    QTest::mouseClick(dlg->GetDlgItem(IDCANCEL), Qt::LeftButton);
  });
  EXPECT_EQ(app.InitInstance(), 0) << "the start always ends when the dialog closes";
  EXPECT_TRUE(shown);
  EXPECT_EQ(app.dialogs, 1);
  EXPECT_TRUE(boxes.requests().empty());
}

struct ProbeRun {
  int status = -1;
  std::string out;
};

// Runs the program's start in a child process, with or without the two capabilities.
ProbeRun RunProbe(bool drop_capabilities) {
  // Only the child's stdout is captured; the returned status is its exit code, or -1 when it ended
  // by a signal.
  ProbeRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (drop_capabilities) {
      // Out of the bounding set, root's next program starts without them; if that is refused,
      // an ordinary user has none anyway.
      const bool dropped = prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) == 0 &&
                           prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) == 0;
      // When neither capability can be dropped, the child switches to uid and gid 65534 instead;
      // exit 97 marks that this failed too.
      if (!dropped && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
    }
    // VELMORA_PROBE names the probe program; the tests below search its output for dialogs=,
    // messages=, text= and caption= lines.
    execl(VELMORA_PROBE, VELMORA_PROBE, static_cast<char*>(nullptr));
    // Exit 98 marks an exec that did not start the probe.
    _exit(98);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(AppStartProcess, WithoutCapabilitiesTheProgramRefusesAndShowsNoDialog) {
  const ProbeRun run = RunProbe(true);
  // The probe exits 0 both when it refuses and when it runs, so the lines below tell the cases
  // apart.
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("dialogs=0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("messages=1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("text=Velmora is required Administrator Privileges.\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("caption=Velmora\n"), std::string::npos) << "the program file's name: " << run.out;
}

TEST(AppStartProcess, WithCapabilitiesTheProgramRunsTheDialog) {
  // Only the test process's effective set is checked; without both capabilities the child cannot
  // have them, so the test skips rather than fails.
  cap_t caps = cap_get_proc();
  cap_flag_value_t admin = CAP_CLEAR, rawio = CAP_CLEAR;
  cap_get_flag(caps, CAP_SYS_ADMIN, CAP_EFFECTIVE, &admin);
  cap_get_flag(caps, CAP_SYS_RAWIO, CAP_EFFECTIVE, &rawio);
  cap_free(caps);
  if (admin != CAP_SET || rawio != CAP_SET)
    GTEST_SKIP() << "the test process lacks CAP_SYS_ADMIN/CAP_SYS_RAWIO";
  const ProbeRun run = RunProbe(false);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("dialogs=1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("messages=0\n"), std::string::npos) << run.out;
}

}  // namespace
