/*
 * Cuts the raw CP932 bytes of a data file into fields and builds such bytes from values. The
 * reader moves one cursor, pos_, through the whole content: Raw takes a field and its delimiter,
 * Text and Number convert what it took, and Int narrows Number. lastEndedLine_ remembers which
 * delimiter was met, so that EndRecord knows whether a line is left to skip. The writer gathers
 * everything in out_, and the disk is touched only by Save.
 */
#include "core/field_lines.h"

#include <cmath>
#include <cstdlib>

#include "core/file_io.h"
#include "core/text.h"

namespace zel {

FieldReader::FieldReader(std::string bytes) : data_(std::move(bytes)), exists_(true) {}

FieldReader FieldReader::Open(const std::filesystem::path& dir, std::string_view name) {
  auto bytes = ReadFileBytes(dir, name);
  FieldReader r(bytes ? std::move(*bytes) : std::string());
  // Moving the string out leaves the optional engaged, so this still tells a missing file from an
  // empty one.
  r.exists_ = bytes.has_value();
  return r;
}

void FieldReader::SkipLineEnd() {
  if (pos_ < data_.size() && data_[pos_] == '\r') ++pos_;
  if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
}

// Scanning single bytes works because the second byte of a CP932 character is never a quote,
// comma, CR or LF.
std::optional<std::pair<std::string, bool>> FieldReader::Raw() {
  while (pos_ < data_.size() && (data_[pos_] == ' ' || data_[pos_] == '\t')) ++pos_;
  if (pos_ >= data_.size()) return std::nullopt;
  std::string field;
  bool quoted = false;
  if (data_[pos_] == '"') {
    quoted = true;
    size_t open = pos_++;
    bool closed = false;
    while (pos_ < data_.size()) {
      char c = data_[pos_];
      if (c == '"') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '"') {
          field += '"';  // doubled quote inside a text
          pos_ += 2;
          continue;
        }
        ++pos_;
        closed = true;
        break;
      }
      field += c;
      ++pos_;
    }
    if (!closed) {
      // No closing quote before the end: the text ends with its physical line, so the
      // damage stays on that line and the lines after it still read.
      size_t eol = data_.find_first_of("\r\n", open + 1);
      // With no line end left either, the field keeps all that was gathered up to the end of the
      // data.
      if (eol != std::string::npos) {
        field = data_.substr(open + 1, eol - open - 1);
        pos_ = eol;
      }
    }
    // Anything between the closing quote and the delimiter is dropped.
    while (pos_ < data_.size() && data_[pos_] != ',' && data_[pos_] != '\r' &&
           data_[pos_] != '\n')
      ++pos_;
  } else {
    size_t end = data_.find_first_of(",\r\n", pos_);
    if (end == std::string::npos) end = data_.size();
    field = data_.substr(pos_, end - pos_);
    pos_ = end;
  }
  // Running out of data counts as ending the line; only a comma leaves it open.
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
  lastEndedLine_ = true;
  bool inQuote = false;
  while (pos_ < data_.size()) {
    char c = data_[pos_];
    // A doubled quote flips this twice and so changes nothing.
    if (c == '"') inQuote = !inQuote;
    if (!inQuote && (c == '\r' || c == '\n')) {
      SkipLineEnd();
      return;
    }
    ++pos_;
  }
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
  const std::string b = ToCp932(utf8);
  // Quotes doubled; the runs between them appended whole.
  for (size_t from = 0;;) {
    const size_t q = b.find('"', from);
    if (q == std::string::npos) {
      out_.append(b, from);
      break;
    }
    // Copies up to and including the quote, then adds its double: a"b becomes a""b.
    out_.append(b, from, q + 1 - from);
    out_ += '"';
    from = q + 1;
  }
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
