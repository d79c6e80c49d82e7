#include "core/field_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/file_health.h"
#include "core/file_io.h"
#include "core/text.h"

namespace zel {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The position after the line end at `eol` (CR LF, CR or LF).
size_t AfterLineEnd(std::string_view d, size_t eol) {
  if (eol < d.size() && d[eol] == '\r') ++eol;
  if (eol < d.size() && d[eol] == '\n') ++eol;
  return eol;
}

}  // namespace

bool OnlyBlankLines(std::string_view rest) {
  for (char c : rest)
    if (!IsBlank(c) && !IsLineEnd(c)) return false;
  return true;
}

bool QuotedRecordStart(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  return i < rest.size() && rest[i] == '"';
}

bool StartsWithPlainFields(std::string_view rest, int n) {
  // A field of these layouts is a short number: the look stays within the line's first bytes.
  constexpr size_t kLook = 64;
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  if (i >= rest.size() || !((rest[i] >= '0' && rest[i] <= '9') || rest[i] == '-' || rest[i] == '+'))
    return false;
  for (int commas = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"' || IsLineEnd(c) || i > kLook * static_cast<size_t>(n)) return false;
    if (c == ',' && ++commas == n) return true;
  }
  return false;
}

FieldReader::FieldReader(std::string bytes, RecordStart layout)
    : data_(std::move(bytes)), layout_(layout) {}

FieldReader FieldReader::Open(const std::filesystem::path& dir, std::string_view name,
                              RecordStart layout) {
  FileBytes f = ReadDataFileNoted(dir, name);
  FieldReader r(std::move(f.bytes), layout);
  r.state_ = f.state;
  r.err_ = f.err;
  r.dir_ = dir;
  r.name_ = std::string(name);
  return r;
}

void FieldReader::Finish() const {
  if (!name_.empty() && state_ == ReadState::Read)
    FileHealth::Instance().NoteRepaired(dir_, name_, data_, repairs_);
}

void FieldReader::NoteRepair(std::string what) {
  if (std::find(repairs_.begin(), repairs_.end(), what) == repairs_.end())
    repairs_.push_back(std::move(what));
}

void FieldReader::SkipLineEnd() { pos_ = AfterLineEnd(data_, pos_); }

bool FieldReader::RecordFollows(size_t eol) const {
  const std::string_view rest = std::string_view(data_).substr(AfterLineEnd(data_, eol));
  return !layout_ || OnlyBlankLines(rest) || layout_(rest);
}

bool FieldReader::ClosesText(size_t q, bool last) const {
  size_t i = q + 1;
  while (i < data_.size() && IsBlank(data_[i])) ++i;
  if (i >= data_.size()) return true;
  if (data_[i] == ',') return !last;
  return IsLineEnd(data_[i]) && RecordFollows(i);
}

