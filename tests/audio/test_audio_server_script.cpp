// The private sound server script: passes the command's status through, leaves
// no server or files behind, and refuses to run the command without a server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(SELVANE_SOURCE_DIR) + "/scripts/with-audio-server.sh";

int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path TempFile(const char* name) {
    return fs::temp_directory_path() / (std::string("selvane-script-test-") + name);
}

TEST(AudioServerScript, RunsTheCommandAgainstItsOwnServerAndCleansUp) {
    fs::path out = TempFile("server");
    fs::remove(out);
    // The command sees a server of its own and its status comes back.
    int rc = RunShell(kScript + " sh -c 'pactl info >/dev/null && echo \"$PULSE_SERVER\" > " +
                      out.string() + " && exit 7'");
    EXPECT_EQ(rc, 7);
    std::ifstream in(out);
    std::string server;
    std::getline(in, server);
    fs::remove(out);
    ASSERT_EQ(server.rfind("unix:", 0), 0u) << server;
    const char* outer = std::getenv("PULSE_SERVER");
    if (outer) {
        EXPECT_NE(server, outer) << "it must not reuse a server it did not start";
    }
    // Afterwards its socket and directory are gone and nothing answers there.
    fs::path socket = server.substr(5);
    EXPECT_FALSE(fs::exists(socket.parent_path())) << socket;
    EXPECT_NE(RunShell("pactl -s " + server + " info >/dev/null 2>&1"), 0);
}

TEST(AudioServerScript, FailsWithoutRunningTheCommandWhenNoServerCanStart) {
    fs::path marker = TempFile("marker");
    fs::remove(marker);
    // Without the server program on the path the script cannot start one.
    int rc = RunShell("env PATH=/nonexistent /bin/bash " + kScript + " /usr/bin/touch " +
                      marker.string() + " 2>/dev/null");
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
