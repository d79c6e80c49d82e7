#pragma once
// Folders as they go onto the command lines of helper programs. Linux has no 8.3 names and no
// shell ever sees these command lines, so the "short" form is the absolute path; what remains
// of the rule is the fallback to the program's own folder and the trailing separator.
// A library of its own: sondrix links this and nothing else of zel's.

#include <string>

namespace zel {

// `folder` made absolute with a trailing "/" when it names an existing folder; otherwise
// `ownFolder` (the calling program's folder), likewise with a trailing "/".
std::string GetShortName(const std::string& folder, const std::string& ownFolder);

// GetShortName with the running program's folder as the fallback.
std::string GetShortName(const std::string& folder);

// The folder of the running program's executable.
std::string ProgramFolder();

}  // namespace zel
