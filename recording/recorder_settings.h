#pragma once
// The recorder's settings and the small files they live in (read at start-up).

#include <filesystem>
#include <string>

#include "core/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

struct RecorderSettings {
  // Folders; an empty value read from the file becomes the data folder.
  std::string WavFolder, Mp3Folder, WmaFolder;
  // File-name rules: "Clock" / "Comment_Clock" / "Clock_Comment"; "0" / "2" / "4"; "hhmm" / "hhmmss".
  std::string NameOrder = "Clock_Comment", NameYear = "4", NameTime = "hhmmss";
  std::string Mp3OptA, Mp3OptB;
  std::string WmaOptA = "128_44_2", WmaOptB = "128_44_2";
  int WmaEncA = 0, WmaEncB = 0;  // 0 WMA Ver8, 1 Ver9 simple, 2 Ver9 detailed
  int BufferMs = 1000;
  int RecShow = 0;
  int RecType = 0;  // 0 multimedia recorder with a temp file, 1 external recorder
};

void LoadFilePath(const fs::path& dir, RecorderSettings& s);
FileResult SaveFilePath(const fs::path& dir, const RecorderSettings& s);
void LoadWaveName(const fs::path& dir, RecorderSettings& s);
FileResult SaveWaveName(const fs::path& dir, const RecorderSettings& s);
void LoadMp3Opt(const fs::path& dir, RecorderSettings& s);
FileResult SaveMp3Opt(const fs::path& dir, const RecorderSettings& s);
void LoadWma8Opt(const fs::path& dir, RecorderSettings& s);
FileResult SaveWma8Opt(const fs::path& dir, const RecorderSettings& s);
void LoadWmaEnc(const fs::path& dir, RecorderSettings& s);
FileResult SaveWmaEnc(const fs::path& dir, const RecorderSettings& s);
void LoadBuffer(const fs::path& dir, RecorderSettings& s);
FileResult SaveBuffer(const fs::path& dir, const RecorderSettings& s);
// Recorder.DAT: RecType in effect for this run (the settings window writes the file only).
void LoadRecorder(const fs::path& dir, RecorderSettings& s);
FileResult SaveRecorder(const fs::path& dir, int recType);
void LoadRecShow(const fs::path& dir, RecorderSettings& s);
FileResult SaveRecShow(const fs::path& dir, const RecorderSettings& s);

// Every file above, in start-up order.
void LoadRecorderSettings(const fs::path& dir, RecorderSettings& s);

}  // namespace zel
