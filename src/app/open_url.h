// Opening a web address or a local page with the desktop's default handler.
// Everything goes through one function so tests can watch what would open.
#pragma once

#include <QString>
#include <functional>

void OpenAddress(const QString& url);
// Replaces the opener (null restores the desktop's).
void SetAddressOpener(std::function<void(const QString&)> fn);

// The program's home page: the user guide installed with it, as a file:// URL
// (the source tree's copy when the program runs from its build folder).
QString HomePageAddress();
// The same guide as a path.
QString GuidePath();
// The article page the about box shows outside Japanese systems.
inline constexpr const char* ARTICLE_ADDRESS = "https://en.wikipedia.org/wiki/Erhu";
