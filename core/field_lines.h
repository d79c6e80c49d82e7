#pragma once
// The field-line format of the data files: comma-separated fields, texts in double quotes
// (spanning lines), plain decimal numbers, CR LF line ends, CP932 on disk.
//
// A text cannot hold a double quote: the writer stores one as the full-width "＂", which every
// reader (the Windows program's too) reads as a plain character. Files of the Windows program
// hold quotes inside texts as they were typed ("5" floppy"), and earlier versions of this program
// wrote a quote doubled (""): a reader takes a doubled quote as one quote, and a quote that is
// not followed by the end of its field as part of the text, so that a stray quote disturbs only
// its own text. A reader that knows its file's record layout (what the next record's line looks
// like) also keeps line breaks after a stray quote inside a text that may span lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_io.h"

namespace zel {

// Whether `rest` (the bytes after a line end) begins a record of the file's layout.
using RecordStart = bool (*)(std::string_view rest);

// A line that begins with a quoted text (files of one text per record).
bool QuotedRecordStart(std::string_view rest);
// A line that begins with `n` plain (unquoted) fields and a comma, the first field a number.
bool StartsWithPlainFields(std::string_view rest, int n);
// Only blanks and line ends are left.
bool OnlyBlankLines(std::string_view rest);

// The longest text a reader looks for the end of (longer texts end at their first possible
// end), so that reading stays linear in the file's size.
inline constexpr size_t kMaxTextScan = 16 * 1024;

class FieldReader {
 public:
  // `bytes` is the raw CP932 content of a file; `layout` what begins its records (none: every
  // line end after a text's closing quote ends the text).
  explicit FieldReader(std::string bytes = {}, RecordStart layout = nullptr);
  // Reads a data file found without regard to case; a missing or unreadable file reads as
  // empty (state() tells which). What it found is noted with the file health (FileHealth):
  // an unreadable file at once, the repairs by Finish().
  static FieldReader Open(const std::filesystem::path& dir, std::string_view name,
                          RecordStart layout = nullptr);

  bool exists() const { return state_ == ReadState::Read; }
  ReadState state() const { return state_; }
  int error() const { return err_; }  // errno when unreadable
  bool atEnd() const { return pos_ >= data_.size(); }
  // Whether the last field read ended its line (none read yet counts as a line's start).
  bool lineEnded() const { return lastEndedLine_; }
  const std::string& bytes() const { return data_; }
  // What is left to read.
  std::string_view rest() const { return std::string_view(data_).substr(pos_); }

  // The next field as text (UTF-8), or nullopt at the end of the data.
  std::optional<std::string> Text();
  // The last text of a record: a comma after a quote does not end it, only the end of its
  // line (followed by the next record of the layout, or the end of the data).
  std::optional<std::string> LastText();
  // Passes over the last text of a record without converting it.
  void SkipLastText() { Raw(true); }
  // The next field as a number; nullopt at the end or when the field does not convert
  // (the field is consumed either way).
  std::optional<double> Number();
  // As Number, rounded, and only when within [lo, hi].
  std::optional<int64_t> Int(int64_t lo = INT32_MIN, int64_t hi = INT32_MAX);
  // Skips what is left of the current line and its line end (to the next record of the
  // layout when there is one).
  void NextLine();
  // Moves to the next line unless the last field already ended its line (extra fields on a
  // line are dropped, so one long line cannot shift the lines after it).
  void EndRecord() {
    if (!lastEndedLine_) NextLine();
    lastEndedLine_ = true;
  }

  // What had to be repaired to read the data (empty when it read exactly): a short Japanese
  // phrase per kind of repair, in the order found.
  const std::vector<std::string>& repairs() const { return repairs_; }
  void NoteRepair(std::string what);
  // Notes the repairs of a file read by Open (its original is kept before it is written over).
  void Finish() const;

 private:
  // Raw field: its CP932 bytes and whether it was quoted. nullopt at the end.
  std::optional<std::pair<std::string, bool>> Raw(bool last = false);
  void SkipLineEnd();
  // Whether a quote at `q` ends the text that opened before it.
  bool ClosesText(size_t q, bool last) const;
  // Whether a record of the layout (or nothing but blank lines) follows the line end at `eol`.
  bool RecordFollows(size_t eol) const;

  std::string data_;
  size_t pos_ = 0;
  ReadState state_ = ReadState::Read;
  int err_ = 0;
  bool lastEndedLine_ = true;
  RecordStart layout_ = nullptr;
  std::vector<std::string> repairs_;
  std::filesystem::path dir_;  // where Open found it
  std::string name_;
};

// The repair phrases of the readers.
inline constexpr const char* kRepairQuote = "文中の引用符";
inline constexpr const char* kRepairUnclosed = "閉じていない引用符";
inline constexpr const char* kRepairRange = "範囲外の値";

class FieldWriter {
 public:
  FieldWriter& Num(int64_t v);
  FieldWriter& Text(std::string_view utf8);
  FieldWriter& EndLine();
  const std::string& bytes() const { return out_; }
  // Atomic save into dir (see WriteFileAtomic).
  FileResult Save(const std::filesystem::path& dir, std::string_view name) const;

 private:
  void Sep();
  std::string out_;
  bool first_ = true;
};

// What a double quote inside a text is written as ("＂", FULLWIDTH QUOTATION MARK).
inline constexpr std::string_view kQuoteStandIn = "\xEF\xBC\x82";

}  // namespace zel
