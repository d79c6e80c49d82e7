#pragma once
// sondrix's command line: segments "/" + key + value + "/#" + key, one after the other, e.g.
//   /fs441/#fs44/emph0/#emph/gain1/#gain/waveA.WAV/#wave/path/home/u/REC/#path/...
// Values may contain "/" (Linux folders), so the text is read segment by segment from the left:
// a segment opens with "/" and a known key and runs to the first "/#" + that same key that is
// followed by "/", a blank or the end of the text.
//
// Malformed command lines give these results, never a crash:
//   - text between segments that opens no known key (blanks, a segment whose opening marker
//     is missing, an unknown key) is skipped up to the next "/";
//   - a segment whose closing marker is missing has an empty value and ends the reading
//     (everything after it belongs to it);
//   - a key given twice: the first segment counts;
//   - a key never given: empty.

#include <map>
#include <string>
#include <vector>

namespace zel::postproc {

// The keys zel sends.
inline const char* const kCommandKeys[] = {"fs44", "emph", "gain", "wave", "path", "form", "opti", "comp"};

// Every segment's value, blanks around it removed; the first of a key wins.
std::map<std::string, std::string> ParseCommandLine(const std::string& cmd);

// The value of `key` (upper and lower case distinct); empty when absent.
std::string GetCommandString(const std::string& cmd, const std::string& key);

// The program's arguments joined with one blank, as one command-line text.
std::string JoinArguments(const std::vector<std::string>& args);

// Splits encoder options into arguments as a POSIX shell splits words: blanks separate, single
// quotes keep everything, double quotes keep all but \" \\ \$ \` escapes, a backslash outside
// quotes keeps the next character. Nothing is expanded. A quote left open runs to the end
// (`unclosed` is then set).
std::vector<std::string> SplitWords(const std::string& text, bool* unclosed = nullptr);

// A command as the window shows it: arguments with blanks or quotes in double quotes.
std::string ShowCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace zel::postproc
