#pragma once
// sondrix's failure reports (one file per failed post-processing in the report folder, holding
// a history line) taken into zel's history.

#include <filesystem>
#include <functional>
#include <string>

namespace zel {

// Passes each report's line to `add` (oldest first), then `save`; the files are deleted only when
// `save` says the history is on disk. Returns the number of lines taken.
int TakeSondrixReports(const std::filesystem::path& dir,
                       const std::function<void(const std::string& line)>& add,
                       const std::function<bool()>& save);

}  // namespace zel
