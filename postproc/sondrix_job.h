#pragma once
// What sondrix does with one finished recording, one step per tick of its one-second timer:
//   step 0: read the command line, start waveconv when a conversion is asked for;
//   step 1: wait for waveconv, put its output in place of the recording when it is sound;
//   step 2: start the encoder of the output form (or end for "WAVE");
//   step 3: wait for the encoder, delete the wave when the form keeps none.
// A recording is never lost: the converted file replaces it only when waveconv succeeded and
// wrote a usable WAV, and it is deleted only when the encoder succeeded and wrote its file.

#include <iosfwd>
#include <string>
#include <vector>

namespace zel::postproc {

// How a started tool stands.
struct ToolState {
  bool running = false;
  bool crashed = false;  // ended by a signal
  int exitCode = 0;      // when it ended normally
};

// Starting and watching the outside tools (waveconv, the encoders).
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Starts `program` (a bare name, looked up beside sondrix first, then on PATH) with
  // `args`, each one argument. False when it is missing or cannot be started.
  virtual bool Start(const std::string& program, const std::vector<std::string>& args) = 0;
  // The tool last started.
  virtual ToolState Poll() = 0;
  // Stops the tool last started, if it still runs, and waits for it to end.
  virtual void Stop() = 0;
};

// The window and its message boxes.
class JobView {
 public:
  virtual ~JobView() = default;
  virtual void ShowStatus(const std::string& line1, const std::string& line2) = 0;
  // A warning box with OK; returns when it is answered.
  virtual void Warn(const std::string& title, const std::string& text) = 0;
  // A plain box with OK only and no title.
  virtual void Plain(const std::string& text) = 0;
};

// The command-line values and the paths derived from them.
struct JobPaths {
  std::string fs44, emph, gain, wave, path, comp, form, opti;
  std::string wavePath, tempPath, mp3Path, wmaPath;
};

// Reads the values of `commandLine`; folders through GetShortName with `ownFolder` as fallback.
JobPaths ReadJob(const std::string& commandLine, const std::string& ownFolder);

// The arguments of waveconv for these values (after the two paths), or empty when no
// conversion is asked for. An empty fs44, emph or gain (a malformed command line) counts as
// "9", "0" and "0": nothing is done to the recording that was not clearly asked for.
bool NeedsConversion(const JobPaths& j);
std::vector<std::string> ConvertArguments(const JobPaths& j);

class SondrixJob {
 public:
  // `log` receives the reasons why a recording was kept (standard error in the program).
  SondrixJob(std::string commandLine, std::string ownFolder, ToolRunner& tools, JobView& view,
             std::ostream& log);

  // One timer tick; false once the program is to end.
  bool Tick();
  // Stops a running tool and cleans up its partial output; the recording stays whole.
  void Abort();

  int step() const { return step_; }
  // 0 when everything asked for was done; 1 when a tool was missing or failed, the form was
  // unknown, or the job was aborted.
  int exitCode() const { return exitCode_; }
  const JobPaths& paths() const { return job_; }

 private:
  bool Step0();
  bool Step1();
  bool Step2();
  bool Step3();
  bool StartEncoder();
  bool KeepsWave() const;
  std::string OutputPath() const;
  // Where the encoder writes until it has succeeded.
  std::string TempOutputPath() const;

  std::string commandLine_, ownFolder_;
  ToolRunner& tools_;
  JobView& view_;
  std::ostream& log_;
  JobPaths job_;
  int step_ = 0;
  int exitCode_ = 0;
  bool toolRunning_ = false;
  std::string toolName_;
};

}  // namespace zel::postproc
