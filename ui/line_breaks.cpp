/*
 * Converts line breaks by plain replacement, moving between UTF-8 strings and QString.
 */
#include "ui/line_breaks.h"

namespace zel {

QString ToLineFeeds(const std::string& text) {
  QString t = QString::fromStdString(text);
  // Pairs go first, or CR LF would become two line feeds.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

std::string ToCrLf(const QString& text) {
  QString t = text;
  t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return t.toStdString();
}

}  // namespace zel
