// Small audio files made by our own code for the loader's tests and benchmark:
// RIFF files chunk by chunk (so malformed ones are easy to write) and MP3s
// encoded from our own generated PCM by the `lame` command-line encoder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace loader_fixtures {

using Bytes = std::vector<uint8_t>;

inline void PutLe16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutLe32(Bytes& b, uint32_t v) {
    PutLe16(b, v & 0xFFFF);
    PutLe16(b, v >> 16);
}

inline void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// One chunk: id, stated size (the real size unless given), contents, pad byte.
inline Bytes Chunk(const char* id, const Bytes& body, int64_t nStatedSize = -1, bool bPad = true) {
    Bytes b;
    PutId(b, id);
    PutLe32(b, nStatedSize < 0 ? static_cast<uint32_t>(body.size())
                               : static_cast<uint32_t>(nStatedSize));
    b.insert(b.end(), body.begin(), body.end());
    if (bPad && (body.size() & 1)) b.push_back(0);
    return b;
}

struct FmtFields {
    uint16_t wTag = 1;
    uint16_t nChannels = 1;
    uint32_t nRate = 44100;
    uint16_t wBits = 16;
    int32_t nBlockAlign = -1;  // -1: channels * bytes per sample
    int32_t nAvgBytes = -1;    // -1: rate * block align
};

// The contents of a "fmt " chunk, 16 bytes (more with nExtra bytes after cbSize).
inline Bytes FmtBody(const FmtFields& f, int nExtra = -1) {
    const uint32_t nAlign = f.nBlockAlign >= 0
                                ? static_cast<uint32_t>(f.nBlockAlign)
                                : static_cast<uint32_t>(f.nChannels * ((f.wBits + 7) / 8));
    Bytes b;
    PutLe16(b, f.wTag);
    PutLe16(b, f.nChannels);
    PutLe32(b, f.nRate);
    PutLe32(b, f.nAvgBytes >= 0 ? static_cast<uint32_t>(f.nAvgBytes) : f.nRate * nAlign);
    PutLe16(b, nAlign);
    PutLe16(b, f.wBits);
    if (nExtra >= 0) {
        PutLe16(b, static_cast<uint32_t>(nExtra));
        for (int i = 0; i < nExtra; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    return b;
}

// "RIFF" <size> "WAVE" followed by the given chunks.
inline Bytes Riff(const std::vector<Bytes>& chunks, int64_t nStatedSize = -1,
                  const char* form = "WAVE") {
    Bytes body;
    PutId(body, form);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body, nStatedSize, false);
}

// A plain PCM WAV file.
inline Bytes Wav(const FmtFields& f, const Bytes& data) {
    return Riff({Chunk("fmt ", FmtBody(f)), Chunk("data", data)});
}

inline Bytes Samples16(const std::vector<int16_t>& s) {
    Bytes b;
    for (int16_t v : s) PutLe16(b, static_cast<uint16_t>(v));
    return b;
}

// Interleaved 16-bit sines, one frequency per channel.
inline std::vector<int16_t> SinePcm(const std::vector<double>& freqs, uint32_t nRate,
                                    double dSeconds, double dAmplitude = 12000.0) {
    const size_t nFrames = static_cast<size_t>(dSeconds * nRate);
    std::vector<int16_t> pcm(nFrames * freqs.size());
    for (size_t i = 0; i < nFrames; ++i)
        for (size_t c = 0; c < freqs.size(); ++c)
            pcm[i * freqs.size() + c] = static_cast<int16_t>(
                dAmplitude * std::sin(2.0 * M_PI * freqs[c] * static_cast<double>(i) / nRate));
    return pcm;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh directory, removed with everything in it at the end.
class CTempDir {
public:
    CTempDir() {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "selvane-loader-XXXXXX").string();
        if (!::mkdtemp(strTemplate.data())) throw std::runtime_error("mkdtemp failed");
        m_path = strTemplate;
    }
    ~CTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& strName) const { return m_path / strName; }

private:
    std::filesystem::path m_path;
};

// Encodes interleaved 16-bit PCM (handed over as a WAV file) with `lame` (run directly, no shell).
// The output is MPEG-1 for 32-48 kHz, MPEG-2 for 16-24 kHz and MPEG-2.5 below. lame adds no tag
// unless asked; its first frame is an "Info" frame, itself a valid frame.
inline Bytes EncodeMp3(const std::vector<int16_t>& pcm, uint32_t nRate, int nChannels,
                       uint32_t nKbps, const std::vector<std::string>& extraArgs = {}) {
    CTempDir dir;
    const auto wavPath = dir / "in.wav";
    const auto mp3Path = dir / "out.mp3";
    FmtFields f;
    f.nChannels = static_cast<uint16_t>(nChannels);
    f.nRate = nRate;
    WriteFile(wavPath, Wav(f, Samples16(pcm)));

    char szRate[32];
    std::snprintf(szRate, sizeof szRate, "%g", nRate / 1000.0);
    const std::string strKbps = std::to_string(nKbps);
    std::vector<std::string> args = {"lame",       "--quiet", "-m", nChannels == 1 ? "m" : "s",
                                     "--resample", szRate,    "-b", strKbps};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.push_back(wavPath.string());
    args.push_back(mp3Path.string());

    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::execvp("lame", argv.data());
        ::_exit(127);
    }
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        throw std::runtime_error("lame failed (is the lame package installed?)");
    return ReadFile(mp3Path);
}

// An ID3v2.3 tag whose header states nSize bytes after the 10-byte header.
inline Bytes Id3Tag(uint32_t nSize) {
    Bytes b = {'I',
               'D',
               '3',
               3,
               0,
               0,
               static_cast<uint8_t>((nSize >> 21) & 0x7F),
               static_cast<uint8_t>((nSize >> 14) & 0x7F),
               static_cast<uint8_t>((nSize >> 7) & 0x7F),
               static_cast<uint8_t>(nSize & 0x7F)};
    b.resize(10 + nSize, 0);  // padding only
    return b;
}

inline Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

}  // namespace loader_fixtures
