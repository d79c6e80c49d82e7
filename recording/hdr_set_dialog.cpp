/*
 * Builds and runs the modal window for the recorder's settings: manual recording, target folders,
 * MP3 and WMA options, the WAVE method and the file name rules, with a level watch page when the
 * context supplies its settings. The constructor makes the pages, fills them through Open and only
 * then connects the tab signals; opening_ keeps handlers from taking this filling for user input.
 * After that a tab change collects the widgets into ctx_.settings and writes the settings files,
 * while Save also writes the manual tab's files. The start and stop buttons act on the shared
 * RecState, which two timers poll to keep the buttons and the level meter current.
 */
#include "recording/hdr_set_dialog.h"

#include "recording/level_meter_widget.h"
#include "recording/level_watch_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/data_files.h"
#include "ui/list_font.h"

namespace zel {

namespace {

// Both overloads read UTF-8, which is also what toStdString gives back, so Japanese texts survive
// the way from the settings to the widgets and back.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const char* s) { return QString::fromUtf8(s); }

// The order is that of folders_: Open puts WavFolder, Mp3Folder and WmaFolder into entries 0, 1
// and 2, and SaveFiles reads them back the same way. The words also end the object names of the
// folder controls.
constexpr const char* kFolderKinds[] = {"WAVE", "MP3", "WMA"};
constexpr const char* kDriveNotReady =
    "ドライブが準備されていません。\rリムーバブルドライブの場合はメディアを入れて下さい。";

// The caption is what the user sees; the tag is what goes into the settings, so a caption can be
// reworded without touching stored values.
struct Tagged {
  const char* caption;
  const char* tag;
};
// A line's position becomes its button id, and Open passes such ids to CheckTag as fallbacks: 2
// here means "Clock_Comment". Reordering the lines changes those defaults.
constexpr Tagged kOrders[] = {{"時計のみ", "Clock"},
                              {"コメント＋時計", "Comment_Clock"},
                              {"時計＋コメント", "Clock_Comment"}};
constexpr Tagged kYears[] = {{"無し", "0"}, {"２桁", "2"}, {"４桁", "4"}};
constexpr Tagged kTimes[] = {{"時＋分", "hhmm"}, {"時＋分＋秒", "hhmmss"}};

// The id given here is what checkedId later returns, so callers pass the list index or setting
// value they want to read back.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const QString& text,
                    const QString& name) {
  auto* b = new QRadioButton(text, parent);
  b->setObjectName(name);
  group->addButton(b, id);
  return b;
}

// A frame of option buttons, one per tag; the tag rides on the button.
template <size_t N>
QGroupBox* TagFrame(QWidget* parent, const char* title, QButtonGroup*& group,
                    const Tagged (&tags)[N], const char* name) {
  auto* box = new QGroupBox(Q(title), parent);
  auto* l = new QHBoxLayout(box);
  // The group is handed back through the reference, which sets the dialog's member (order_, year_
  // or time_). The box owns it, so it goes away with the page.
  group = new QButtonGroup(box);
  for (size_t i = 0; i < N; ++i) {
    auto* b = Radio(box, group, static_cast<int>(i), Q(tags[i].caption),
                    QString("%1%2").arg(name).arg(i));
    b->setProperty("tag", Q(tags[i].tag));
    l->addWidget(b);
  }
  return box;
}

// Selects the button whose tag equals the stored text. An unknown or empty stored text selects the
// fallback id, so the group has a choice afterwards and TagOf has a tag to return.
void CheckTag(QButtonGroup* g, const std::string& tag, int fallback) {
  for (QAbstractButton* b : g->buttons())
    if (b->property("tag").toString() == Q(tag)) {
      b->setChecked(true);
      return;
    }
  g->button(fallback)->setChecked(true);
}

std::string TagOf(QButtonGroup* g) {
  QAbstractButton* b = g->checkedButton();
  return b ? b->property("tag").toString().toStdString() : std::string();
}

QPlainTextEdit* OptionText(QWidget* parent, const QString& name) {
  auto* t = new QPlainTextEdit(parent);
  t->setObjectName(name);
  // Without this, Tab would be typed into the option text and a keyboard user could not leave the
  // field with it.
  t->setTabChangesFocus(true);
  t->setMaximumHeight(60);
  return t;
}

}  // namespace

