/*
 * Holds the rules for the phrase slots apart from the widgets: a phrase number out of range stores
 * nothing and appends nothing.
 */
#include "editing/fixed_phrases.h"

#include "core/text.h"

namespace zel {

std::vector<std::string> FixedListRows(const Fixed& fixed) {
  return {fixed.FixedTitle.begin(), fixed.FixedTitle.end()};
}

std::vector<int> RowsAfterRefresh(int n) {
  // n = 4 gives 7, then 4; n = 9 is the last row and gives only itself.
  if (n <= 6) return {n + 3, n};
  if (n <= 8) return {9, n};
  return {n};
}

void StoreFixed(Fixed& fixed, int n, const std::string& title, const std::string& text) {
  if (n < 0 || n >= kFixedMax) return;
  std::u32string t = ToU32(title);
  // Cut by code point, so a multi-byte character is not split.
  if (t.size() > static_cast<size_t>(kFixedTitleMaxChars)) t.resize(kFixedTitleMaxChars);
  fixed.FixedTitle[n] = FromU32(t);
  fixed.FixedText[n] = text;
}

std::string AppendFixed(const Fixed& fixed, int n, const std::string& comment) {
  if (n < 0 || n >= kFixedMax) return comment;
  return comment + fixed.FixedText[n];
}

}  // namespace zel
