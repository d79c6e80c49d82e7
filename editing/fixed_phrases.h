#pragma once
// Fixed phrases: ten headings with texts that the entry forms append to a comment.

#include <string>
#include <vector>

#include "core/data_files.h"

namespace zel {

inline constexpr int kFixedTitleMaxChars = 25;

// The heading list: row n is phrase n.
std::vector<std::string> FixedListRows(const Fixed& fixed);

// The rows selected one after the other after 更新 of row n, so the rows after it come into
// view and row n stays selected: n + 3 (n <= 6) or 9 (n = 7, 8), then n.
std::vector<int> RowsAfterRefresh(int n);

// 更新: stores heading and text into phrase n (heading cut to 25 characters).
void StoreFixed(Fixed& fixed, int n, const std::string& title, const std::string& text);

// 挿入: the comment with phrase n appended at its end (heading never inserted).
std::string AppendFixed(const Fixed& fixed, int n, const std::string& comment);

}  // namespace zel
