// The private sound server scripts (PulseAudio, PipeWire): each passes the
// command's status through, leaves no server process or files behind, and
// refuses to run the command without a server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Script(const std::string& name) { return std::string(SELVANE_SOURCE_DIR) + "/scripts/" + name; }

// The process is gone or only waiting to be reaped.
bool Running(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(") ");
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class AudioServerScript : public ::testing::TestWithParam<const char*> {};

int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path TempFile(const char* name) {
    return fs::temp_directory_path() / (std::string("selvane-script-test-") + name);
}

TEST_P(AudioServerScript, RunsTheCommandAgainstItsOwnServerAndCleansUp) {
    fs::path out = TempFile("server");
    fs::remove(out);
    // The command sees a server of its own and its status comes back; it notes
    // the server's processes, which the control script keeps in pid files.
    int rc = RunShell(Script(GetParam()) + " sh -c 'pactl info >/dev/null && { echo \"$PULSE_SERVER\"; " +
                      "cat \"$(dirname \"$SELVANE_AUDIO_CONTROL\")\"/*.pid; } > " + out.string() + " && exit 7'");
    EXPECT_EQ(rc, 7);
    std::ifstream in(out);
    std::string server;
    std::getline(in, server);
    std::vector<std::string> pids;
    for (std::string pid; std::getline(in, pid);) pids.push_back(pid);
    in.close();
    fs::remove(out);
    EXPECT_FALSE(pids.empty()) << "no server process noted";
    for (const std::string& pid : pids) EXPECT_FALSE(Running(pid)) << "server process " << pid << " left running";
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

TEST_P(AudioServerScript, FailsWithoutRunningTheCommandWhenNoServerCanStart) {
    fs::path marker = TempFile("marker");
    fs::remove(marker);
    // Without the server program on the path the script cannot start one.
    int rc = RunShell("env PATH=/nonexistent /bin/bash " + Script(GetParam()) + " /usr/bin/touch " +
                      marker.string() + " 2>/dev/null");
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(fs::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioServerScript,
                         ::testing::Values("with-audio-server.sh", "with-pipewire-server.sh"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "PulseAudio" : "PipeWire");
                         });

}  // namespace
