#pragma once
// Line breaks between stored texts (CR LF, as the data files and message texts hold them) and
// Qt's text widgets (line feeds).

#include <string>

#include <QString>

namespace zel {

// CR LF and lone CR become line feeds.
QString ToLineFeeds(const std::string& text);
// Line feeds become CR LF.
std::string ToCrLf(const QString& text);

}  // namespace zel
