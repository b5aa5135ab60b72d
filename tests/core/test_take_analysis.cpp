// The take: the notes of a whole rendered phrase, the export's lines, the same
// lines from the analyser, and a stretch of the take as the player's loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/track_fixture.h"
#include "player/ab_loop.h"
#include "player/file_loader.h"
#include "player/take_analysis.h"
#include "sound/note_scale.h"

namespace {

const double kCent = std::exp2(1.0 / 1200);

struct HeldNote {
    double dStart, dEnd;  // seconds of the steady pitch as rendered
    int nNote;
    double dCents;
    double dVibratoCents = 0;
    double dVibratoHz = 0;
};

// A melody of eleven held notes: legato steps, a rest, a slide, vibrato notes.
struct Melody {
    std::vector<PhrasePart> parts;
    std::vector<HeldNote> held;
};

Melody MakeMelody() {
    Melody m;
    double t = 0;
    auto add = [&](const PhrasePart& p, bool bHeld, int nNote = 0, double dCents = 0) {
        if (bHeld)
            m.held.push_back({t, t + p.dSeconds, nNote, dCents, p.dVibratoCents, p.dVibratoHz});
        m.parts.push_back(p);
        t += p.dSeconds;
    };
    auto note = [&](double dSeconds, int nNote, double dCents, double dVib = 0, double dVibHz = 0) {
        add({dSeconds, NoteHz(nNote) * std::pow(kCent, dCents), 0, dVib, dVibHz}, true, nNote,
            dCents);
    };
    add({0.2, 0}, false);
    note(0.5, 41, 0);           // D4
    note(0.5, 43, 8);           // E4, legato, a little sharp
    note(0.5, 45, -12);         // F#4 flat
    note(0.7, 46, 0, 25, 5.5);  // G4 with vibrato
    add({0.25, 0}, false);      // a rest
    note(0.6, 48, 20);          // A4 sharp
    // a slide of 300 ms up a fourth to D5
    add({0.3, NoteHz(48) * std::pow(kCent, 20), NoteHz(53) * std::pow(kCent, -5)}, false);
    note(0.8, 53, -5, 35, 6.0);  // D5 with a wide vibrato
    note(0.5, 51, 3);            // C5, legato
    note(0.5, 50, -25);          // B4 far flat
    note(0.9, 48, 0, 20, 5.0);   // A4 with vibrato
    note(0.5, 46, 10);           // G4
    add({0.3, 0}, false);
    return m;
}

std::vector<int16_t> MelodySamples(const Melody& m) { return RenderPhrase(m.parts, 11).samples; }

TEST(TakeAnalysis, EveryHeldNoteOfARenderedMelodyOnceWithItsTimesCentreAndVibrato) {
    const Melody m = MakeMelody();
    const std::vector<int16_t> x = MelodySamples(m);
    CTakeAnalysis take;
    double dLast = 0;
    int nCalls = 0;
    ASSERT_TRUE(take.AnalyseSamples(x.data(), x.size(), *theDoreme.Snapshot(), [&](double d) {
        EXPECT_GE(d, dLast);
        dLast = d;
        ++nCalls;
        return true;
    }));
    EXPECT_DOUBLE_EQ(dLast, 1.0);
    EXPECT_GT(nCalls, 10);
    EXPECT_NEAR(take.Seconds(), x.size() / 44100.0, 1e-9);
    EXPECT_EQ(take.Frames().size(), x.size() / TRACK_HOP_SAMPLES);

    const std::vector<CNote>& notes = take.Notes();
    ASSERT_EQ(notes.size(), m.held.size()) << FormatTakeCsv(notes);
    for (size_t i = 0; i < notes.size(); ++i) {
        const CNote& n = notes[i];
        const HeldNote& h = m.held[i];
        SCOPED_TRACE("note " + std::to_string(i) + ": " + FormatTakeCsvRow(n));
        EXPECT_EQ(n.nNoteIndex, h.nNote);
        EXPECT_NEAR(n.dStartSeconds, h.dStart, 0.06);
        EXPECT_NEAR(n.dEndSeconds, h.dEnd, 0.06);
        EXPECT_NEAR(n.dMeanCents, h.dCents, 2.0);
        if (h.dVibratoCents > 0) {
            EXPECT_NEAR(n.vibrato.dCents, h.dVibratoCents, 0.15 * h.dVibratoCents);
            EXPECT_NEAR(n.vibrato.dHz, h.dVibratoHz, 0.15 * h.dVibratoHz);
        } else {
            EXPECT_EQ(n.vibrato.dHz, 0.0);
        }
    }

    // The curve: a pitch where the melody holds a note, none in the rest.
    const double dRest = m.held[3].dEnd + 0.1;
    EXPECT_FALSE(take.Frames()[take.FrameAt(dRest)].HasPitch());
    const CTakeFrame& f = take.Frames()[take.FrameAt((m.held[4].dStart + m.held[4].dEnd) / 2)];
    ASSERT_TRUE(f.HasPitch());
    EXPECT_EQ(f.nNote, 48);
    EXPECT_NEAR(f.fCents, 20, 3);
    // Half an hour of frames fits well under 50 MiB.
    EXPECT_LT(1800.0 * 44100 / TRACK_HOP_SAMPLES * sizeof(CTakeFrame), 50.0 * 1024 * 1024 / 10);
}

TEST(TakeAnalysis, GivingUpLeavesNothing) {
    const Melody m = MakeMelody();
    const std::vector<int16_t> x = MelodySamples(m);
    CTakeAnalysis take;
    EXPECT_FALSE(take.AnalyseSamples(x.data(), x.size(), *theDoreme.Snapshot(),
                                     [](double d) { return d < 0.3; }));
    EXPECT_TRUE(take.Frames().empty());
    EXPECT_TRUE(take.Notes().empty());
}

TEST(TakeAnalysis, CsvHeaderAndRow) {
    CNote n;
    n.dStartSeconds = 1.23456;
    n.dEndSeconds = 2.5;
    n.nNoteIndex = 49;
    n.dMeanCents = -12.345;
    n.vibrato.dCents = 24.5;
    n.vibrato.dHz = 5.55;
    EXPECT_EQ(FormatTakeCsv({n}),
              "start_s,end_s,note,note_index,mean_cents,vibrato_cents,vibrato_hz\n"
              "1.235,2.500,#A/bB4,49,-12.35,24.50,5.55\n");
    EXPECT_EQ(FormatTakeCsv({}), std::string(TAKE_CSV_HEADER) + "\n");
}

void PutLe(std::ofstream& f, uint32_t v, int nBytes) {
    for (int i = 0; i < nBytes; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// The analyser prints the very lines the take window exports for the same file.
TEST(TakeAnalysis, AnalyserPrintsTheTakesCsv) {
    const Melody m = MakeMelody();
    const std::vector<int16_t> x = MelodySamples(m);
    // stereo 48 kHz, so the file goes through the feed's resampling
    const int nRate = 48000;
    const uint32_t nFrames = static_cast<uint32_t>(x.size() * nRate / 44100);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("take_" + std::to_string(getpid()) + ".wav"))
            .string();
    {
        std::ofstream f(path, std::ios::binary);
        f.write("RIFF", 4);
        PutLe(f, 36 + nFrames * 4, 4);
        f.write("WAVEfmt ", 8);
        for (uint32_t v : {16u, 1u, 2u, static_cast<uint32_t>(nRate), nRate * 4u, 4u, 16u})
            PutLe(f, v,
                  v == 16u && f.tellp() == 16 ? 4 : (f.tellp() == 24 || f.tellp() == 28 ? 4 : 2));
        f.write("data", 4);
        PutLe(f, nFrames * 4, 4);
        for (uint32_t i = 0; i < nFrames; ++i) {
            const int16_t v =
                x[std::min<size_t>(x.size() - 1, static_cast<size_t>(i) * 44100 / nRate)];
            PutLe(f, static_cast<uint16_t>(v), 2);
            PutLe(f, static_cast<uint16_t>(v), 2);
        }
    }
    CLoadedAudio audio;
    ASSERT_TRUE(LoadAudioFile(path, audio, [](const std::string& s) { ADD_FAILURE() << s; }));
    ASSERT_EQ(audio.format.nSamplesPerSec, 48000u);
    ASSERT_EQ(audio.format.nChannels, 2);
    CTakeAnalysis take;
    ASSERT_TRUE(take.AnalyseAudio(audio, *theDoreme.Snapshot()));
    EXPECT_EQ(take.Notes().size(), m.held.size());

    FILE* pipe =
        ::popen((std::string(SELVANE_ANALYZE_EXE) + " --notes --csv " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, FormatTakeCsv(take.Notes()));
    std::filesystem::remove(path);
}

TEST(TakeAnalysis, StretchBecomesTheLoop) {
    WAVEFORMATEX stereo48;
    stereo48.nChannels = 2;
    stereo48.nSamplesPerSec = 48000;
    stereo48.wBitsPerSample = 16;
    stereo48.nBlockAlign = 4;
    stereo48.nAvgBytesPerSec = 192000;
    WAVEFORMATEX mono44 = stereo48;
    mono44.nChannels = 1;
    mono44.nSamplesPerSec = 44100;
    mono44.nBlockAlign = 2;
    mono44.nAvgBytesPerSec = 88200;
    const uint32_t n10s48 = 10 * 192000, n10s44 = 10 * 88200;
    struct Case {
        const char* szWhat;
        double dFrom, dTo;
        const WAVEFORMATEX* pFmt;
        uint32_t nBytes;
        bool bOk;
        int64_t nA, nB;
    };
    const Case cases[] = {
        {"a stretch of 2 s", 1.0, 3.0, &stereo48, n10s48, true, 192000, 3 * 192000},
        {"dragged leftwards", 3.0, 1.0, &stereo48, n10s48, true, 192000, 3 * 192000},
        {"mono at the take's own rate", 0.5, 1.5, &mono44, n10s44, true, 44100, 3 * 44100},
        {"past the end", 9.0, 12.0, &mono44, n10s44, true, 9 * 88200, n10s44},
        {"a click-sized stretch is widened to 500 ms about its middle", 2.0, 2.1, &stereo48, n10s48,
         true, 2 * 192000 + 9600 - 48000, 2 * 192000 + 9600 + 48000},
        {"widened at the start stays inside", 0.0, 0.1, &stereo48, n10s48, true, 0, 96000},
        {"widened at the end stays inside", 9.95, 10.0, &stereo48, n10s48, true, n10s48 - 96000,
         n10s48},
        {"a file shorter than a loop", 0.0, 0.3, &stereo48, 96000 - 4, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        int64_t nA = -1, nB = -1;
        ASSERT_EQ(StretchToLoopBytes(c.dFrom, c.dTo, *c.pFmt, c.nBytes, nA, nB), c.bOk);
        if (!c.bOk) continue;
        EXPECT_EQ(nA, c.nA);
        EXPECT_EQ(nB, c.nB);
        // What the player's loop rules take.
        CAbLoop loop;
        loop.MarkA(nA);
        EXPECT_TRUE(loop.MarkB(nB, CAbLoop::MinBytes(c.pFmt->nBlockAlign, c.pFmt->nSamplesPerSec)));
        EXPECT_EQ(nA % c.pFmt->nBlockAlign, 0);
        EXPECT_EQ(nB % c.pFmt->nBlockAlign, 0);
        EXPECT_LE(nB, static_cast<int64_t>(c.nBytes));
    }
}

}  // namespace
