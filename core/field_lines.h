#pragma once
// The field-line format of the data files: comma-separated fields, texts in double quotes
// (spanning lines), plain decimal numbers, CR LF line ends, CP932 on disk.
//
// A double quote inside a text is written doubled ("") and read back as one quote. Files written
// by the Windows program never hold "" inside a text (it had no way to store a quote), so they
// read exactly as before, and files without quotes in their texts stay byte-identical.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.h"

namespace zel {

class FieldReader {
 public:
  // `bytes` is the raw CP932 content of a file.
  explicit FieldReader(std::string bytes = {});
  // Reads a data file found without regard to case; a missing file reads as empty.
  static FieldReader Open(const std::filesystem::path& dir, std::string_view name);

  bool exists() const { return exists_; }
  bool atEnd() const { return pos_ >= data_.size(); }

  // The next field as text (UTF-8), or nullopt at the end of the data.
  std::optional<std::string> Text();
  // The next field as a number; nullopt at the end or when the field does not convert
  // (the field is consumed either way).
  std::optional<double> Number();
  // As Number, rounded, and only when within [lo, hi].
  std::optional<int64_t> Int(int64_t lo = INT32_MIN, int64_t hi = INT32_MAX);
  // Skips what is left of the current line (outside quotes) and its line end.
  void NextLine();
  // Moves to the next line unless the last field already ended its line (extra fields on a
  // line are dropped, so one long line cannot shift the lines after it).
  void EndRecord() {
    if (!lastEndedLine_) NextLine();
    lastEndedLine_ = true;
  }

 private:
  // Raw field: its CP932 bytes and whether it was quoted. nullopt at the end.
  std::optional<std::pair<std::string, bool>> Raw();
  void SkipLineEnd();

  std::string data_;
  size_t pos_ = 0;
  bool exists_ = false;
  bool lastEndedLine_ = true;
};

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

}  // namespace zel
