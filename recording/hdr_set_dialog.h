#pragma once
// HDR_Set ("ＨＤＤレコーダーの設定"): every setting of the PC recorder and the manual recording.

#include <QTimer>
#include <array>
#include <QString>
#include <utility>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/recorder_port.h"
#include "core/schedule.h"
#include "core/ui_port.h"
#include "recording/hdr_set.h"
#include "recording/mount_table.h"
#include "recording/level_meter.h"
#include "recording/level_watch.h"
#include "recording/recorder_settings.h"
#include "ui/save_on_close_dialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeView;

namespace zel {

class LevelMeterWidget;
class LevelWatchPage;

struct HdrSetContext {
  HdrSetContext(RecorderSettings& s, RecState& r, Recorder& rr, Ui& u, std::filesystem::path d)
      : settings(s), rec(r), recorder(rr), ui(u), dir(std::move(d)) {}
  RecorderSettings& settings;
  RecState& rec;
  Recorder& recorder;
  Ui& ui;
  std::filesystem::path dir;  // zel's data folder
  // Refreshes the time stamp and returns it (unset: the clock is not asked, 0).
  std::function<DTNum()> now;
  // A history line (a save that failed without anyone asking for it).
  HistoryNote history;
  int idleMs = kIdleCloseMs;
  // The silence watch's settings (the tab "音量監視" when set) and the live levels of the
  // recording in progress (the meters under the tabs while it runs).
  LevelWatchSettings* levelWatch = nullptr;
  std::function<std::optional<LiveLevels>()> liveLevels;
};

class HdrSetDialog : public SaveOnCloseDialog {
  Q_OBJECT
 public:
  explicit HdrSetDialog(HdrSetContext& ctx, QWidget* parent = nullptr);
  ~HdrSetDialog() override;

  // SaveData: every setting from the controls into memory and its file. `asked`: the user asked
  // for it (戻る); a failure is then shown, else it goes into the history.
  bool SaveData(bool asked);
  // 戻る: saves and closes; a failed save is told and the window stays.
  void Back();
  void StartButton();
  void StopButton();

  QTabWidget* tabs() const { return tabs_; }
  LevelMeterWidget* meter() const { return meter_; }

 protected:
  // Every setting and the manual recording's choices, whichever way the window is left.
  SaveOutcome Save() override;
  void Closing(const SaveOutcome&) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  bool PreviewKey(QKeyEvent& e) override;

 private:
  // Each mounted volume, read when the window opens.
  std::vector<MountedVolume> volumes_;
  std::string lastNoted_;  // the last failed save written to the history
  struct Folder {
    QComboBox* drive = nullptr;
    QTreeView* tree = nullptr;
    QFileSystemModel* model = nullptr;
    QLabel* label = nullptr;
    std::string stored;  // the setting as read; kept while the user picks no other folder
    bool picked = false;
    int driveIndex = -1;
  };
  struct Mp3Form {
    QRadioButton *none = nullptr, *easy = nullptr, *detailed = nullptr;
    QButtonGroup* rates = nullptr;
    QCheckBox* noPsy = nullptr;
    QPlainTextEdit* text = nullptr;
  };
  struct WmaForm {
    QButtonGroup* rates = nullptr;
    QButtonGroup* encoders = nullptr;
    QPlainTextEdit* text = nullptr;
  };

  QWidget* ManualPage();
  QWidget* FolderPage();
  QWidget* Mp3Page();
  QWidget* WmaPage();
  QWidget* WavePage();
  QWidget* FolderChooser(Folder& f, const char* kind);
  QWidget* Mp3FormPage(Mp3Form& f, const char* name);
  QWidget* WmaFormPage(WmaForm& f, const char* name);

  void Open();
  void ShowFolder(Folder& f, const std::string& folder);
  void DriveChanged(Folder& f, int index);
  void ShowMp3(Mp3Form& f, const std::string& opt);
  Mp3Choice Mp3Of(const Mp3Form& f) const;
  WmaChoice WmaOf(const WmaForm& f) const;
  std::string FolderOf(const Folder& f) const;
  ManualChoice ManualOf() const;
  void ShowRecordingState();
  // ManuRec.DAT and the normalisation file of ours beside it: the first failure.
  FileResult SaveManualFiles();
  // SaveData without telling: the first file not written, and why.
  FileResult SaveFiles();
  // A history line of a failed save, once for the same failure.
  void NoteOnce(const std::string& note);
  bool InText(QObject* obj) const;

  HdrSetContext& ctx_;
  QTabWidget* tabs_ = nullptr;
  std::vector<QTabWidget*> inner_;
  QListWidget* formats_ = nullptr;
  QListWidget* forms_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QButtonGroup* conversion_ = nullptr;
  QCheckBox* emph_ = nullptr;
  QCheckBox* gain_ = nullptr;
  QComboBox* gainMethod_ = nullptr;  // peak or loudness (EBU R128)
  QSpinBox* loudnessTarget_ = nullptr;
  std::array<Folder, 3> folders_;
  std::array<Mp3Form, 2> mp3_;
  std::array<WmaForm, 2> wma_;
  QButtonGroup* recType_ = nullptr;
  QLineEdit* buffer_ = nullptr;
  QCheckBox* recShow_ = nullptr;
  QButtonGroup* order_ = nullptr;
  QButtonGroup* year_ = nullptr;
  QButtonGroup* time_ = nullptr;
  QTimer watch_;
  LevelWatchPage* levelPage_ = nullptr;
  LevelMeterWidget* meter_ = nullptr;
  QTimer meterTimer_;
  void ShowMeter();
  bool busy_ = false;    // a start or stop is under way
  bool opening_ = true;  // no saves while the controls are filled
};

// Opens the window modally and returns when it has closed.
void RunHdrSet(HdrSetContext& ctx, QWidget* parent = nullptr);

}  // namespace zel
