/*
 * Reads values out of a command line written as "/KEY value/#KEY", and splits, joins and shows
 * command texts. JoinArguments turns the separate arguments into one text, the form that
 * ParseCommandLine scans from left to right for known keys; GetCommandString picks one value from
 * that result. SplitWords and ShowCommand stand apart from this and deal with programs and their
 * arguments.
 */
#include "postproc/command_line.h"

#include <cstring>

namespace zel::postproc {
namespace {

// Blanks only, as zel trims the names it makes: the file zel writes is the file looked for here.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The known key that the text opens with at `pos` (just after a "/"), or empty.
std::string KeyAt(const std::string& cmd, size_t pos) {
  // The first match in table order wins, so where one key begins another, the longer must stand
  // first.
  for (const char* k : kCommandKeys)
    if (cmd.compare(pos, std::strlen(k), k) == 0) return k;
  return {};
}

}  // namespace

std::map<std::string, std::string> ParseCommandLine(const std::string& cmd) {
  std::map<std::string, std::string> values;
  size_t pos = cmd.find('/');
  while (pos != std::string::npos) {
    std::string key = KeyAt(cmd, pos + 1);
    if (key.empty()) {
      // Not a known key: only this slash is passed over, and the search goes on at the next one.
      pos = cmd.find('/', pos + 1);
      continue;
    }
    const std::string close = "/#" + key;
    size_t start = pos + 1 + key.size();
    size_t end = cmd.find(close, start);
    // A closing mark counts only before a slash, a blank, a tab or the end. With a key K, "/K
    // a/#Kb/#K" gives "a/#Kb".
    while (end != std::string::npos) {
      size_t after = end + close.size();
      if (after == cmd.size() || cmd[after] == '/' || cmd[after] == ' ' || cmd[after] == '\t') break;
      end = cmd.find(close, end + 1);
    }
    if (end == std::string::npos) {
      // Without a closing mark the key is noted with an empty value and the rest is not read.
      values.emplace(key, "");
      break;
    }
    // emplace keeps the first value when a key comes twice.
    values.emplace(key, Trim(cmd.substr(start, end - start)));
    pos = cmd.find('/', end + close.size());
  }
  return values;
}

std::string GetCommandString(const std::string& cmd, const std::string& key) {
  auto values = ParseCommandLine(cmd);
  auto it = values.find(key);
  // A missing key, an empty value and an unclosed one all give an empty text.
  return it == values.end() ? std::string() : it->second;
}

std::string JoinArguments(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::vector<std::string> SplitWords(const std::string& text, bool* unclosed) {
  std::vector<std::string> words;
  std::string cur;
  // Kept apart from `cur`, so that a quoted empty text still counts as a word: a "" b gives three.
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else cur += c;
    } else if (quote == '"') {
      if (c == '"') {
        // Only the quote ends, not the word: a"b c"d is the single word "ab cd".
        quote = 0;
      } else if (c == '\\' && i + 1 < text.size() && std::strchr("\"\\$`", text[i + 1])) {
        // Inside double quotes a backslash escapes only these four characters; before others it
        // stays in the text.
        cur += text[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '\'' || c == '"') quote = c;
      else if (c == '\\' && i + 1 < text.size()) cur += text[++i];
      else cur += c;
    }
  }
  // The last word has no blank after it. With an open quote it is still returned, and `unclosed`
  // reports that.
  if (inWord) words.push_back(cur);
  if (unclosed) *unclosed = quote != 0;
  return words;
}

std::string ShowCommand(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  for (const std::string& a : args) {
    out += ' ';
    // An empty argument is shown as a pair of quotes, as it would otherwise vanish from the line.
    if (a.empty() || a.find_first_of(" \t\"'") != std::string::npos) out += '"' + a + '"';
    else out += a;
  }
  return out;
}

}  // namespace zel::postproc
