// The spectrum view, right pane of the main window: a scrolling view over a
// fixed 1821 x 381 canvas showing the spectrum over the piano range, the note
// grid with the open strings and their harmonics, the pitch trace, the degree
// and name rows, and the key strip that sounds a note while it is pressed.
//
// Threads: everything here runs on the interface thread. The analysis thread
// reaches the view only through OnSpectrumReady, which the engine delivers on
// the interface thread; the key tone's device notices are queued to it as well.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRegion>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "engine/engine_host.h"
#include "engine/published_results.h"
#include "analysis/pitch_analysis.h"

class QMenu;
class QPainter;
class CDlgFullScreen;
class QVariantAnimation;

constexpr int CANVAS_WIDTH = 1821;
constexpr int CANVAS_HEIGHT = 381;
constexpr int PLOT_LEFT = 50;
constexpr int PLOT_RIGHT = 1810;
constexpr int PLOT_TOP = 10;
constexpr int PLOT_BOTTOM = 330;

// The context menu's commands.
constexpr int ID_KEY_C = 32771;  // 32771..32782: "1 = C" .. "1 = B"
constexpr int ID_KEY_B = 32782;
constexpr int ID_ZOOM_IN = 32783;
constexpr int ID_ZOOM_OUT = 32784;
constexpr int ID_SHOW_PLAYER = 32786;
constexpr int ID_FULL_SCREEN = 32787;
constexpr int ID_NOTATION = 32788;
constexpr int ID_PRECISE_PITCH = 32789;
constexpr int ID_FAST_READINGS = 32790;
constexpr int ID_SHOW_REPORT = 32791;
constexpr int ID_LARGE_TUNER = 32796;
constexpr int ID_FOLLOW_NOTE = 32797;
constexpr int ID_TAKE = 32798;
constexpr int ID_INPUT_DEFAULT = 32800;  // "System Default"; the listed inputs follow it

// Semitones above an open string, with the tile drawn there on the outer and the inner string.
struct HarmonicMark {
    int nSemitones;
    int nOuterTile;
    int nInnerTile;
};
extern const HarmonicMark g_HarmonicMarks[9];

// The open full-screen window, or null.
extern CDlgFullScreen* g_pDlgFullScreen;

class CGraphView : public QAbstractScrollArea, public ISpectrumView, public INoticeTarget {
    Q_OBJECT
public:
    explicit CGraphView(QWidget* parent = nullptr);
    ~CGraphView() override;

    // The first-show step (once per process): engine and key-tone hand-over,
    // the layers, the initial scroll, the view's stored key and zoom.
    void OnInitialUpdate();

    // ISpectrumView: from the analysis side; only schedules a repaint.
    void OnSpectrumReady() override;
    // INoticeTarget: the key tone's device reports here.
    void PostInputData(WaveIn* pDevice, WAVEHDR* pHdr) override;
    void PostOutputDone(WaveOut* pDevice, WAVEHDR* pHdr) override;
    void PostDeviceLost() override;

    // The stored key (0..12) and zoom step (0..6) with their defaults and limits.
    static int StoredMusicKey();
    static int StoredVerticalRatio();
    // Numbers, syllables or letters (0..2), as the last run left them.
    static int StoredNotationStyle();
    // Horizontal scroll position that the first show starts at for a client width.
    static int InitialScrollFor(int nClientWidth);
    // x of note line n (n = 88 is the closing line).
    static int NoteX(int n) { return PLOT_LEFT + 20 * n; }
    // The texts drawn: the degree of a note in a key (12 counts as 0) and
    // notation style, the percent label of grid line j (0 = top) at a zoom
    // step, and the frequency readout of a note.

    // The drawing steps. ComposeFrame runs paint steps 1 to 5 (background when
    // flagged, white frame, spectrum, AND-combine, readout) into m_dcFrame from
    // the published analysis results. It redoes only the areas the last frame's
    // curve, trace and readout covered and this frame's cover (everything after
    // a background redraw, a change of the layers' pixel ratio, or when
    // m_dcFrame was drawn on from outside); LastFrameChange says which, in
    // canvas pixels.
    void DrawBackground();
    void DrawSpectrum(const double* pSpectrum, const double* pHistory);
    void DrawNoteFrequency();
    void ComposeFrame();
    const QRegion& LastFrameChange() const { return m_rgnChanged; }
    // The spectrum's outline in the one-pixel blue pen at ratio 1, closed or
    // open (interface thread only).
    static void StrokeThinOutline(QPainter& painter, const QPoint* pPoints, int n, bool bClosed);

    // Both layers made anew for a device pixel ratio: the canvas stays 1821 x 381
    // in its own coordinates and is drawn at the screen's resolution. The view
    // follows its screen's ratio by itself; the background is redrawn next frame.
    void MakeLayers(qreal dPixelRatio);

    // Interaction.
    int NoteFromPoint(int x, int y) const;  // client coordinates; -1 when no note
    void OnCommand(int nId);                // the context menu's commands
    QMenu* BuildContextMenu();              // with checks, greying and texts as of now
    QPoint ContextMenuPosition(const QPoint& ptGlobal, bool bFromKeyboard) const;
    // The text of a context-menu item in the current interface language.
    static QString MenuText(int nId);
    // The input chosen from the menu ("" = the system's default): stored and used at once.
    void OnInputDevice(const std::string& strName);

