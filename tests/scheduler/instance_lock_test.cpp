// The single-instance lock: held only while its holder lives, whatever the lock file holds.
#include "scheduler/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, HeldOnlyWhileItsHolderLives) {
  test::TempDir dir;
  {
    InstanceLock first, second;
    ASSERT_EQ(first.Take(dir.path()), InstanceLock::Outcome::Taken);
    EXPECT_EQ(second.Take(dir.path()), InstanceLock::Outcome::Running);
  }
  // Released and removed at the end.
  EXPECT_FALSE(fs::exists(dir / kLockFileName));

  // A holder killed outright leaves its file, which blocks nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    InstanceLock held;
    const char ok = held.Take(dir.path()) == InstanceLock::Outcome::Taken ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_EQ(InstanceLock().Take(dir.path()), InstanceLock::Outcome::Running);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(fs::exists(dir / kLockFileName));
  InstanceLock again;
  EXPECT_EQ(again.Take(dir.path()), InstanceLock::Outcome::Taken);
  // The probe left nothing in it.
  EXPECT_EQ(fs::file_size(dir / kLockFileName), 0u);
}

// A lock file another user left (zel run once as root) in a folder of ours: taken over unless
// that user's zel still runs.
TEST(InstanceLock, AnotherUsersLeftoverIsTakenOverUnlessItsZelLives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const auto asNobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
      InstanceLock mine;
      const InstanceLock::Outcome o = mine.Take(dir.path());
      ::_exit(o == InstanceLock::Outcome::Taken ? 0 : o == InstanceLock::Outcome::Running ? 1 : 2);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  {
    InstanceLock roots;
    ASSERT_EQ(roots.Take(dir.path()), InstanceLock::Outcome::Taken);
    EXPECT_EQ(asNobody(), 1);
  }
  std::ofstream(dir / kLockFileName) << "4242\nzel\nhost\n";
  EXPECT_EQ(asNobody(), 0);
}

}  // namespace
}  // namespace zel
