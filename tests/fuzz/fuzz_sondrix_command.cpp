// sondrix's job on any command line, with "@" standing for a scratch folder that holds a
// recording (rec/REC.WAV), an older MP3 beside it and a WMA in out/. The first byte chooses how
// the outside tools behave; no tool is ever started: a fake answers for them.
// What must hold: when the tools are missing, fail, crash or write nothing (the command line is
// refused or its work fails), no file changes; when they work, only the recording and the
// output file named by the command line may change, the recording goes only when its output
// is there, and no temporary file is left.
#include <unistd.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "postproc/command_line.h"
#include "postproc/sondrix_job.h"

namespace {

namespace fs = std::filesystem;
using zel::fuzz::Check;
using zel::postproc::ToolState;

enum class Tools { Missing, Fail, Crash, WriteNothing, Work, Count };

bool Inside(const fs::path& root, const std::string& path) {
  const std::string p = fs::path(path).lexically_normal().string();
  const std::string r = root.string() + "/";
  return p.compare(0, r.size(), r) == 0;
}

class FakeTools final : public zel::postproc::ToolRunner {
 public:
  FakeTools(Tools mode, fs::path root) : mode_(mode), root_(std::move(root)) {}
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    if (mode_ == Tools::Missing) return false;
    state_ = {};
    if (mode_ == Tools::Fail) state_.exitCode = 1;
    if (mode_ == Tools::Crash) state_.crashed = true;
    if (mode_ != Tools::Work) return true;
    // waveconv IN OUT ...; lame/gogo ... IN OUT; wm8eutil/wmcmd -input IN -output OUT ...
    std::string in, out;
    if (program == "waveconv" && args.size() >= 2) {
      in = args[0];
      out = args[1];
    } else if ((program == "gogo" || program == "gogodll" || program == "lame") && args.size() >= 2) {
      in = args[args.size() - 2];
      out = args.back();
    } else if (args.size() >= 4 && args[0] == "-input" && args[2] == "-output") {
      in = args[1];
      out = args[3];
    }
    std::error_code ec;
    if (in.empty() || !Inside(root_, out) || !fs::is_regular_file(in, ec)) {
      state_.exitCode = 1;
      return true;
    }
    zel::fuzz::WriteBytes(out, program == "waveconv" ? zel::fuzz::ReadBytes(in) : std::string("encoded"));
    return true;
  }
  // No pipes: the job takes the steps one tool at a time, as with an encoder that reads files.
  bool StartPipe(const std::string&, const std::vector<std::string>&, const std::string&,
                 const std::vector<std::string>&) override {
    return false;
  }
  bool Exists(const std::string&) override { return mode_ != Tools::Missing; }
  ToolState Poll() override { return state_; }
  ToolState PollConsumer() override { return state_; }
  void Stop() override {}

 private:
  Tools mode_;
  fs::path root_;
  ToolState state_;
};

class QuietView final : public zel::postproc::JobView {
 public:
  void ShowStatus(const std::string&, const std::string&) override {}
  void Warn(const std::string&, const std::string&) override {}
  void Plain(const std::string&) override {}
};

// A 16-bit mono 8 kHz WAV of four samples.
std::string SmallWav() {
  const unsigned char h[] = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                             16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                             'd', 'a', 't', 'a', 8, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

std::string Relative(const fs::path& root, const std::string& path) {
  return fs::path(path).lexically_normal().lexically_relative(root).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path& root = zel::fuzz::Scratch();
  const Tools mode = static_cast<Tools>(data[0] % static_cast<int>(Tools::Count));
  std::string cmd(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Arguments of a program never hold a NUL byte.
  if (cmd.find('\0') != std::string::npos) return 0;
  cmd = zel::fuzz::Replace(cmd, "@", root.string());

  fs::create_directories(root / "own");
  fs::create_directories(root / "rec");
  fs::create_directories(root / "out");
  zel::fuzz::WriteBytes(root / "rec" / "REC.WAV", SmallWav());
  zel::fuzz::WriteBytes(root / "rec" / "REC.MP3", "older mp3");
  zel::fuzz::WriteBytes(root / "out" / "OLD.WMA", "older wma");
  const std::string own = (root / "own").string();
  // Relative folders on the command line are taken from sondrix's own folder.
  Check(::chdir(own.c_str()) == 0, "cannot enter the scratch folder");

  // Only command lines whose files all lie in the scratch folder are run.
  const zel::postproc::JobPaths paths = zel::postproc::ReadJob(cmd, own);
  for (const std::string* p : {&paths.wavePath, &paths.tempPath, &paths.mp3Path, &paths.wmaPath})
    if (!Inside(root, *p)) return 0;

  const auto before = zel::fuzz::Snapshot(root);
  FakeTools tools(mode, root);
  QuietView view;
  std::ostringstream log;
  zel::postproc::SondrixJob job(cmd, own, tools, view, log);
  bool ended = false;
  for (int tick = 0; tick < 8 && !ended; ++tick) ended = !job.Tick();
  Check(ended, "the job did not end");
  const auto after = zel::fuzz::Snapshot(root);

  if (mode != Tools::Work) {
    Check(after == before, "a refused or failed job changed a file");
    return 0;
  }
  const std::string wave = Relative(root, job.paths().wavePath);
  const bool mp3 = paths.form.find("MP3") != std::string::npos;
  const std::string output = Relative(root, mp3 ? job.paths().mp3Path : job.paths().wmaPath);
  for (const auto& [name, content] : before) {
    if (name == wave || name == output) continue;
    auto it = after.find(name);
    Check(it != after.end() && it->second == content, "a file the job does not own changed");
  }
  for (const auto& [name, content] : after)
    Check(before.count(name) || name == wave || name == output, "a file was left behind");
  if (before.count(wave) && !after.count(wave))
    Check(after.count(output) && output != wave, "the recording went without its output");
  return 0;
}
