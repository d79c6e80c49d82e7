#include "postproc/sondrix_job.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/loudness_target.h"
#include "postproc/command_line.h"
#include "postproc/wav_check.h"
#include "recording/short_name.h"

namespace zel::postproc {
namespace fs = std::filesystem;

namespace {

bool IsOneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

bool IsMp3Form(const std::string& f) { return IsOneOf(f, {"MP3a", "MP3b", "WAVE+MP3a", "WAVE+MP3b"}); }
bool IsWma8Form(const std::string& f) { return IsOneOf(f, {"WMAa", "WMAb", "WAVE+WMAa", "WAVE+WMAb"}); }
bool IsWma9Form(const std::string& f) {
  return IsOneOf(f, {"WMA9a", "WMA9b", "WAVE+WMA9a", "WAVE+WMA9b"});
}

// waveconv's status when the reader of its stream stopped before the end.
constexpr int kStreamBroken = 4;

std::string Describe(const ToolState& s) {
  if (s.crashed) return "was killed";
  return "exited with status " + std::to_string(s.exitCode);
}

// Size of a regular file, or -1 when it is missing or cannot be looked at.
long long FileSize(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// zel's loudness file is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxLoudnessFileBytes = 64 * 1024;

bool ReadSmallFile(const std::string& path, std::string* bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes->assign(std::istreambuf_iterator<char>(f), {});
  return !f.bad() && bytes->size() <= kMaxLoudnessFileBytes;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

}  // namespace

JobPaths ReadJob(const std::string& commandLine, const std::string& ownFolder) {
  auto v = ParseCommandLine(commandLine);
  JobPaths j;
  j.fs44 = v["fs44"];
  j.emph = v["emph"];
  j.gain = v["gain"];
  j.wave = v["wave"];
  j.path = v["path"];
  j.comp = v["comp"];
  j.form = v["form"];
  j.opti = v["opti"];
  const std::string waveFolder = GetShortName(j.path, ownFolder);
  const std::string compFolder = GetShortName(j.comp, ownFolder);
  j.wavePath = waveFolder + j.wave;
  j.tempPath = waveFolder + "$" + j.wave;
  // The base drops the last four characters (".WAV"); a shorter name has no base.
  const std::string base = j.wave.size() >= 4 ? j.wave.substr(0, j.wave.size() - 4) : std::string();
  j.mp3Path = compFolder + base + ".MP3";
  j.wmaPath = compFolder + base + ".WMA";
  j.loudnessPath = waveFolder + base + ".loudness.txt";
  j.loudnessOutPath = compFolder + base + ".loudness.txt";
  return j;
}

std::string LoudnessArgument(const std::string& gain) {
  if (gain.size() < 3 || gain.size() > 4 || gain[0] != 'R' || gain[1] != '-') return {};
  int v = 0;
  for (size_t i = 2; i < gain.size(); ++i) {
    if (gain[i] < '0' || gain[i] > '9') return {};
    v = v * 10 + (gain[i] - '0');
  }
  if (-v < kLoudnessTargetMin || -v > kLoudnessTargetMax || gain[2] == '0') return {};
  return "r" + gain.substr(1);
}

bool NeedsConversion(const JobPaths& j) {
  const std::string fs44 = j.fs44.empty() ? "9" : j.fs44;
  const std::string emph = j.emph.empty() ? "0" : j.emph;
  return emph != "0" || j.gain == "1" || !LoudnessArgument(j.gain).empty() || fs44 != "9";
}

std::vector<std::string> ConvertArguments(const JobPaths& j) {
  std::vector<std::string> args;
  if (!NeedsConversion(j)) return args;
  if (!j.fs44.empty() && j.fs44 != "9") {
    args.push_back("s44");
    args.push_back("p" + j.fs44);
  }
  if (!j.emph.empty() && j.emph != "0") args.push_back("d");
  if (j.gain == "1") args.push_back("a");
  if (const std::string r = LoudnessArgument(j.gain); !r.empty()) args.push_back(r);
  return args;
}

SondrixJob::SondrixJob(std::string commandLine, std::string ownFolder, ToolRunner& tools,
                       JobView& view, std::ostream& log)
    : commandLine_(std::move(commandLine)), ownFolder_(std::move(ownFolder)), tools_(tools),
      view_(view), log_(log) {}

bool SondrixJob::Tick() {
  switch (step_) {
    case 0: return Step0();
    case 1: return Step1();
    case 2: return Step2();
    case 3: return Step3();
  }
  return false;
}

bool SondrixJob::Step0() {
  job_ = ReadJob(commandLine_, ownFolder_);
  std::error_code ec;
  fs::current_path(ownFolder_, ec);
  if (!NeedsConversion(job_)) {
    step_ = 2;
    return true;
  }
  std::vector<std::string> args = {job_.wavePath, job_.tempPath};
  for (const std::string& a : ConvertArguments(job_)) args.push_back(a);
  // A leftover from an earlier run must never pass for fresh output.
  RemoveQuietly(job_.tempPath);
  if (StartStreaming(ConvertArguments(job_))) return true;
  view_.ShowStatus("Ｆｓ変換／ディエンファシス／ノーマライズ処理中", ShowCommand("waveconv", args));
  if (!tools_.Start("waveconv", args)) {
    view_.Warn("Ｆｓ変換／ディエンファシス／ノーマライズで異常発生",
               "「waveconv.exe」を利用できる状態ではありません。");
    exitCode_ = 1;
    return false;
  }
  toolRunning_ = true;
  toolName_ = "waveconv";
  step_ = 1;
  return true;
}

bool SondrixJob::StartStreaming(const std::vector<std::string>& convertArgs) {
  auto [encoder, encoderArgs] = PipeEncoder("-");
  if (encoder.empty()) return false;
  // The forms that keep the wave get the file and the stream; the others only the stream.
  std::vector<std::string> args = {job_.wavePath, KeepsWave() ? job_.tempPath : "-"};
  args.insert(args.end(), convertArgs.begin(), convertArgs.end());
  if (KeepsWave()) args.push_back("t");
  RemoveQuietly(TempOutputPath());
  if (!tools_.StartPipe("waveconv", args, encoder, encoderArgs)) return false;
  encoderName_ = encoder;
  encoderCommand_ = ShowCommand(encoder, encoderArgs);
  view_.ShowStatus("Ｆｓ変換／ディエンファシス／ノーマライズ処理中",
                   ShowCommand("waveconv", args) + " | " + encoderCommand_);
  toolRunning_ = piped_ = true;
  toolName_ = "waveconv";
  step_ = 1;
  return true;
}

bool SondrixJob::StreamStep() {
  ToolState c = tools_.Poll();
  if (c.running) return true;
  const bool broken = !c.crashed && c.exitCode == kStreamBroken;
  std::string why;
  const bool converted = !c.crashed && (c.exitCode == 0 || broken) &&
                         (!KeepsWave() || IsUsableWav(job_.tempPath, &why));
  if (!converted && !broken) {
    // The encoder read a cut stream: what it makes of it goes, and it runs on the recording
    // as it is, as when the conversion ran alone.
    tools_.Stop();
    RemoveQuietly(TempOutputPath());
    RemoveQuietly(job_.tempPath);
    if (why.empty())
      log_ << "sondrix: waveconv " << Describe(c) << "; " << job_.wavePath << " is kept as recorded\n";
    else
      log_ << "sondrix: the output of waveconv (" << job_.tempPath << ") is not usable: " << why << "; "
           << job_.wavePath << " is kept as recorded\n";
    exitCode_ = 1;
    piped_ = false;
    toolRunning_ = false;
    step_ = 2;
    return true;
  }
  if (KeepsWave()) {
    if (!converted) {
      log_ << "sondrix: the output of waveconv (" << job_.tempPath << ") is not usable: " << why << "; "
           << job_.wavePath << " is kept as recorded\n";
      exitCode_ = 1;
    } else if (FileResult r = PublishFile(job_.tempPath, job_.wavePath); !r) {
      log_ << "sondrix: cannot put the converted file in place: " << r.Text() << "; " << job_.wavePath
           << " is kept as recorded\n";
      exitCode_ = 1;
    }
    RemoveQuietly(job_.tempPath);
  }
  toolName_ = encoderName_;
  if (broken) streamCut_ = true;
  view_.ShowStatus(EncoderStatus(), encoderCommand_);
  step_ = 3;
  return Step3();  // the encoder may be done already
}

bool SondrixJob::Step1() {
  if (piped_) return StreamStep();
  ToolState s = tools_.Poll();
  if (s.running) return true;
  toolRunning_ = false;
  std::string why;
  if (s.crashed || s.exitCode != 0) {
    log_ << "sondrix: waveconv " << Describe(s) << "; " << job_.wavePath << " is kept as recorded\n";
    exitCode_ = 1;
  } else if (!IsUsableWav(job_.tempPath, &why)) {
    log_ << "sondrix: the output of waveconv (" << job_.tempPath << ") is not usable: " << why
         << "; " << job_.wavePath << " is kept as recorded\n";
    exitCode_ = 1;
  } else {
    // One rename: at every moment either the recording or its converted form is in place.
    if (FileResult r = PublishFile(job_.tempPath, job_.wavePath); !r) {
      log_ << "sondrix: cannot put the converted file in place: " << r.Text() << "; "
           << job_.wavePath << " is kept as recorded\n";
      exitCode_ = 1;
    }
  }
  RemoveQuietly(job_.tempPath);
  step_ = 2;
  return true;
}

bool SondrixJob::Step2() {
  const std::string& form = job_.form;
  if (form == "WAVE") return false;
  if (!IsMp3Form(form) && !IsWma8Form(form) && !IsWma9Form(form)) {
    view_.Plain(form + " は未定義のファイル形式");
    exitCode_ = 1;
    return false;
  }
  if (!StartEncoder()) {
    if (IsMp3Form(form))
      view_.Warn("ＭＰ３化でエラー", "「ＭＰ３エンコーダ」を利用できる状態ではありません。");
    else if (IsWma8Form(form))
      view_.Warn("ＷＭＡ化でエラー", "「ＷＭＡ８エンコーダー」を利用できる状態ではありません。");
    else
      view_.Warn("ＷＭＡ化でエラー", "「WMAエンコーダー」(9以上)を利用できる状態ではありません。");
    exitCode_ = 1;
    return false;
  }
  toolRunning_ = true;
  step_ = 3;
  return true;
}

bool SondrixJob::StartEncoder() {
  const std::string& form = job_.form;
  auto attempt = [&](const std::string& program, const std::vector<std::string>& args) {
    if (!tools_.Start(program, args)) return false;
    toolName_ = program;
    view_.ShowStatus(EncoderStatus(), ShowCommand(program, args));
    return true;
  };
  // The encoder writes beside its target under a name of its own; only a finished file takes
  // the target's place, so an earlier file of the same name never goes for a failed run.
  const std::string temp = TempOutputPath();
  RemoveQuietly(temp);
  if (IsMp3Form(form)) {
    view_.ShowStatus("ＭＰ３に変換中", "");
    auto withPaths = [&](std::vector<std::string> a) {
      a.push_back(job_.wavePath);
      a.push_back(temp);
      return a;
    };
    const auto args = withPaths(SplitWords(job_.opti));
    // lame's progress lines would fill zel's standard error (and the session journal).
    std::vector<std::string> lame = SplitWords(ReplaceAll(job_.opti, "-nopsy", "-f"));
    lame.insert(lame.begin(), "--quiet");
    return attempt("gogo", args) || attempt("gogodll", args) || attempt("lame", withPaths(lame));
  }
  view_.ShowStatus(EncoderStatus(), "");
  return attempt(IsWma8Form(form) ? "wm8eutil" : "wmcmd", WmaArguments(job_.wavePath, temp));
}

std::vector<std::string> SondrixJob::WmaArguments(const std::string& input, const std::string& output) const {
  std::vector<std::string> args = {"-input", input, "-output", output};
  const std::vector<std::string> opts = SplitWords(job_.opti);
  // Without options wm8eutil's default setting applies.
  if (IsWma8Form(job_.form) && !opts.empty()) args.push_back("-a_setting");
  args.insert(args.end(), opts.begin(), opts.end());
  return args;
}

std::pair<std::string, std::vector<std::string>> SondrixJob::PipeEncoder(const std::string& input) const {
  const std::string temp = TempOutputPath();
  if (IsMp3Form(job_.form)) {
    // gogo and gogodll come first and read files only: with either present, no pipe.
    if (tools_.Exists("gogo") || tools_.Exists("gogodll") || !tools_.Exists("lame")) return {};
    std::vector<std::string> args = SplitWords(ReplaceAll(job_.opti, "-nopsy", "-f"));
    args.push_back(input);
    args.push_back(temp);
    return {"lame", args};
  }
  if (IsWma8Form(job_.form)) return {"wm8eutil", WmaArguments(input, temp)};
  if (IsWma9Form(job_.form)) return {"wmcmd", WmaArguments(input, temp)};
  return {};
}

std::string SondrixJob::EncoderStatus() const {
  return IsMp3Form(job_.form) ? "ＭＰ３に変換中" : IsWma8Form(job_.form) ? "ＷＭＡ８に変換中" : "WMAに変換中";
}

bool SondrixJob::Step3() {
  ToolState s = piped_ ? tools_.PollConsumer() : tools_.Poll();
  if (s.running) return true;
  toolRunning_ = false;
  const std::string out = OutputPath();
  const std::string temp = TempOutputPath();
  bool wrote = !s.crashed && s.exitCode == 0 && FileSize(temp) > 0 && !streamCut_;
  if (!wrote) {
    if (s.crashed || s.exitCode != 0)
      log_ << "sondrix: " << toolName_ << " " << Describe(s);
    else if (streamCut_)
      log_ << "sondrix: " << toolName_ << " stopped reading the converted stream before its end";
    else
      log_ << "sondrix: " << toolName_ << " wrote no " << out;
  } else {
    if (FileResult r = PublishFile(temp, out); !r) {
      wrote = false;
      log_ << "sondrix: cannot put " << out << " in place: " << r.reason;
    }
  }
  // What a failed encoder leaves is no file anyone can use; the wave stays for another try.
  RemoveQuietly(temp);
  if (!wrote) {
    log_ << "; " << job_.wavePath << " is kept\n";
    exitCode_ = 1;
  } else {
    const bool figuresCopied = CopyLoudnessFile();
    if (!KeepsWave() && !SameFile(job_.wavePath, out)) {
      // A recording whose name is that of its output (sondrix run by hand on "talk.MP3") has
      // just been replaced by it: deleting it would delete the output.
      RemoveQuietly(job_.wavePath);
      if (figuresCopied) RemoveQuietly(job_.loudnessPath);
    }
  }
  return false;
}

bool SondrixJob::CopyLoudnessFile() {
  const std::string& from = job_.loudnessPath;
  const std::string& to = job_.loudnessOutPath;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec) || SameFile(from, to)) return false;
  std::string bytes;
  if (!ReadSmallFile(from, &bytes)) {
    log_ << "sondrix: cannot read " << from << " (or it is no loudness file); it stays where it is\n";
    return false;
  }
  if (FileResult r = ReplaceFile(to, bytes); !r) {
    log_ << "sondrix: cannot write " << r.Text() << "; " << from << " stays where it is\n";
    return false;
  }
  return true;
}

void SondrixJob::Abort() {
  if (toolRunning_) {
    tools_.Stop();
    toolRunning_ = false;
    if (step_ == 1) {
      RemoveQuietly(job_.tempPath);
      if (piped_) RemoveQuietly(TempOutputPath());
    } else if (step_ == 3) {
      // What an interrupted encoder wrote is no MP3 or WMA file anyone can use.
      RemoveQuietly(TempOutputPath());
    }
    log_ << "sondrix: stopped while " << toolName_ << " ran; " << job_.wavePath << " is kept\n";
  }
  exitCode_ = 1;
}

bool SondrixJob::KeepsWave() const { return job_.form.rfind("WAVE+", 0) == 0; }

std::string SondrixJob::OutputPath() const { return IsMp3Form(job_.form) ? job_.mp3Path : job_.wmaPath; }

std::string SondrixJob::TempOutputPath() const {
  // "$" before the name, as for the converted wave; the extension stays (ffmpeg picks the
  // container by it).
  const fs::path out(OutputPath());
  return (out.parent_path() / ("$" + out.filename().string())).string();
}

}  // namespace zel::postproc
