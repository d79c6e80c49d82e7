/*
 * Puts the settings of the silence and clipping watch on a page of controls and reads them back.
 * The constructor builds the controls and their ranges, Show fills them from a LevelWatchSettings,
 * and Values writes the controls over a copy of the settings it is given. Nothing is loaded or
 * saved here. Show and Values should get the same base settings, since a threshold with decimals
 * survives only by comparing the two.
 */
#include "recording/level_watch_page.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zel {

namespace {

// The spin box belongs to `parent`, which deletes it. The range also clamps what Show sets later:
// 700 in a box of 1 to 600 becomes 600.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  return s;
}

}  // namespace

LevelWatchPage::LevelWatchPage(QWidget* parent) : QWidget(parent) {
  setObjectName("PageLevelWatch");
  auto* silence = new QGroupBox(QStringLiteral("無音の監視"), this);
  threshold_ = Spin(silence, "TeSilenceLevel", -90, -20);
  start_ = Spin(silence, "TeSilenceStart", 1, 3600);
  stretch_ = Spin(silence, "TeSilenceStretch", 1, 600);
  retry_ = new QCheckBox(QStringLiteral("始めから無音のときは開始マクロをもう一度実行する（録音の手順は除く）"),
                         silence);
  retry_->setObjectName("ChkSilenceRetry");
  notice_ = new QCheckBox(QStringLiteral("始めから無音のときは開始通知のあて先にメールで知らせる"), silence);
  notice_->setObjectName("ChkSilenceNotice");
  auto* g = new QGridLayout(silence);
  g->addWidget(new QLabel(QStringLiteral("無音とみなすレベル"), silence), 0, 0);
  g->addWidget(threshold_, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("dBFS 未満"), silence), 0, 2);
  g->addWidget(new QLabel(QStringLiteral("録音の始めから"), silence), 1, 0);
  g->addWidget(start_, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("秒間無音なら知らせる"), silence), 1, 2);
  g->addWidget(new QLabel(QStringLiteral("途中の無音が"), silence), 2, 0);
  g->addWidget(stretch_, 2, 1);
  g->addWidget(new QLabel(QStringLiteral("分以上続いたら履歴に書く"), silence), 2, 2);
  g->addWidget(retry_, 3, 0, 1, 3);
  g->addWidget(notice_, 4, 0, 1, 3);

  auto* clipping = new QGroupBox(QStringLiteral("音割れの監視"), this);
  clip_ = new QDoubleSpinBox(clipping);
  clip_->setObjectName("TeClipShare");
  // Set before the range: the box rounds its bounds to its decimals, and at the default two the
  // minimum 0.001 would become 0.
  clip_->setDecimals(3);
  clip_->setRange(0.001, 100);
  clip_->setSingleStep(0.1);
  auto* c = new QGridLayout(clipping);
  c->addWidget(new QLabel(QStringLiteral("最大値のサンプルが"), clipping), 0, 0);
  c->addWidget(clip_, 0, 1);
  c->addWidget(new QLabel(QStringLiteral("％を超えたら録音の終わりに履歴に書く"), clipping), 0, 2);

  auto* note = new QLabel(QStringLiteral("録音の終わりにはラウドネス（LUFS）、ラウドネスレンジ、トゥルーピークを"
                                         "履歴とWAVEファイルの横のファイル（.loudness.txt）に書きます。"),
                          this);
  note->setWordWrap(true);
  auto* v = new QVBoxLayout(this);
  v->addWidget(silence);
  v->addWidget(clipping);
  v->addWidget(note);
  v->addStretch();
}

void LevelWatchPage::Show(const LevelWatchSettings& s) {
  // The cast drops decimals toward zero, so -60.5 shows as -60.
  threshold_->setValue(static_cast<int>(s.thresholdDb));
  start_->setValue(s.startSeconds);
  stretch_->setValue(s.stretchMinutes);
  clip_->setValue(s.clipPercent);
  retry_->setChecked(s.retry);
  notice_->setChecked(s.notice);
}

// With -60.5 in `s` and -60 in the box the threshold stays -60.5; with -61 in the box it becomes
// -61.
LevelWatchSettings LevelWatchPage::Values(LevelWatchSettings s) const {
  // A threshold with decimals from the file stays as long as the whole part is not changed.
  if (static_cast<int>(s.thresholdDb) != threshold_->value()) s.thresholdDb = threshold_->value();
  s.startSeconds = start_->value();
  s.stretchMinutes = stretch_->value();
  s.clipPercent = clip_->value();
  s.retry = retry_->isChecked();
  s.notice = notice_->isChecked();
  return s;
}

}  // namespace zel