std::optional<std::pair<std::string, bool>> FieldReader::Raw(bool last) {
  while (pos_ < data_.size() && IsBlank(data_[pos_])) ++pos_;
  if (pos_ >= data_.size()) return std::nullopt;
  std::string field;
  bool quoted = false;
  if (data_[pos_] == '"') {
    quoted = true;
    const size_t open = pos_++;
    // The text ends at a quote followed by the end of its field; a quote elsewhere is part of
    // it. `loose` is where it would have ended by the plain rule (the first quote before a
    // comma or line end), taken when no proper end comes within the scan.
    size_t close = std::string::npos, loose = std::string::npos;
    // With a layout, `boundary` is the first line end after which a record begins. A text runs
    // past it only to a closing quote with no stray quote on the way: what the writer wrote
    // (it never writes a quote inside a text). A stray quote after it means the text was never
    // closed and the next record began there.
    size_t boundary = std::string::npos;
    const size_t limit = std::min(data_.size(), open + 1 + kMaxTextScan);
    for (size_t i = open + 1; i < limit; ++i) {
      const char c = data_[i];
      if (layout_ && IsLineEnd(c)) {
        if (boundary == std::string::npos && RecordFollows(i)) boundary = i;
        i = AfterLineEnd(data_, i) - 1;
        continue;
      }
      if (c != '"') continue;
      if (i + 1 < data_.size() && data_[i + 1] == '"') {
        ++i;  // a doubled quote stands for one
        continue;
      }
      if (ClosesText(i, last)) {
        close = i;
        break;
      }
      if (boundary != std::string::npos) break;
      if (loose == std::string::npos) {
        size_t j = i + 1;
        while (j < data_.size() && IsBlank(data_[j])) ++j;
        if (j < data_.size() && (data_[j] == ',' || IsLineEnd(data_[j]))) loose = i;
      }
    }
    if (close == std::string::npos && loose != std::string::npos && loose < boundary) close = loose;
    size_t end = close;
    if (close == std::string::npos) {
      // No closing quote: the text ends with its record (without a layout, with its line), so
      // the damage stays within it.
      NoteRepair(kRepairUnclosed);
      end = boundary != std::string::npos ? boundary : std::min(data_.size(), data_.find_first_of("\r\n", open + 1));
    }
    bool stray = false;
    field.reserve(end - open - 1);
    for (size_t i = open + 1; i < end; ++i) {
      field += data_[i];
      if (data_[i] == '"') {
        if (i + 1 < end && data_[i + 1] == '"') ++i;
        else stray = true;
      }
    }
    if (stray) NoteRepair(kRepairQuote);
    pos_ = close == std::string::npos ? end : close + 1;
    // Anything between the closing quote and the delimiter is dropped.
    while (pos_ < data_.size() && data_[pos_] != ',' && !IsLineEnd(data_[pos_])) ++pos_;
  } else {
    size_t end = data_.find_first_of(",\r\n", pos_);
    if (end == std::string::npos) end = data_.size();
    field = data_.substr(pos_, end - pos_);
    pos_ = end;
  }
  lastEndedLine_ = true;
  if (pos_ < data_.size()) {
    if (data_[pos_] == ',') {
      ++pos_;
      lastEndedLine_ = false;
    } else {
      SkipLineEnd();
    }
  }
  return std::make_pair(std::move(field), quoted);
}

std::optional<std::string> FieldReader::LastText() {
  auto raw = Raw(true);
  if (!raw) return std::nullopt;
  std::string t = FromCp932(raw->first);
  if (!raw->second) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  }
  return t;
}

std::optional<std::string> FieldReader::Text() {
  auto raw = Raw();
  if (!raw) return std::nullopt;
  std::string t = FromCp932(raw->first);
  // Blanks inside quotes belong to the text and stay.
  if (!raw->second) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  }
  return t;
}

std::optional<double> FieldReader::Number() {
  auto raw = Raw();
  if (!raw || raw->second) return std::nullopt;
  std::string s = raw->first;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  if (s.empty()) return std::nullopt;
  // Plain decimal only: no hex, no inf/nan.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Refuses what the character check lets through: "1-2" stops strtod after the 1, and "1e999"
  // overflows to infinity.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> FieldReader::Int(int64_t lo, int64_t hi) {
  auto v = Number();
  if (!v) return std::nullopt;
  // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4. The
  // range is checked on the rounded value, before the cast.
  double r = std::nearbyint(*v);
  if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) return std::nullopt;
  return static_cast<int64_t>(r);
}

void FieldReader::NextLine() {
  // Field by field, so that quotes inside texts are taken as the texts' readers take them.
  while (Raw(true) && !lastEndedLine_) {
  }
  lastEndedLine_ = true;
}

void FieldWriter::Sep() {
  if (!first_) out_ += ',';
  first_ = false;
}

FieldWriter& FieldWriter::Num(int64_t v) {
  Sep();
  out_ += std::to_string(v);
  return *this;
}

FieldWriter& FieldWriter::Text(std::string_view utf8) {
  Sep();
  out_ += '"';
  // A quote cannot stand inside a text (no reader of the format could tell where it ends).
  const std::string b = utf8.find('"') == std::string_view::npos
                            ? ToCp932(utf8)
                            : ToCp932(ReplaceAll(std::string(utf8), "\"", kQuoteStandIn));
  out_ += b;
  out_ += '"';
  return *this;
}

FieldWriter& FieldWriter::EndLine() {
  out_ += "\r\n";
  // The next field starts a line and gets no comma before it.
  first_ = true;
  return *this;
}

FileResult FieldWriter::Save(const std::filesystem::path& dir, std::string_view name) const {
  return WriteFileAtomic(dir, name, out_);
}

}  // namespace zel