HdrSetDialog::HdrSetDialog(HdrSetContext& ctx, QWidget* parent)
    : SaveOnCloseDialog(ctx.ui,
                        ctx.history ? HistoryNote([this](const std::string& n) { NoteOnce(n); })
                                    : HistoryNote(),
                        parent),
      ctx_(ctx) {
  // The base constructor above has only stored the lambda holding `this`. NoteOnce uses ctx_ and
  // lastNoted_, so it must not be called before those members exist. A context without a history
  // gets an empty HistoryNote, which keeps that path from calling an empty ctx_.history.
  setObjectName("HDR_Set");
  setWindowTitle(QStringLiteral("ＨＤＤレコーダーの設定"));
  SetIdleCloseMs(ctx.idleMs);
  // Must come before FolderPage, which fills the drive lists from volumes_; ShowFolder also looks
  // up the volume of a path in it.
  volumes_ = MountedVolumes();

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("TabMain");
  tabs_->addTab(ManualPage(), QStringLiteral("手動録音"));
  tabs_->addTab(FolderPage(), QStringLiteral("保存フォルダ"));
  tabs_->addTab(Mp3Page(), QStringLiteral("MP3"));
  tabs_->addTab(WmaPage(), QStringLiteral("WMA"));
  tabs_->addTab(WavePage(), QStringLiteral("WAVE"));
  if (ctx.levelWatch) {
    levelPage_ = new LevelWatchPage(this);
    levelPage_->Show(*ctx.levelWatch);
    tabs_->addTab(levelPage_, QStringLiteral("音量監視"));
  }
  // Shown only while a recording runs: otherwise the window is as it always was.
  meter_ = new LevelMeterWidget(false, this);
  meter_->hide();

  auto* back = new QPushButton(QStringLiteral("戻る"), this);
  back->setObjectName("CoBack");
  back->setAutoDefault(false);
  back->setToolTip(QStringLiteral("Q"));
  connect(back, &QPushButton::clicked, this, &HdrSetDialog::Back);
  BindKey('Q', [this] { Back(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(meter_);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(back);
  layout->addLayout(bottom);

  // Runs before the tab signals are connected and while opening_ is still set. Open moves the tabs
  // to their first page and sets most controls, which would otherwise count as tab changes and
  // edits and save half-filled pages.
  Open();

  // A tab change saves (the inner tabs too).
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { SaveData(false); });
  // inner_ was filled by FolderPage, Mp3Page and WmaPage, so those pages have to be built before
  // this loop.
  for (QTabWidget* t : inner_)
    connect(t, &QTabWidget::currentChanged, this, [this] { SaveData(false); });
  // The recording may end while the window is open (the free-space watch).
  connect(&watch_, &QTimer::timeout, this, [this] {
    // While a start or stop is under way the handlers set the buttons themselves. A tick in
    // between would read the not yet changed recording state and undo that.
    if (!busy_) ShowRecordingState();
  });
  watch_.start(500);
  connect(&meterTimer_, &QTimer::timeout, this, &HdrSetDialog::ShowMeter);
  meterTimer_.start(100);
  ShowMeter();
  // From here on SaveFiles writes, a folder selection counts as picked and a change in an MP3 text
  // chooses the detailed setting.
  opening_ = false;
}

// Levels exist only while a recording runs and the context has a source for them. In the other
// cases nullopt goes to the meter, which also hides it, so no old reading stays on screen.
void HdrSetDialog::ShowMeter() {
  const std::optional<LiveLevels> l =
      ctx_.rec.Recording() && ctx_.liveLevels ? ctx_.liveLevels() : std::nullopt;
  meter_->SetLevels(l);
  meter_->setVisible(l.has_value());
}

HdrSetDialog::~HdrSetDialog() = default;

QWidget* HdrSetDialog::ManualPage() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  formats_ = new QListWidget(page);
  formats_->setObjectName("ListFormat");
  formats_->setFont(ListFont());
  // The row equals the format index of ManualChoice, as the rows of forms_ below equal its form
  // index. Nothing may be inserted or sorted here without changing what ManualOf reports.
  for (int i = 0; i < kFormatCount; ++i) formats_->addItem(Q(FormatLine(i)));
  forms_ = new QListWidget(page);
  forms_->setObjectName("ListForm");
  forms_->setFont(ListFont());
  for (const char* f : kOutputForms) forms_->addItem(Q(f));
  start_ = new QPushButton(QStringLiteral("録音開始"), page);
  start_->setObjectName("CoRecStart");
  start_->setAutoDefault(false);
  stop_ = new QPushButton(QStringLiteral("録音終了"), page);
  stop_->setObjectName("CoRecStop");
  stop_->setAutoDefault(false);
  connect(start_, &QPushButton::clicked, this, &HdrSetDialog::StartButton);
  connect(stop_, &QPushButton::clicked, this, &HdrSetDialog::StopButton);

  auto* conv = new QGroupBox(
      QStringLiteral("サンプリング周波数変換（48kHz,32kHzの16ビットステレオのみ）"), page);
  auto* cl = new QVBoxLayout(conv);
  conversion_ = new QButtonGroup(conv);
  for (int i = 0; i < 5; ++i)
    cl->addWidget(Radio(conv, conversion_, i, Q(kConversions[i]), QString("OptFs44_%1").arg(i)));
  auto* proc =
      new QGroupBox(QStringLiteral("変換処理（48kHz,44.1kHz,32kHzの16ビットステレオのみ）"), page);
  auto* pl = new QVBoxLayout(proc);
  emph_ = new QCheckBox(QStringLiteral("ディエンファシス処理を行う"), proc);
  emph_->setObjectName("CheckEmph");
  gain_ = new QCheckBox(QStringLiteral("ノーマライズ処理を行う"), proc);
  gain_->setObjectName("CheckGain");
  pl->addWidget(emph_);
  pl->addWidget(gain_);
  // The way of normalising, a choice of ours beside the tick.
  auto* method = new QHBoxLayout;
  method->setContentsMargins(20, 0, 0, 0);
  gainMethod_ = new QComboBox(proc);
  gainMethod_->setObjectName("ComboGainMethod");
  gainMethod_->addItem(QStringLiteral("ピーク（最大値を揃える）"));
  gainMethod_->addItem(QStringLiteral("ラウドネス（EBU R128）"));
  loudnessTarget_ = new QSpinBox(proc);
  loudnessTarget_->setObjectName("SpinLoudnessTarget");
  loudnessTarget_->setRange(kLoudnessTargetMin, kLoudnessTargetMax);
  loudnessTarget_->setValue(kLoudnessTargetDefault);
  loudnessTarget_->setPrefix(QStringLiteral("目標 "));
  loudnessTarget_->setSuffix(QStringLiteral(" LUFS"));
  loudnessTarget_->setToolTip(QStringLiteral("トゥルーピークは -1 dBTP を超えないように抑えます"));
  method->addWidget(gainMethod_);
  method->addWidget(loudnessTarget_);
  method->addStretch();
  pl->addLayout(method);
  // The method can be chosen only with the normalise tick set, the target only when the loudness
  // line (index 1) is chosen as well. Disabled controls keep their values, and ManualOf still
  // reads them, so the choice is saved even with the tick off.
  auto showMethod = [this] {
    gainMethod_->setEnabled(gain_->isChecked());
    loudnessTarget_->setEnabled(gain_->isChecked() && gainMethod_->currentIndex() == 1);
  };
  connect(gain_, &QCheckBox::toggled, this, showMethod);
  connect(gainMethod_, &QComboBox::currentIndexChanged, this, showMethod);
  // Setting the signals up does not fire them, so the first state, tick off and both controls
  // disabled, needs this direct call.
  showMethod();

  grid->addWidget(formats_, 0, 0, 3, 1);
  grid->addWidget(forms_, 0, 1, 3, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch();
  grid->addLayout(buttons, 0, 2);
  grid->addWidget(conv, 3, 0);
  grid->addWidget(proc, 3, 1, 1, 2);
  formats_->setMinimumWidth(ColumnsWidth(formats_->font(), 24));
  return page;
}

// Builds one folder page in `f`. The lambdas below keep a reference to `f`, so it must live as
// long as the dialog, as the entries of folders_ do.
QWidget* HdrSetDialog::FolderChooser(Folder& f, const char* kind) {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  f.drive = new QComboBox(page);
  f.drive->setObjectName(QString("ComboDrive%1").arg(kind));
  for (const MountedVolume& v : volumes_) {
    QString text = Q(v.root);
    if (!v.device.empty()) text += QStringLiteral("  [") + Q(v.device) + "]";
    // The visible text may carry the device name, so the bare root rides along as item data;
    // ShowFolder and DriveChanged work with that and not with the text.
    f.drive->addItem(text, Q(v.root));
  }
  f.model = new QFileSystemModel(page);
  f.model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  f.model->setReadOnly(true);
  f.tree = new QTreeView(page);
  f.tree->setObjectName(QString("TreeFolder%1").arg(kind));
  f.tree->setModel(f.model);
  // Column 0 is the folder name; the further columns of the file model are of no use for picking a
  // folder.
  for (int c = 1; c < f.model->columnCount(); ++c) f.tree->hideColumn(c);
  f.tree->header()->hide();
  f.label = new QLabel(page);
  f.label->setObjectName(QString("LaFolder%1").arg(kind));
  f.label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->addWidget(f.drive);
  l->addWidget(f.tree, 1);
  l->addWidget(f.label);
  // Connected after the list is filled, because the first addItem already changes the current
  // index and would run DriveChanged.
  connect(f.drive, &QComboBox::currentIndexChanged, this,
          [this, &f](int i) { DriveChanged(f, i); });
  // The selection model comes into being with setModel, so this has to follow it; setting another
  // model later would leave this connection on the old selection. The label doubles as the value
  // FolderOf returns once `picked` is set.
  connect(f.tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, &f](const QModelIndex& cur) {
            if (!cur.isValid()) return;
            f.label->setText(f.model->filePath(cur));
            if (!opening_) f.picked = true;
          });
  return page;
}

QWidget* HdrSetDialog::FolderPage() {
  auto* inner = new QTabWidget(this);
  inner->setObjectName("TabFolder");
  for (int k = 0; k < 3; ++k)
    inner->addTab(FolderChooser(folders_[k], kFolderKinds[k]), Q(kFolderKinds[k]));
  inner_.push_back(inner);
  return inner;
}

// Builds one MP3 form. The three shapes are exclusive, and the rates form a group of their own, so
// a rate stays selected whichever shape is active. As in FolderChooser, `f` must outlive the
// page's connections.
QWidget* HdrSetDialog::Mp3FormPage(Mp3Form& f, const char* name) {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  auto* shapes = new QButtonGroup(page);
  f.none = Radio(page, shapes, 0, QStringLiteral("設定無し（初期値）"),
                 QString("OptMp3None%1").arg(name));
  f.easy = Radio(page, shapes, 1, QStringLiteral("簡易設定"), QString("OptMp3Easy%1").arg(name));
  f.detailed =
      Radio(page, shapes, 2, QStringLiteral("詳細設定"), QString("OptMp3Detail%1").arg(name));
  auto* easyBox = new QGroupBox(page);
  auto* grid = new QGridLayout(easyBox);
  f.rates = new QButtonGroup(easyBox);
  for (int i = 0; i < static_cast<int>(kMp3Rates.size()); ++i) {
    auto* b = Radio(easyBox, f.rates, i, Q(kMp3Rates[i].caption),
                    QString("OptMp3Rate%1%2").arg(name).arg(i));
    b->setFont(ListFont(14));
    // Five buttons to a row: index 7 (" 48Kbps") lands in row 1, column 2.
    grid->addWidget(b, i / 5, i % 5);
  }
  f.noPsy = new QCheckBox(QStringLiteral("心理解析しない"), easyBox);
  f.noPsy->setObjectName(QString("CheckNoPsy%1").arg(name));
  grid->addWidget(f.noPsy, 2, 0, 1, 5);
  f.text = OptionText(page, QString("TextMp3%1").arg(name));
  l->addWidget(f.none);
  l->addWidget(f.easy);
  l->addWidget(easyBox);
  l->addWidget(f.detailed);
  l->addWidget(f.text);
  l->addStretch();
  // A rate or the tick chooses the simple setting; the text field the detailed one.
  for (QAbstractButton* b : f.rates->buttons())
    connect(b, &QAbstractButton::clicked, f.easy, [&f] { f.easy->setChecked(true); });
  // `clicked` comes from the user and not from setChecked, so ShowMp3 can set the rate and this
  // tick without switching the shape to the simple setting. textChanged below does fire for
  // setPlainText, which is why that handler asks for opening_.
  connect(f.noPsy, &QAbstractButton::clicked, f.easy, [&f] { f.easy->setChecked(true); });
  connect(f.text, &QPlainTextEdit::textChanged, f.detailed, [this, &f] {
    if (!opening_) f.detailed->setChecked(true);
  });
  return page;
}

QWidget* HdrSetDialog::Mp3Page() {
  auto* inner = new QTabWidget(this);
  inner->setObjectName("TabMp3");
  inner->addTab(Mp3FormPage(mp3_[0], "a"), QStringLiteral("MP3a"));
  inner->addTab(Mp3FormPage(mp3_[1], "b"), QStringLiteral("MP3b"));
  inner_.push_back(inner);
  return inner;
}

QWidget* HdrSetDialog::WmaFormPage(WmaForm& f, const char* name) {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  auto* rateBox = new QGroupBox(page);
  auto* grid = new QGridLayout(rateBox);
  grid->setVerticalSpacing(0);
  f.rates = new QButtonGroup(rateBox);
  for (int i = 0; i < static_cast<int>(kWmaRates.size()); ++i) {
    auto* b = Radio(rateBox, f.rates, i, Q(kWmaRates[i].caption),
                    QString("OptWmaRate%1%2").arg(name).arg(i));
    b->setFont(ListFont(13));
    // Filled column by column, eleven to each: index 12 lands in row 1, column 1, and the 33 rates
    // make three columns.
    grid->addWidget(b, i % 11, i / 11);
  }
  auto* encBox = new QGroupBox(page);
  auto* el = new QVBoxLayout(encBox);
  f.encoders = new QButtonGroup(encBox);
  for (int i = 0; i < 3; ++i)
    el->addWidget(Radio(encBox, f.encoders, i, Q(kWmaEncoders[i]),
                        QString("OptWmaEnc%1%2").arg(name).arg(i)));
  f.text = OptionText(page, QString("TextWma%1").arg(name));
  l->addWidget(rateBox);
  l->addWidget(encBox);
  l->addWidget(f.text);
  return page;
}

QWidget* HdrSetDialog::WmaPage() {
  auto* inner = new QTabWidget(this);
  inner->setObjectName("TabWma");
  inner->addTab(WmaFormPage(wma_[0], "a"), QStringLiteral("WMAa"));
  inner->addTab(WmaFormPage(wma_[1], "b"), QStringLiteral("WMAb"));
  inner_.push_back(inner);
  return inner;
}

QWidget* HdrSetDialog::WavePage() {
  auto* page = new QWidget(this);
  auto* l = new QVBoxLayout(page);
  auto* method = new QGroupBox(QStringLiteral("録音方法"), page);
  auto* ml = new QGridLayout(method);
  // The ids 0 and 1 are the RecType values that Open selects from Recorder.DAT and SaveFiles
  // writes back.
  recType_ = new QButtonGroup(method);
  ml->addWidget(
      Radio(method, recType_, 0, QStringLiteral("一時ファイルを作成後にWAVEファイルを書き込む"),
            "OptRecType0"),
      0, 0, 1, 3);
  ml->addWidget(
      Radio(method, recType_, 1, QStringLiteral("直接WAVEファイルを書き込む"), "OptRecType1"), 1, 0,
      1, 3);
  buffer_ = new QLineEdit(method);
  buffer_->setObjectName("TextBuffer");
  // One character is the whole field, so a second digit could not be typed behind the first;
  // eventFilter therefore replaces the digit instead.
  buffer_->setMaxLength(1);
  // Pasted text passes the same rule as typed keys.
  buffer_->setValidator(new QRegularExpressionValidator(QRegularExpression("[1-9]?"), buffer_));
  buffer_->setMaximumWidth(ColumnsWidth(buffer_->font(), 4) + 12);
  auto* bufferLabel = new QLabel(QStringLiteral("バッファ時間"), method);
  bufferLabel->setBuddy(buffer_);
  ml->addWidget(bufferLabel, 2, 0);
  ml->addWidget(buffer_, 2, 1);
  ml->addWidget(new QLabel(QStringLiteral("秒（０秒は設定できません）"), method), 2, 2);
  recShow_ = new QCheckBox(
      QStringLiteral("直接WAVE書き込みの場合は録音中の情報をフォームで表示する"), method);
  recShow_->setObjectName("CheckRecShow");
  ml->addWidget(recShow_, 3, 0, 1, 3);
  ml->addWidget(new QLabel(QStringLiteral("録音方法の変更は再起動後に有効となります。"), method), 4,
                0, 1, 3);
  ml->setColumnStretch(3, 1);

  auto* rules = new QGroupBox(QStringLiteral("ファイル名ルール"), page);
  auto* rl = new QVBoxLayout(rules);
  rl->addWidget(TagFrame(rules, "順序", order_, kOrders, "OptOrder"));
  rl->addWidget(TagFrame(rules, "年表示", year_, kYears, "OptYear"));
  rl->addWidget(TagFrame(rules, "時間表示", time_, kTimes, "OptTime"));
  l->addWidget(method);
  l->addWidget(rules);
  l->addStretch();
  return page;
}

void HdrSetDialog::ShowFolder(Folder& f, const std::string& folder) {
  // `stored` keeps the setting as it came, even when the page below shows the data folder in its
  // place. FolderOf returns it until the user picks something.
  f.stored = folder;
  QString path = Q(folder);
  QFileInfo info(path);
  // An empty, missing or relative folder is shown as the data folder, so the tree has a valid
  // place to open at.
  if (folder.empty() || !info.isDir() || info.isRelative()) path = Q(ctx_.dir.string());
  path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString root = Q(VolumeRootOf(path.toStdString(), volumes_));
  const int d = f.drive->findData(root);
  {
    // Without the blocker DriveChanged would run, move the tree to the drive's root and set
    // `picked`, and the next save would replace the stored folder with that root.
    const QSignalBlocker block(f.drive);
    f.drive->setCurrentIndex(d);
  }
  // Kept so that DriveChanged can go back to this entry. It is -1 when no listed volume matches,
  // which leaves the drive box blank.
  f.driveIndex = d;
  f.model->setRootPath(root.isEmpty() ? QStringLiteral("/") : root);
  f.tree->setRootIndex(f.model->index(root.isEmpty() ? QStringLiteral("/") : root));
  const QModelIndex at = f.model->index(path);
  f.tree->setCurrentIndex(at);
  f.tree->scrollTo(at);
  // Written after the selection, whose handler fills the label only for a valid index; this way
  // the path shows even if the model has no entry for it.
  f.label->setText(path);
}

// Moves the tree to the root of the chosen drive, or puts the drive box back if that drive cannot
// be read. An index of -1 has no item data, so its root is empty and it takes the refusal path
// too.
void HdrSetDialog::DriveChanged(Folder& f, int index) {
  RestartIdle();
  const QString root = f.drive->itemData(index).toString();
  QStorageInfo info(root);
  if (root.isEmpty() || !info.isValid() || !info.isReady() || !QFileInfo(root).isDir()) {
    ctx_.ui.Message("エラー発生", kDriveNotReady, MsgIcon::Warning);
    // Going back must not raise the signal again, or the return to the former drive would itself
    // be handled as a choice.
    const QSignalBlocker block(f.drive);
    f.drive->setCurrentIndex(f.driveIndex);
    return;
  }
  f.driveIndex = index;
  f.model->setRootPath(root);
  const QModelIndex at = f.model->index(root);
  f.tree->setRootIndex(at);
  f.tree->setCurrentIndex(at);
  f.label->setText(root);
  // Choosing a drive is a pick in itself: its root becomes the folder to save, even if no folder
  // in the tree is clicked afterwards.
  f.picked = true;
}

// Parses against fresh defaults and not the form's present state, so an Easy text with an unknown
// tag shows 128Kbps (index 1). The rate must be a valid button id, as button() gives null for
// others.
void HdrSetDialog::ShowMp3(Mp3Form& f, const std::string& opt) {
  const Mp3Choice c = ParseMp3Opt(opt, Mp3Choice{Mp3Shape::None, kMp3DefaultRate, false, {}});
  f.rates->button(c.rate)->setChecked(true);
  f.noPsy->setChecked(c.noPsy);
  (c.shape == Mp3Shape::None   ? f.none
   : c.shape == Mp3Shape::Easy ? f.easy
                               : f.detailed)
      ->setChecked(true);
  f.text->setPlainText(Q(c.text));
}

void HdrSetDialog::Open() {
  RecorderSettings& s = ctx_.settings;
  // 1. The folders.
  ShowFolder(folders_[0], s.WavFolder);
  ShowFolder(folders_[1], s.Mp3Folder);
  ShowFolder(folders_[2], s.WmaFolder);
  // 2. The MP3 options.
  ShowMp3(mp3_[0], s.Mp3OptA);
  ShowMp3(mp3_[1], s.Mp3OptB);
  // 3. Lists on their first lines, first tabs, no conversion.
  formats_->setCurrentRow(0);
  // These first choices matter beyond the display: ManualOf below reads them as the defaults for
  // LoadManuRec. With no line selected currentRow would be -1, and a value missing from the file
  // would leave that -1 in place.
  forms_->setCurrentRow(0);
  tabs_->setCurrentIndex(0);
  for (QTabWidget* t : inner_) t->setCurrentIndex(0);
  emph_->setChecked(false);
  gain_->setChecked(false);
  conversion_->button(0)->setChecked(true);
  // 4. The manual controls as last left.
  ManualChoice m = ManualOf();
  LoadManuRec(ctx_.dir, m);
  formats_->setCurrentRow(m.format);
  forms_->setCurrentRow(m.form);
  conversion_->button(m.conversion)->setChecked(true);
  emph_->setChecked(m.emph);
  gain_->setChecked(m.gain);
  // Fills only the method and target, from a second file; without it `m` still holds what the
  // controls showed, the peak method and the default target.
  LoadManuRecGain(ctx_.dir, m);
  gainMethod_->setCurrentIndex(m.loudness ? 1 : 0);
  loudnessTarget_->setValue(m.targetLufs);
  // 5, 9. WMA rates, encoders, texts.
  const std::string* opts[] = {&s.WmaOptA, &s.WmaOptB};
  const int encs[] = {s.WmaEncA, s.WmaEncB};
  for (int i = 0; i < 2; ++i) {
    const WmaChoice c = ParseWmaOpt(*opts[i], encs[i]);
    wma_[i].rates->button(c.rate)->setChecked(true);
    wma_[i].encoders->button(c.encoder)->setChecked(true);
    wma_[i].text->setPlainText(Q(c.text));
  }
  // 6. Buffer.
  buffer_->setText(QString::number(std::clamp(s.BufferMs / 1000, 1, 9)));
  // 7. The method as the file says (not the one in effect), the show tick.
  RecorderSettings file;
  // Read afresh because s.RecType is the method in effect since the start, while a change saved
  // earlier in this session is only in the file. Showing the memory value would make the next save
  // undo that change.
  LoadRecorder(ctx_.dir, file);
  recType_->button(file.RecType)->setChecked(true);
  recShow_->setChecked(s.RecShow == 1);
  // 8. The buttons.
  ShowRecordingState();
  // 10. Name rules.
  CheckTag(order_, s.NameOrder, 2);
  // Unknown tags fall back to the first line of each list here, "0" for the year and "hhmm" for
  // the time.
  CheckTag(year_, s.NameYear, 0);
  CheckTag(time_, s.NameTime, 0);
  // The keyboard starts at the format list.
  formats_->setFocus();
}

// Exactly one of the two buttons is enabled, judged from the shared RecState and not from the last
// click, so a recording that ended elsewhere is shown correctly too.
void HdrSetDialog::ShowRecordingState() {
  const bool recording = ctx_.rec.Recording();
  start_->setEnabled(!recording);
  stop_->setEnabled(recording);
}

Mp3Choice HdrSetDialog::Mp3Of(const Mp3Form& f) const {
  Mp3Choice c;
  c.shape = f.easy->isChecked()       ? Mp3Shape::Easy
            : f.detailed->isChecked() ? Mp3Shape::Detailed
                                      : Mp3Shape::None;
  // checkedId is -1 when nothing is selected; the rate is an index, so that becomes 0.
  c.rate = std::max(0, f.rates->checkedId());
  c.noPsy = f.noPsy->isChecked();
  c.text = f.text->toPlainText().toStdString();
  return c;
}

WmaChoice HdrSetDialog::WmaOf(const WmaForm& f) const {
  WmaChoice c;
  c.encoder = std::max(0, f.encoders->checkedId());
  c.rate = std::max(0, f.rates->checkedId());
  c.text = f.text->toPlainText().toStdString();
  return c;
}

std::string HdrSetDialog::FolderOf(const Folder& f) const {
  // A folder that cannot be shown here (one from another machine, say) stays as stored until
  // another is picked: the recorder falls back to the data folder by itself.
  return f.picked ? f.label->text().toStdString() : f.stored;
}

ManualChoice HdrSetDialog::ManualOf() const {
  ManualChoice m;
  m.format = formats_->currentRow();
  m.form = forms_->currentRow();
  m.conversion = std::max(0, conversion_->checkedId());
  m.emph = emph_->isChecked();
  m.gain = gain_->isChecked();
  m.loudness = gainMethod_->currentIndex() == 1;
  m.targetLufs = loudnessTarget_->value();
  return m;
}

// Collects the pages into ctx_.settings and writes them. The memory is updated before the files,
// so after a failed write the new settings still apply in this run. The manual tab is not part of
// this; SaveManualFiles handles it.
FileResult HdrSetDialog::SaveFiles() {
  if (opening_) return {};
  RecorderSettings& s = ctx_.settings;
  s.WavFolder = FolderOf(folders_[0]);
  s.Mp3Folder = FolderOf(folders_[1]);
  s.WmaFolder = FolderOf(folders_[2]);
  s.Mp3OptA = Mp3OptText(Mp3Of(mp3_[0]));
  s.Mp3OptB = Mp3OptText(Mp3Of(mp3_[1]));
  // Puts the cleaned text back so that the field shows no line breaks or outer blanks. It touches
  // detailed forms only: setPlainText raises textChanged, which selects the detailed setting and
  // would change the shape of any other form.
  for (int i = 0; i < 2; ++i) {
    Mp3Form& f = mp3_[i];
    if (f.detailed->isChecked())
      f.text->setPlainText(Q(CleanOptionText(f.text->toPlainText().toStdString())));
  }
  s.WmaEncA = std::max(0, wma_[0].encoders->checkedId());
  s.WmaEncB = std::max(0, wma_[1].encoders->checkedId());
  s.WmaOptA = WmaOptText(WmaOf(wma_[0]));
  s.WmaOptB = WmaOptText(WmaOf(wma_[1]));
  for (WmaForm& f : wma_)
    if (f.encoders->checkedId() == 2)
      f.text->setPlainText(Q(CleanOptionText(f.text->toPlainText().toStdString())));
  s.BufferMs = BufferMsOfField(buffer_->text().toStdString());
  // Shows the value really stored: an emptied field counts as one second, so BufferMs is 1000 and
  // "1" appears.
  buffer_->setText(QString::number(s.BufferMs / 1000));
  s.RecShow = recShow_->isChecked() ? 1 : 0;
  s.NameOrder = TagOf(order_);
  s.NameYear = TagOf(year_);
  s.NameTime = TagOf(time_);
  // RecType in memory stays: a new method comes with the next start of zel.
  FileResult r = SaveRecorderFiles(ctx_.dir, s, recType_->checkedId() == 1 ? 1 : 0);
  // The page exists only if the context had level watch settings. Its values go to a separate
  // file, which is written even if the files above failed.
  if (ctx_.levelWatch && levelPage_) {
    *ctx_.levelWatch = levelPage_->Values(*ctx_.levelWatch);
    const FileResult w = SaveLevelWatchSettings(ctx_.dir, *ctx_.levelWatch);
    // The first failure is the one reported; this one counts only when the earlier files were
    // written.
    if (r && !w) r = w;
  }
  return r;
}

FileResult HdrSetDialog::SaveManualFiles() {
  const ManualChoice m = ManualOf();
  FileResult r = SaveManuRec(ctx_.dir, m);
  // Both files are attempted whatever the first result was, and a failure of the second never
  // hides one of the first.
  if (FileResult g = SaveManuRecGain(ctx_.dir, m); !g && r) r = g;
  return r;
}

bool HdrSetDialog::SaveData(bool asked) {
  const FileResult r = SaveFiles();
  if (!r) Report(r, asked);
  return r.ok;
}

void HdrSetDialog::NoteOnce(const std::string& note) {
  // Each tab change saves: the same failure goes into the history once.
  if (note == lastNoted_) return;
  // Only the latest note is compared, so the failures A, A, B, A leave three entries: A, B, A.
  lastNoted_ = note;
  ctx_.history(note);
}

SaveOutcome HdrSetDialog::Save() {
  // Settings first, then the manual tab's files; the second step runs even after a failure, and
  // the first failure is returned.
  FileResult saved = SaveFiles();
  if (FileResult m = SaveManualFiles(); !m && saved) saved = m;
  return saved;
}

void HdrSetDialog::Closing(const SaveOutcome&) {
  // Both timers call into the window, so they end with it.
  watch_.stop();
  meterTimer_.stop();
}

void HdrSetDialog::Back() { SaveAndClose(); }

// Starts with the manual controls as they stand now, saved or not. Edits made on the other pages
// are already in ctx_.settings, because coming back to this tab was a tab change and ran
// SaveFiles.
void HdrSetDialog::StartButton() {
  RestartIdle();
  const DTNum now = ctx_.now ? ctx_.now() : 0;
  // The button can lag behind the real state by up to one tick of watch_ (500 ms), so a recording
  // begun elsewhere has to be caught here.
  if (ctx_.rec.Recording()) {
    ctx_.ui.Message("注意！", kManualBusyText, MsgIcon::Warning);
    return;
  }
  busy_ = true;
  start_->setEnabled(false);
  const ManualStart r =
      StartManualRecording(ctx_.rec, ctx_.recorder, ctx_.settings, now, ManualOf());
  if (r == ManualStart::Started) {
    stop_->setEnabled(true);
  } else {
    ctx_.ui.Message("注意！", kManualFailText, MsgIcon::Warning);
    start_->setEnabled(true);
  }
  busy_ = false;
  // Whatever was set above, the buttons end up matching the recorder's actual state.
  ShowRecordingState();
}

void HdrSetDialog::StopButton() {
  RestartIdle();
  // The recording may have ended by itself since the last tick; there is then nothing to stop, and
  // the next tick corrects the buttons.
  if (!ctx_.rec.Recording()) return;
  busy_ = true;
  stop_->setEnabled(false);
  start_->setEnabled(true);
  // Lets the changed buttons be drawn before the stop below holds up the event loop. Timers and
  // clicks are handled here too: busy_ keeps the watch from enabling the stop button again, and a
  // click on start still finds the recording running and gets the busy message.
  QApplication::processEvents();
  StopManualRecording(ctx_.rec, ctx_.recorder);
  busy_ = false;
  ShowRecordingState();
}

// The spin box is tested by itself because it holds the keyboard focus in place of its inner line
// edit. A null object, as when nothing has the focus, gives false.
bool HdrSetDialog::InText(QObject* obj) const {
  return qobject_cast<QPlainTextEdit*>(obj) || qobject_cast<QLineEdit*>(obj) ||
         qobject_cast<QAbstractSpinBox*>(obj);
}

bool HdrSetDialog::PreviewKey(QKeyEvent& e) {
  // Letters type into the text fields.
  if (InText(QApplication::focusWidget())) return false;
  return ZelDialog::PreviewKey(e);
}

bool HdrSetDialog::eventFilter(QObject* obj, QEvent* e) {
  // Focus passing by with Tab chooses nothing: a keyboard user moves through the page and picks
  // with the arrows, which click.
  const bool tabbed = e->type() == QEvent::FocusIn &&
                      (static_cast<QFocusEvent*>(e)->reason() == Qt::TabFocusReason ||
                       static_cast<QFocusEvent*>(e)->reason() == Qt::BacktabFocusReason);
  // Focus arriving by mouse or arrow key selects the shape that the control belongs to. The event
  // is not consumed and goes on to the code below.
  if (e->type() == QEvent::FocusIn && !opening_ && !tabbed) {
    for (Mp3Form& f : mp3_) {
      // A object that is no button casts to null, which the group's list does not contain, so
      // other widgets fall through.
      if (obj == f.noPsy ||
          (f.rates && f.rates->buttons().contains(qobject_cast<QAbstractButton*>(obj))))
        f.easy->setChecked(true);
      if (obj == f.text) f.detailed->setChecked(true);
    }
  }
  if (obj == buffer_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    RestartIdle();
    const int code = DialogKeyCode(*k);
    // With "3" in the field, 7 gives "7" and 0 gives "1". Returning true keeps the line edit from
    // handling the same key again.
    if (code >= '0' && code <= '9') {
      buffer_->setText(Q(BufferFieldAfterKey(static_cast<char>(code))));
      return true;
    }
    // The field may stay empty while typing; the next save turns it into one second.
    if (code == 8) {
      buffer_->clear();
      return true;
    }
    // Other characters are refused; moving keys go on.
    if (IsCharacterKey(*k)) return true;
    return false;
  }
  // Keys in the other text controls of this window count as activity for the idle close and then
  // go straight to the control, past the base class filter. The widget test must precede the cast.
  if (e->type() == QEvent::KeyPress && InText(obj) && obj->isWidgetType() &&
      static_cast<QWidget*>(obj)->window() == this) {
    RestartIdle();
    return false;
  }
  return ZelDialog::eventFilter(obj, e);
}

// Blocks in exec until the window closes; the dialog lives on the stack, so the context has to
// stay valid only for this call.
void RunHdrSet(HdrSetContext& ctx, QWidget* parent) {
  HdrSetDialog d(ctx, parent);
  d.exec();
}

}  // namespace zel
