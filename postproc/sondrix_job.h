#pragma once
// What sondrix does with one finished recording, one step per tick of its one-second timer:
//   step 0: read the command line, start waveconv when a conversion is asked for;
//   step 1: wait for waveconv, put its output in place of the recording when it is sound;
//   step 2: start the encoder of the output form (or end for "WAVE");
//   step 3: wait for the encoder, delete the wave when the form keeps none.
// When a conversion and an encoder are both asked for and the encoder reads a pipe (lame,
// wm8eutil, wmcmd), step 0 starts both at once: waveconv streams the WAV into the encoder
// (and into the file for the forms that keep it), step 1 waits for both, and a failed
// conversion falls back to encoding the recording as it is, as without the pipe.
// A recording is never lost: the converted file replaces it only when waveconv succeeded and
// wrote a usable WAV, and it is deleted only when the encoder succeeded and wrote its file.
// zel's loudness figures beside the recording ("<base>.loudness.txt") go with what is kept: a
// copy beside an MP3 or WMA file that was written, the original only with the wave.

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
  // Starts `producer` with its standard output piped into the standard input of `consumer`.
  // False, with nothing left running, when either cannot be started.
  virtual bool StartPipe(const std::string& producer, const std::vector<std::string>& producerArgs,
                         const std::string& consumer, const std::vector<std::string>& consumerArgs) = 0;
  // Whether `program` would be found.
  virtual bool Exists(const std::string& program) = 0;
  // The tool last started (of a pipe: the producer).
  virtual ToolState Poll() = 0;
  // The consumer of the pipe last started.
  virtual ToolState PollConsumer() = 0;
  // Stops the tools last started, if they still run, and waits for them to end.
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
  // zel's loudness figures of the recording, and where they go beside the MP3 or WMA file.
  std::string loudnessPath, loudnessOutPath;
};

// The gain value of loudness normalisation, beside "1" (peak): "R" and the target in LUFS, a
// whole number from -40 to -5 ("R-16"). waveconv's argument for it ("r-16"), or empty when
// `gain` is no such value.
std::string LoudnessArgument(const std::string& gain);

// Reads the values of `commandLine`; folders through GetShortName with `ownFolder` as fallback.
JobPaths ReadJob(const std::string& commandLine, const std::string& ownFolder);

// The arguments of waveconv for these values (after the two paths), or empty when no
// conversion is asked for. An empty fs44, emph or gain (a malformed command line) counts as
// "9", "0" and "0", and so does a gain that is neither "1" nor a loudness value: nothing is done
// to the recording that was not clearly asked for.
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
  // Whether a tool runs (the next tick has something to wait for).
  bool waiting() const { return toolRunning_; }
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
  bool StartStreaming(const std::vector<std::string>& convertArgs);
  bool StreamStep();
  std::vector<std::string> WmaArguments(const std::string& input, const std::string& output) const;
  // The encoder that reads a pipe for this form, with its arguments; empty when none does.
  std::pair<std::string, std::vector<std::string>> PipeEncoder(const std::string& input) const;
  std::string EncoderStatus() const;
  // Copies the loudness figures beside the output just written; true when that copy is a file
  // of its own (the original may then go with the wave).
  bool CopyLoudnessFile();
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
  bool piped_ = false;          // the encoder reads the converter's pipe
  bool streamCut_ = false;      // the encoder stopped reading before the stream's end
  std::string toolName_;
  std::string encoderName_, encoderCommand_;
};

}  // namespace zel::postproc