    // Whether the player and the report are shown (the menu's checks); the
    // windows themselves are the controller's.
    bool m_bPlayerShown = false;
    bool m_bReportShown = false;
    QImage m_dcBackground;
    QImage m_dcFrame;
    int m_nCanvasWidth = 0;
    int m_nCanvasHeight = 0;
    int m_nMusicKey = 0;
    int m_nHoverNote = -1;
    int m_nNotation = 0;
    int m_nVerticalRatio = 3;
    int m_nPressedNote = -1;

    // Tests replace the modal run of the full-screen window.
    std::function<void(CDlgFullScreen&)> m_fnRunFullScreen;

    // Following the note: when the meter's note has been out of the pane for
    // a second, the pane scrolls smoothly to put it in the middle; a scroll by
    // hand pauses this for ten seconds. Called once per frame.
    bool m_bFollowNote = true;
    void FollowTheNote();
    bool IsFollowScrolling() const;
    // The clock of the following in milliseconds (monotonic); tests replace it.
    std::function<qint64()> m_fnNowMs;
    static constexpr int FOLLOW_DELAY_MS = 1000;
    static constexpr int FOLLOW_SCROLL_MS = 250;
    static constexpr int FOLLOW_PAUSE_MS = 10000;
    // The precise mode's trace: the newest TRACE_FRAMES frames of the pitch track
    // (3 s) in the column the 20 block estimates fill, each a block this high.
    static constexpr int TRACE_FRAMES = 258;
    static constexpr int TRACE_BLOCK_HEIGHT = 2;

signals:
    // The menu's window commands, for whoever owns those windows.
    void PlayerShownChanged(bool bShown);
    void ReportShownChanged(bool bShown);
    void LargeTunerRequested();
    // The take window: the recording or the player's file as a pitch curve.
    void TakeRequested();
    // The key strip's key or notation changed (other windows write notes the same way).
    void KeyNotationChanged(int nKey, int nNotation);
    // A key-strip note is about to sound: the engine output must fall silent first.
    void KeyToneStarting();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void UpdateScrollBars();
    void UpdateHover(const QPoint& ptClient);
    void StartKeyTone();
    void OpenFullScreen();

    void OnManualScroll();
    qint64 NowMs() const;

    bool m_bInitialScrollPending = false;
    qint64 m_nOffViewSince = -1;   // when the note left the pane; -1 while in view
    qint64 m_nManualScrollAt = -1;  // the last scroll by hand; -1 for none
    QVariantAnimation* m_pFollowAnim = nullptr;
    std::vector<double> m_Spectrum;                 // this frame's copy of the published spectrum
    std::array<double, PITCH_HISTORY> m_History{};  // and of the pitch history

    // What DrawSpectrum draws, worked out before any pixel is touched, so a
    // frame knows where it will draw.
    struct TraceBlock {
        QRect rc;
        QColor col;
    };
    void BuildSpectrumShape(const double* pSpectrum, const double* pHistory);
    // The precise mode's trace from the pitch track's frames (oldest first): the
    // newest TRACE_FRAMES (3 s) in the column the 20 block estimates fill.
    void BuildTrackTrace(const std::vector<CPublishedFrame>& frames);
    std::vector<CPublishedFrame> m_TraceFrames;
    uint64_t m_nTraceSerial = 0;
    void PaintSpectrumShape();
    QRect ReadoutBox() const;  // empty when no note is pointed at
    std::vector<QPoint> m_Points;
    std::vector<TraceBlock> m_Blocks;
    // The column of each bin up to the plot's right edge; made anew when the
    // note table's range changes.
    std::vector<int> m_BinColumn;
    double m_dColumnsA0 = 0, m_dColumnsCpp = 0;

    // Where the last composed frame drew over the background: per band of
    // TILE_COLUMNS columns the top row the curve reached (INT_MAX where none),
    // the trace blocks and the readout box.
    static constexpr int TILE_COLUMNS = 32;
    static constexpr int TILES = (CANVAS_WIDTH + TILE_COLUMNS - 1) / TILE_COLUMNS;
    std::array<int, TILES> m_CurveTop{};
    std::vector<QPoint> m_DrawnPoints;                // the last frame's outline
    std::vector<std::pair<int, int>> m_TilePoints;    // per band, the first and last point reaching into it
    // Strokes points nFirst..nEnd-1 of the outline (closed: as a polygon) in
    // the one-pixel blue line at the layers' pixel ratio, inside rcClip
    // (canvas pixels) when it is valid.
    void StrokeOutline(QPainter& painter, int nFirst, int nEnd, bool bClosed, const QRect& rcClip = QRect());
    std::vector<QRect> m_DrawnBlocks;
    QRect m_rcDrawnReadout;
    qint64 m_nFrameKey = 0;  // m_dcFrame's cache key as the last compose left it
    bool m_bLayersNew = false;
    QRegion m_rgnChanged;    // canvas pixels changed by the last compose
    QRegion m_rgnUnshown;    // canvas pixels composed but not yet painted on the pane
    bool m_bComposedForPaint = false;  // a compose since the last paint already holds the newest frame
    void AndWithBackground(const QRect& rc);
    void FillFrameWhite(const QRect& rc);
    QRect DeviceRect(const QRect& rc) const;
    QRect VisibleCanvasRect() const;
};
