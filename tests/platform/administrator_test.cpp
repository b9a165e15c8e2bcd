// The administrator test: root passes, a process that dropped to an ordinary user does not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmora/platform.h"

namespace {

TEST(Administrator, AnOrdinaryUserIsRefused) {
  if (::geteuid() != 0) {
    EXPECT_FALSE(vplat::IsAdministrator()) << "this test runs as an ordinary user";
    return;
  }
  EXPECT_TRUE(vplat::IsAdministrator());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody; setuid from root clears the effective capabilities.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(vplat::IsAdministrator() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the child still counts as an administrator; 2: it could not drop to 65534";
}

}  // namespace
