// The command line read before the window system: what starts, what answers and
// what is refused (the process-level check is tests/package/check-command-line.sh).
#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"

namespace {

CommandLineRequest Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "selvane");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, EachArgumentListLeadsToItsAction) {
    const struct {
        std::vector<const char*> args;
        CommandLineAction action;
        const char* error;
    } cases[] = {
        {{}, CommandLineAction::RUN, ""},
        {{"tune.mp3"}, CommandLineAction::RUN, ""},
        {{"-"}, CommandLineAction::RUN, ""},
        {{"--help"}, CommandLineAction::HELP, ""},
        {{"tune.mp3", "-h"}, CommandLineAction::HELP, ""},
        {{"--version"}, CommandLineAction::VERSION, ""},
        {{"--no-such-option"}, CommandLineAction::USAGE, "unknown option '--no-such-option'"},
        {{"-x", "--help"}, CommandLineAction::USAGE, "unknown option '-x'"},
        {{"--helpme"}, CommandLineAction::USAGE, "unknown option '--helpme'"},
        // Qt's own options, with their values, one dash or two
        {{"-platform", "offscreen", "tune.wav"}, CommandLineAction::RUN, ""},
        {{"--platform", "xcb"}, CommandLineAction::RUN, ""},
        {{"-style", "fusion"}, CommandLineAction::RUN, ""},
        {{"-style=fusion", "-reverse"}, CommandLineAction::RUN, ""},
        // a value is not read as an option
        {{"-title", "--version"}, CommandLineAction::RUN, ""},
        {{"-platform"}, CommandLineAction::USAGE, "option '-platform' needs a value"},
        {{"-reverse=1"}, CommandLineAction::USAGE, "unknown option '-reverse=1'"},
        {{"-platform=xcb"}, CommandLineAction::USAGE, "unknown option '-platform=xcb'"},
        // "--" ends the options: what follows are files, whatever they look like
        {{"--", "--version", "-x"}, CommandLineAction::RUN, ""},
    };
    for (const auto& c : cases) {
        std::string strArgs;
        for (const char* psz : c.args) strArgs += std::string(" ") + psz;
        const CommandLineRequest request = Parse(c.args);
        EXPECT_EQ(request.action, c.action) << "selvane" << strArgs;
        EXPECT_EQ(request.strError, c.error) << "selvane" << strArgs;
    }
}

}  // namespace
