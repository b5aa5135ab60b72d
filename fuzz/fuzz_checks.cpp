/*
 * Runs arbitrary bytes through the loaders and turns each broken promise into a text. A run
 * collects the loader's messages through a callback, hands them with the result to CheckOutcome,
 * adds tests of its own for that format, and plays loaded audio into the feed. An empty string
 * means that nothing was broken. The run functions only return the text; ending the process is
 * left to AbortOnViolation, so a caller can also inspect the result itself.
 */
#include "fuzz_loaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "player/file_feed.h"
#include "player/file_loader.h"

namespace {

// Feeds from the start and from the last frames on; the sanitizers catch any
// read outside the PCM. (A block from the middle reads nothing the start does
// not, and would cost a whole block each run.)
void FeedFrom(const CLoadedAudio& a) {
    static int16_t s_block[BLOCK_SAMPLES];
    // For a size of 100 the positions are 0, 99, 100 and 107. With empty PCM the n > 0 test keeps
    // n - 1 from wrapping round to the largest uint64_t.
    const uint64_t n = a.pcm.size();
    for (uint64_t nPos : {uint64_t{0}, n > 0 ? n - 1 : 0, n, n + 7})
        FillFeedBlock(nPos, a.format, a.pcm.data(), a.PcmBytes(), s_block);
}

// Returns the first broken rule, so later tests may rely on earlier ones. A failure and a success
// are judged by separate rules, and nKind and allowed each matter to only one of them.
std::string CheckOutcome(const char* pszWhat, bool bOk, const CLoadedAudio& a,
                         const std::vector<std::string>& messages, int nKind,
                         const std::set<std::string>& allowed) {
    const std::string strWhat = pszWhat;
    if (!bOk) {
        if (messages.size() != 1) return strWhat + ": a failure must say exactly one thing";
        // the fixed first line; a reason may follow on a second
        const std::string strFirst = messages[0].substr(0, messages[0].find('\n'));
        // A message without a newline is compared whole, since find then gives npos and substr
        // keeps everything.
        if (!allowed.count(strFirst))
            return strWhat + ": unexpected message \"" + messages[0] + "\"";
        if (a.nFileKind != FILE_NONE || !a.pcm.empty())
            return strWhat + ": a failure left something loaded";
        return {};
    }
    if (!messages.empty()) return strWhat + ": a success showed a message";
    if (a.nFileKind != nKind) return strWhat + ": wrong file kind";
    if (a.format.wFormatTag != WAVE_FORMAT_PCM) return strWhat + ": format is not PCM";
    if (a.format.nChannels == 0 || a.format.nBlockAlign == 0 || a.format.nSamplesPerSec == 0)
        return strWhat + ": unplayable format accepted";
    // what the output and the feed are given: 8- or 16-bit mono or stereo at a usual rate
    const WAVEFORMATEX& f = a.format;
    // The derived fields must agree with the basic ones: 16-bit stereo at 44100 Hz needs a block
    // align of 2 * 16 / 8 = 4 and 176400 bytes per second.
    if ((f.nChannels != 1 && f.nChannels != 2) ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
        f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 ||
        f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign || f.nSamplesPerSec < WAV_MIN_RATE ||
        f.nSamplesPerSec > WAV_MAX_RATE)
        return strWhat + ": a format the player cannot play was accepted";
    return {};
}

}  // namespace

CLoaderRun RunWavOnBytes(const uint8_t* pData, size_t nSize) {
    CLoaderRun run;
    std::vector<std::string> messages;
    const LoadMessageFn onMessage = [&](const std::string& s) { messages.push_back(s); };
    CLoadedAudio wav;
    run.bWavLoaded = LoadWavFromMemory(pData, nSize, wav, onMessage);
    run.strViolation = CheckOutcome("wav", run.bWavLoaded, wav, messages, FILE_WAV,
                                    {MSG_NOT_WAV, MSG_NOT_PCM, MSG_NO_MEMORY});
    // 8-bit frames of three channels become 16-bit stereo: the most any input grows
    if (run.strViolation.empty() && run.bWavLoaded && wav.pcm.size() > 2 * nSize)
        run.strViolation = "wav: more PCM than the file can give";
    if (run.bWavLoaded) FeedFrom(wav);
    return run;
}

std::string RunMp3HeaderOnBytes(const uint8_t* pData, size_t nSize) {
    // ParseMp3Header is given no length, so the four header bytes must be known to exist before
    // the call.
    if (nSize >= 4) {
        MPEGLAYER3WAVEFORMAT f;
        if (ParseMp3Header(pData, f) &&
            (f.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || (f.nChannels != 1 && f.nChannels != 2) ||
             f.nSamplesPerSec < 16000 || f.nSamplesPerSec > 48000))
            return "mp3 header: a description out of the tables";
    }
    int nMessages = 0;
    MPEGLAYER3WAVEFORMAT f;
    size_t nOffset = 0;
    const bool bOk =
        ParseMp3Stream(pData, nSize, f, nOffset, [&](const std::string&) { ++nMessages; });
    // Four bytes must remain at the reported start: with 10 bytes of input, offset 6 passes and 7
    // does not.
    if (bOk && (nMessages != 0 || nOffset + 4 > nSize)) return "mp3 stream: a start past the data";
    // Inputs under four bytes cannot get here with bOk set, so the three bytes compared exist.
    if (bOk && nOffset != 0 && std::memcmp(pData, "ID3", 3) != 0)
        return "mp3 stream: skipped bytes without a tag";
    if (!bOk && nMessages != 1) return "mp3 stream: a failure must say exactly one thing";
    return {};
}

CLoaderRun RunLoadersOnBytes(const uint8_t* pData, size_t nSize) {
    CLoaderRun run = RunWavOnBytes(pData, nSize);
    // A WAV violation ends the run here, so the MP3 result cannot overwrite it.
    if (!run.strViolation.empty()) return run;
    std::vector<std::string> messages;
    const LoadMessageFn onMessage = [&](const std::string& s) { messages.push_back(s); };

    messages.clear();
    CLoadedAudio mp3;
    run.bMp3Loaded = LoadMp3FromMemory(pData, nSize, mp3, onMessage);
    run.strViolation = CheckOutcome("mp3", run.bMp3Loaded, mp3, messages, FILE_MP3,
                                    {MSG_MP3_FORMAT, MSG_MP3_CONVERT, MSG_NO_MEMORY});
    // Runs only after CheckOutcome has passed, which rules out a zero nBlockAlign in the remainder
    // below. For 16-bit stereo, 4608 bytes are whole frames and 4610 are not.
    if (run.strViolation.empty() && run.bMp3Loaded) {
        if (mp3.format.wBitsPerSample != 16 ||
            (mp3.format.nChannels != 1 && mp3.format.nChannels != 2))
            run.strViolation = "mp3: not 16-bit mono or stereo";
        else if (mp3.pcm.empty() || mp3.pcm.size() % mp3.format.nBlockAlign != 0)
            run.strViolation = "mp3: PCM not whole frames";
    }
    if (run.bMp3Loaded) FeedFrom(mp3);
    return run;
}

void AbortOnViolation(const std::string& strViolation) {
    if (strViolation.empty()) return;
    // stderr is unbuffered, so the reason is written out before abort ends the process.
    std::fprintf(stderr, "loader check failed: %s\n", strViolation.c_str());
    std::abort();
}
