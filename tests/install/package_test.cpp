// The Debian package: cpack of the built tree, unpacked into a temporary root, checked for its
// files and dependencies and by lintian, and its programs started from there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/audio_programs.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// The package once, unpacked into `root`.
struct Unpacked {
  // Both paths below lie inside this folder and stay empty until MakePackage sets them.
  TempDir work;
  fs::path deb, root;
};

// Fills `p`. A failed ASSERT returns from this function only, so the caller has to look for a
// fatal failure before it uses the paths.
void MakePackage(Unpacked& p) {
  const RunResult made = RunProgram(
      "cpack", {"-G", "DEB", "--config", ZEL_CPACK_CONFIG, "-B", (p.work / "out").string()}, {}, 180);
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  // cpack leaves its working files here too, so the package is found by its extension. With no
  // match `deb` stays empty and the next check stops.
  for (const auto& e : fs::directory_iterator(p.work / "out"))
    if (e.path().extension() == ".deb") p.deb = e.path();
  ASSERT_FALSE(p.deb.empty()) << made.out;
  p.root = p.work / "root";
  // `-x` only extracts the files: it runs no maintainer scripts and does not touch the system's
  // package database, so the test needs no installation.
  const RunResult x = RunProgram("dpkg", {"-x", p.deb.string(), p.root.string()});
  ASSERT_EQ(x.exitCode, 0) << x.err;
}

void CheckFiles(const fs::path& deb_, const fs::path& root_) {
  // `rfind` with position 0 can match only at the start, so this is a prefix test that leaves
  // version and architecture open.
  EXPECT_EQ(deb_.filename().string().rfind("zellomat_", 0), 0u) << deb_;
  const fs::path usr = root_ / "usr";
  for (const char* p : {"zel", "sondrix", "waveconv", "wm8eutil", "wmcmd", "record", "torvan-sim"}) {
    const fs::path f = usr / "lib/zellomat" / p;
    // `symlink_status` does not follow links, so a link in place of the real program fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << f;
    EXPECT_EQ(::access(f.c_str(), X_OK), 0) << f;
  }
  // zel's mail module beside it, readable, not executable.
  const fs::path module = usr / "lib/zellomat/zel-mail.so";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(module))) << module;
  // The whole mode is compared, not single bits: it must be exactly 0644, so a group-writable
  // module fails as well as an executable one.
  EXPECT_EQ(fs::status(module).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Only zel and sondrix are on PATH, as relative links into lib/zellomat.
  std::vector<std::string> bin;
  for (const auto& e : fs::directory_iterator(usr / "bin")) bin.push_back(e.path().filename());
  // Directory order is unspecified, hence the sort. Comparing the full list also catches an extra
  // program in bin.
  std::sort(bin.begin(), bin.end());
  EXPECT_EQ(bin, (std::vector<std::string>{"sondrix", "zel"}));
  // `read_symlink` gives the stored text unresolved. A relative target stays inside the unpacked
  // root, where an absolute one would lead to the host's own /usr.
  EXPECT_EQ(fs::read_symlink(usr / "bin/zel"), "../lib/zellomat/zel");
  EXPECT_EQ(fs::read_symlink(usr / "bin/sondrix"), "../lib/zellomat/sondrix");
  for (const char* f :
       {"share/applications/zellomat.desktop", "share/icons/hicolor/scalable/apps/zellomat.svg",
        "share/icons/hicolor/48x48/apps/zellomat.png", "share/icons/hicolor/256x256/apps/zellomat.png",
        "share/man/man1/zel.1.gz", "share/man/man1/sondrix.1.gz", "share/man/man1/waveconv.1.gz",
        "share/man/man1/torvan-sim.1.gz", "share/doc/zellomat/copyright",
        "share/doc/zellomat/changelog.Debian.gz"})
    EXPECT_TRUE(fs::is_regular_file(usr / f)) << f;
  const std::string desktop = Slurp(usr / "share/applications/zellomat.desktop");
  // The newlines on both sides make this a match of the whole line: "Exec=zel --x" would fail.
  EXPECT_NE(desktop.find("\nExec=zel\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nComment[ja]="), std::string::npos);
  EXPECT_NE(desktop.find("\nIcon=zellomat\n"), std::string::npos);
}

