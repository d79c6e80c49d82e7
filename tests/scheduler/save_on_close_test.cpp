// Every dialog that saves when it is left, by each way out (戻る, its idle close, the program's
// close) with a save that works and one that fails: exactly one save, and a failure told in a
// box when the user asked for it, noted in the history when the program made it on its own.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <QPushButton>
#include <QTest>
#include <memory>

#include "device/dial_name_dialog.h"
#include "device/macro_edit_dialog.h"
#include "editing/copy_edit_dialog.h"
#include "editing/fixed_phrases_dialog.h"
#include "editing/operations.h"
#include "recording/hdr_set_dialog.h"
#include "settings/fry_over_dialog.h"
#include "settings/group_dialog.h"
#include "settings/sysname_dialog.h"
#include "support/fakes.h"
#include "support/file_watch.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::Later;

enum class Kind { DialName, MacroEdit, CopyEdit, FixedPhrases, HdrSet, Sysname, Groups, FryOver };
enum class Way { Back, Idle, Exit };

// One dialog over a data folder that can be written, or not (it does not exist).
struct World {
  explicit World(bool writable) : dir(writable ? tmp.path() : tmp.path() / "missing") {
    sched.Resize(2, 3);
    SizeMacroTable(macros, 2);
  }

  std::unique_ptr<SaveOnCloseDialog> Open(Kind kind) {
    const HistoryNote note = [this](const std::string& n) { notes.push_back(n); };
    switch (kind) {
      case Kind::DialName: {
        dial = std::make_unique<DialNameContext>(names, ui, dir);
        dial->autoSaveFailed = note;
        auto d = std::make_unique<DialNameDialog>(*dial);
        back = [p = d.get()] { p->End(); };
        file = "SigName.DAT";
        return d;
      }
      case Kind::MacroEdit: {
        macro = std::make_unique<MacroEditContext>(sched, macros, names, ui, dir);
        macro->autoSaveFailed = note;
        auto d = std::make_unique<MacroEditDialog>(*macro);
        back = [p = d.get()] { p->End(); };
        file = MacroFileName(0, kMacroStart);
        return d;
      }
      case Kind::CopyEdit: {
        edit = std::make_unique<EditContext>(EditContext{sched, now, ui, dir, saver, {}, {}, note});
        auto d = std::make_unique<CopyEditDialog>(*edit, 1, nullptr);
        // キャンセル: asked for, and the dialog closes whatever the save did.
        back = [p = d.get()] { p->findChild<QPushButton*>("CoCancel")->click(); };
        file = std::string(kCopyEditFile);
        return d;
      }
      case Kind::FixedPhrases: {
        auto d = std::make_unique<FixedShapeDialog>(fixed, dir, ui, note);
        back = [p = d.get()] { p->findChild<QPushButton*>("Command_End")->click(); };
        file = "Fixed.DAT";
        return d;
      }
      case Kind::HdrSet: {
        hdr = std::make_unique<HdrSetContext>(recSettings, rec, recorder, ui, dir);
        hdr->history = note;
        auto d = std::make_unique<HdrSetDialog>(*hdr);
        back = [p = d.get()] { p->Back(); };
        file = "FilePath.DAT";
        return d;
      }
      case Kind::Sysname:
      case Kind::Groups:
      case Kind::FryOver: {
        settings =
            std::make_unique<SettingsContext>(sched, macros, fixed, ui, dir, saver, portNo, remote);
        settings->history = note;
        std::unique_ptr<SavingDialog> d;
        if (kind == Kind::Sysname) {
          d = std::make_unique<SysnameDialog>(*settings);
          file = "SYSNAME.DAT";
        } else if (kind == Kind::Groups) {
          d = std::make_unique<GroupDialog>(*settings);
          file = "Groups.DAT";
        } else {
          d = std::make_unique<FryOverDialog>(*settings);
          file = "Frying.DAT";
        }
        back = [p = d.get()] { p->End(); };
        return d;
      }
    }
    return nullptr;
  }

