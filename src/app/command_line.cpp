#include "app/command_line.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// The options QGuiApplication, QApplication and the xcb platform take out of
// argv themselves; they may be written with one dash or two.
constexpr const char* QT_OPTIONS_WITH_VALUE[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "session", "display", "name", "style",
    "stylesheet", "visual"};
// ... and these only as -name=value
constexpr const char* QT_OPTIONS_WITH_INLINE_VALUE[] = {"style", "stylesheet", "qmljsdebugger"};
constexpr const char* QT_FLAGS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap",
                                    "testability"};

bool IsOneOf(const std::string& str, const char* const* pBegin, const char* const* pEnd) {
    return std::any_of(pBegin, pEnd, [&str](const char* psz) { return str == psz; });
}

}  // namespace

CommandLineRequest ParseCommandLine(int argc, const char* const argv[]) {
    CommandLineRequest request;
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "--") == 0) break;  // the rest are files
        if (pszArg[0] != '-' || pszArg[1] == '\0') continue;  // a file (or "-")
        if (std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0) {
            request.action = CommandLineAction::HELP;
            return request;
        }
        if (std::strcmp(pszArg, "--version") == 0) {
            request.action = CommandLineAction::VERSION;
            return request;
        }
        std::string strName = pszArg + (pszArg[1] == '-' ? 2 : 1);
        const std::string::size_type nEquals = strName.find('=');
        const bool bInlineValue = nEquals != std::string::npos;
        if (bInlineValue) strName.erase(nEquals);
        if (bInlineValue) {
            if (IsOneOf(strName, std::begin(QT_OPTIONS_WITH_INLINE_VALUE),
                        std::end(QT_OPTIONS_WITH_INLINE_VALUE)))
                continue;
        } else if (IsOneOf(strName, std::begin(QT_OPTIONS_WITH_VALUE), std::end(QT_OPTIONS_WITH_VALUE))) {
            if (i + 1 >= argc) {
                request.action = CommandLineAction::USAGE;
                request.strError = std::string("option '") + pszArg + "' needs a value";
                return request;
            }
            ++i;
            continue;
        }
        if (!bInlineValue && IsOneOf(strName, std::begin(QT_FLAGS), std::end(QT_FLAGS))) continue;
        request.action = CommandLineAction::USAGE;
        request.strError = std::string("unknown option '") + pszArg + "'";
        return request;
    }
    return request;
}

const char* UsageLine() { return "Usage: selvane [FILE]\n       selvane --help | --version\n"; }

const char* HelpText() {
    return "Usage: selvane [FILE]\n"
           "\n"
           "Tuner, spectrum view, reference tones, metronome and recorder for erhu and\n"
           "zhonghu practice. A FILE (MP3 or WAV) opens in the player; when Selvane is\n"
           "already running, that copy comes to the front and opens it.\n"
           "\n"
           "  -h, --help     show this text and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are accepted too; \"--\" ends the\n"
           "options.\n";
}