void CheckDependencies(const fs::path& deb_) {
  const RunResult info = RunProgram("dpkg-deb", {"-f", deb_.string(), "Depends"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const std::string& dep = info.out;
  // Names are searched as substrings, so a version bound or a longer name passes: "libasound2t64
  // (>= 1.0)" satisfies "libasound2".
  for (const char* need : {"libqt6widgets6", "libqt6dbus6", "libsndfile1",
                           "libsoxr0", "libebur128-1", "libcurl4", "libgmime-3.0-0", "libsodium23", "libasound2",
                           "lame", "ffmpeg", "qt6-qpa-plugins"})
    EXPECT_NE(dep.find(need), std::string::npos) << need << " missing from: " << dep;
  EXPECT_EQ(dep.find("-dev"), std::string::npos) << dep;
  EXPECT_EQ(dep.find("cmake"), std::string::npos) << dep;
  const RunResult all = RunProgram("dpkg", {"-I", deb_.string()});
  EXPECT_NE(all.out.find("Package: zellomat"), std::string::npos) << all.out;
  RunResult arch = RunProgram("dpkg", {"--print-architecture"});
  ASSERT_EQ(arch.exitCode, 0) << arch.err;
  while (!arch.out.empty() && (arch.out.back() == '\n' || arch.out.back() == ' ')) arch.out.pop_back();
  // The closing newline was trimmed from dpkg's answer and is added again here, so that the
  // field's whole value has to match this machine's architecture.
  EXPECT_NE(all.out.find("Architecture: " + arch.out + "\n"), std::string::npos) << all.out;
}

// lintian finds no error in the package (warnings are for people to read).
void CheckLintian(const fs::path& deb_) {
  // `command` is built into the shell, so it needs `sh`. A missing lintian fails the test instead
  // of skipping it.
  const RunResult found = RunProgram("sh", {"-c", "command -v lintian"});
  ASSERT_EQ(found.exitCode, 0) << "lintian is missing (scripts/setup installs it)";
  const RunResult l = RunProgram("lintian", {"--fail-on", "error", deb_.string()}, {}, 300);
  EXPECT_FALSE(l.timedOut);
  EXPECT_EQ(l.exitCode, 0) << l.out << l.err;
}

void CheckPrograms(const fs::path& root_) {
  const std::string usr = (root_ / "usr").string();
  // No build folder on PATH: what runs comes from the unpacked tree.
  const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  RunResult v = RunProgram(usr + "/bin/zel", {"--version"}, env, 30);
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_EQ(v.out.rfind("zel (Zellomat) ", 0), 0u) << v.out;
  {
    // zel from the package loads its mail module once its window has painted.
    TempDir z;
    const fs::path data = z.Sub("data"), err = z.path() / "err";
    // The temporary stream closes at the end of this statement, so the file is complete before zel
    // starts.
    std::ofstream(data / "ComPort.DAT") << "-1\r\n";
    ChildOptions o;
    // The offscreen platform needs no display, and the home and runtime folders keep the run away
    // from the user's own.
    o.env = {"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "ZEL_STARTUP_TRACE=1", "ZEL_UI_AUTO=1",
             "HOME=" + z.Sub("home").string(), "XDG_RUNTIME_DIR=" + z.Sub("run", true).string()};
    o.err = err;
    Child zel({usr + "/bin/zel", "--home", data.string()}, o);
    // Standard error goes to a file so that it can be polled while zel runs. Looking at the module
    // before this line appears could be too early.
    ASSERT_TRUE(WaitFor([&] { return Slurp(err).find("startup-finished") != std::string::npos; }, 60))
        << Slurp(err);
    // The maps file lists each mapped library by path, which shows that the module came from the
    // unpacked tree. It has to be read before `Stop`, while the process lives.
    EXPECT_NE(Slurp("/proc/" + std::to_string(zel.pid()) + "/maps").find(usr + "/lib/zellomat/zel-mail.so"),
              std::string::npos);
    EXPECT_EQ(Slurp(err).find("mail is not available"), std::string::npos) << Slurp(err);
    EXPECT_TRUE(zel.Stop());
  }
  v = RunProgram(usr + "/bin/sondrix", {"--version"}, env, 30);
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_EQ(v.out.rfind("sondrix (Zellomat) ", 0), 0u) << v.out;

  // sondrix started through its link converts with the waveconv beside its real path.
  TempDir dir;
  const fs::path rec = dir.Sub("REC");
  ASSERT_TRUE(WriteWav(rec / "A.WAV", 48000, 2, SF_FORMAT_PCM_16, 4800,
                       [](int64_t i, int) { return 0.25 * std::sin(i * 0.1); }));
  // Each value stands between "/name" and "/#name": "/emph0/#emph" encloses 0. The path and comp
  // values are the same folder, so the result is looked for under the source's name.
  const std::string line = "/fs442/#fs44/emph0/#emph/gain0/#gain/waveA.WAV/#wave/path" +
                           rec.string() + "/#path/formWAVE/#form/opti/#opti/comp" + rec.string() +
                           "/#comp";
  std::map<std::string, std::string> run = env;
  run["ZEL_UI_AUTO"] = "1";
  run["ZEL_UI_LOG"] = "1";
  const RunResult r = RunProgram(usr + "/bin/sondrix", {line}, run, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  WavData w;
  ASSERT_TRUE(ReadWav(rec / "A.WAV", &w));
  // The source was written at 48000, so reading 44100 from the same file name shows that the
  // conversion ran and replaced it.
  EXPECT_EQ(w.rate, 44100);
}

// One test, so that cpack runs once: the files, the dependencies, lintian, the programs started.
TEST(Package, InstallsItsFilesDependsOnTheRuntimeAndItsProgramsStart) {
  Unpacked p;
  MakePackage(p);
  // Without a package the checks below would work on empty paths.
  if (::testing::Test::HasFatalFailure()) return;
  {
    // The trace names the step in each failure inside its block. A fatal failure ends only the
    // check it occurs in, so the later ones still run and report.
    SCOPED_TRACE("files");
    CheckFiles(p.deb, p.root);
  }
  {
    SCOPED_TRACE("dependencies");
    CheckDependencies(p.deb);
  }
  {
    SCOPED_TRACE("lintian");
    CheckLintian(p.deb);
  }
  {
    SCOPED_TRACE("programs");
    CheckPrograms(p.root);
  }
}

}  // namespace
}  // namespace zel::test