  test::TempDir tmp;
  fs::path dir;
  PgmSaver saver;
  Schedule sched;
  MacroTable macros;
  DeviceNames names;
  Fixed fixed;
  RecorderSettings recSettings;
  RecState rec;
  NoRecorder recorder;
  test::FakeClock clock;
  NowReader now{clock};
  test::FakeUi ui;
  int portNo = -1;
  bool remote = false;
  std::unique_ptr<DialNameContext> dial;
  std::unique_ptr<MacroEditContext> macro;
  std::unique_ptr<EditContext> edit;
  std::unique_ptr<HdrSetContext> hdr;
  std::unique_ptr<SettingsContext> settings;
  std::vector<std::string> notes;
  std::function<void()> back;
  std::string file;  // a file every save of the dialog writes
};

using Row = std::tuple<Kind, Way, bool>;

class SaveOnClose : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { test::QtApp(); }
};

TEST_P(SaveOnClose, SavesOnceAndTellsOrNotesAFailure) {
  const auto [kind, way, saves] = GetParam();
  World w(saves);
  test::FileWatch watch(w.tmp.path(), IN_MOVED_TO);
  std::unique_ptr<SaveOnCloseDialog> d = w.Open(kind);
  d->SetIdleCloseMs(way == Way::Idle ? 100 : 60000);
  bool openAfterBack = false;
  Later([&] {
    if (way == Way::Back) {
      w.back();
      openAfterBack = d->isVisible();
      // What stays open after a failed 戻る is closed from outside: the program's own save.
      if (openAfterBack) d->close();
    } else if (way == Way::Exit) {
      // As the main window closes at SIGTERM: boxes close at once, the dialog is closed.
      ScreenHold::SetClosing(true);
      d->close();
    }
  });
  d->exec();
  ScreenHold::SetClosing(false);

  EXPECT_TRUE(d->saved());
  if (saves) {
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_TRUE(w.notes.empty());
    EXPECT_FALSE(openAfterBack);
    EXPECT_EQ(watch.Take()[w.file], 1) << w.file << " written once";
    return;
  }
  const bool asked = way == Way::Back;
  // 戻る stays open for another try, except where the button leaves whatever the save did.
  EXPECT_EQ(openAfterBack, asked && kind != Kind::CopyEdit);
  ASSERT_EQ(w.ui.boxes.size(), asked ? 1u : 0u);
  ASSERT_EQ(w.notes.size(), openAfterBack || !asked ? 1u : 0u);
  if (asked) {
    EXPECT_EQ(w.ui.boxes[0].title, "エラー発生");
    EXPECT_NE(w.ui.boxes[0].text.find("保存できませんでした"), std::string::npos) << w.ui.boxes[0].text;
  }
  if (!w.notes.empty()) EXPECT_NE(w.notes[0].find("フォルダがありません"), std::string::npos) << w.notes[0];
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  static const char* kinds[] = {"DialName", "MacroEdit", "CopyEdit", "FixedPhrases",
                                "HdrSet",   "Sysname",   "Groups",   "FryOver"};
  static const char* ways[] = {"Back", "Idle", "Exit"};
  return std::string(kinds[static_cast<int>(std::get<0>(info.param))]) + "_" +
         ways[static_cast<int>(std::get<1>(info.param))] + (std::get<2>(info.param) ? "_Saved" : "_Failed");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, SaveOnClose,
    ::testing::Combine(::testing::Values(Kind::DialName, Kind::MacroEdit, Kind::CopyEdit,
                                         Kind::FixedPhrases, Kind::HdrSet, Kind::Sysname,
                                         Kind::Groups, Kind::FryOver),
                       ::testing::Values(Way::Back, Way::Idle, Way::Exit), ::testing::Bool()),
    RowName);

}  // namespace
}  // namespace zel
