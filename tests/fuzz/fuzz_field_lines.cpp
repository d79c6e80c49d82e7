// The field-line reader on any bytes, read as records of one to four fields whose kinds (text or
// number) the first byte chooses. What must hold: reading ends, and what was read, written back
// with the writer, reads as the same values (a field that did not read counts as its default,
// empty text or 0, which is what a save writes for it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/field_lines.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Field {
  bool text;
  std::optional<std::string> s;
  std::optional<int64_t> n;
  bool operator==(const Field&) const = default;
};
using Records = std::vector<std::vector<Field>>;

Records ReadAll(const std::string& bytes, const std::vector<bool>& shape) {
  zel::FieldReader r(bytes);
  Records out;
  while (!r.atEnd()) {
    // Every record takes at least one byte, or reading would never end.
    zel::fuzz::Check(out.size() <= bytes.size(), "a record that takes no byte");
    std::vector<Field> rec;
    for (bool text : shape) {
      if (text) rec.push_back({true, r.Text(), std::nullopt});
      else rec.push_back({false, std::nullopt, r.Int()});
    }
    r.EndRecord();
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int count = 1 + data[0] % 4;
  std::vector<bool> shape;
  for (int i = 0; i < count; ++i) shape.push_back((data[0] >> (2 + i)) & 1);
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  Records first = ReadAll(bytes, shape);
  zel::FieldWriter w;
  for (auto& rec : first) {
    for (Field& f : rec) {
      if (f.text) {
        f.s = zel::fuzz::AsSaved(f.s.value_or(""));
        w.Text(*f.s);
      } else {
        f.n = f.n.value_or(0);
        w.Num(*f.n);
      }
    }
    w.EndLine();
  }
  const Records again = ReadAll(w.bytes(), shape);
  zel::fuzz::Check(again == first, "written fields read back different");
  return 0;
}
