#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

/// The client's debug log. Once installed, every message goes to the usual sink (standard
/// error, the debugger on Windows) and, when a folder is given, to a rotating file there:
/// "zavru-vpn.log" and two older ones, 1 MiB each, every record led by its local time with the
/// offset from UTC. The client's own categories ("zavru.*") print their message alone: it
/// begins with its tag ("[xray] ", "[route] "...). A message that ends with a line break
/// loses that one break, so that a chunk of the core's output ends its record; line breaks
/// inside a message are kept as they are; a chunk of the core's output that holds nothing
/// but its line break (the end of a line that came in two reads) is no record at all.
///
/// The file keeps the client's own records and, of the core's output, only its warnings and
/// errors (core_lines::keeps), which are all the service forwards; a line of the core that
/// came in several chunks is judged whole.
namespace clientlog {

constexpr qint64 kFileBytes = 1024 * 1024;
constexpr int kFileCount = 3;

/// "logs" in the application's local data folder.
QString defaultFolder();

/// The text of one line, as both sinks show it (without the time stamp).
QString lineText(const char *category, const QString &message);

/// Installs the handler; an empty `folder` writes no file. Installing again replaces the folder.
void install(const QString &folder);
/// Puts back the handler that install() found.
void uninstall();

} // namespace clientlog
