// The program's own command line, read before the window system opens: --help,
// --version and files answer or start without a display, and a mistyped option
// is refused at once instead of being taken for a file or handed to Qt.
#pragma once

#include <string>

enum class CommandLineAction {
    RUN,      // start the program (files and Qt's own options as given)
    HELP,     // print the help text, exit 0
    VERSION,  // print the version, exit 0
    USAGE,    // a mistake: print the error and the usage on stderr, exit 2
};

struct CommandLineRequest {
    CommandLineAction action = CommandLineAction::RUN;
    std::string strError;  // for USAGE: what was wrong, naming the option
};

CommandLineRequest ParseCommandLine(int argc, const char* const argv[]);

// The help text without its last line, which names the guide's place.
const char* HelpText();
// One line of usage, as printed after a mistake.
const char* UsageLine();
