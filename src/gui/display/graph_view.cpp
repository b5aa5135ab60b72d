// Threads: all of this runs on the interface thread. The analysis results are
// read through the engine's published copies (each array whole from one pass).
#include "gui/display/graph_view.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QVariantAnimation>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QtMath>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/common/view_settings.h"
#include "gui/common/ui_font.h"
#include "gui/display/dlg_full_screen.h"
#include "gui/display/harmonic_tiles.h"
#include "gui/common/text_drawing.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"
#include "sound/key_tone.h"

const HarmonicMark g_HarmonicMarks[9] = {
    {4, 153, 150}, {5, 156, 157}, {7, 154, 151}, {9, 153, 150}, {12, 155, 152},
    {16, 153, 150}, {19, 158, 159}, {24, 160, 161}, {28, 162, 163},
};

CDlgFullScreen* g_pDlgFullScreen = nullptr;

namespace {

constexpr int ID_INPUT_MENU = 32799;  // the submenu's own text

const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 223, 0);

// Pen kinds of the grid, all one pixel wide.
enum class Pen { SolidGrey, Red, Green, DottedGrey };

// A one-pixel line from (x0, y0) towards (x1, y1) without its end point (only
// vertical and horizontal lines occur). A dotted line runs 3 pixels on, 3 off
// from its start, and its gaps are painted in the background colour.
void GridLine(QPainter& p, int x0, int y0, int x1, int y1, Pen pen) {
    const bool bVertical = (x0 == x1);
    const int nLength = bVertical ? std::abs(y1 - y0) : std::abs(x1 - x0);
    if (nLength == 0) return;
    const int nStep = bVertical ? (y1 > y0 ? 1 : -1) : (x1 > x0 ? 1 : -1);
    auto rect = [&](int from, int count) {
        // from/count along the line, as a rectangle
        const int a = (bVertical ? y0 : x0) + nStep * from;
        const int b = a + nStep * (count - 1);
        const int lo = std::min(a, b);
        return bVertical ? QRect(x0, lo, 1, count) : QRect(lo, y0, count, 1);
    };
    if (pen != Pen::DottedGrey) {
        const QColor& col = pen == Pen::Red ? kRed : pen == Pen::Green ? kGreen : kGrey;
        p.fillRect(rect(0, nLength), col);
        return;
    }
    p.fillRect(rect(0, nLength), kWhite);
    for (int i = 0; i < nLength; i += 6) p.fillRect(rect(i, std::min(3, nLength - i)), kGrey);
}

// The fixed face the percent labels and the degree row ask for, with its
// metric twin where the face itself is not installed.
QFont ArialFont(int nCellHeight, int nWeight) {
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    return FitCellHeight(font, nCellHeight, nWeight);
}

// Truncation toward zero of a value that may be huge or not finite.
int TruncToInt(double v) {
    if (!std::isfinite(v)) return v > 0 ? 1 << 30 : -(1 << 30);
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

}  // namespace

CGraphView::CGraphView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(1);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // Cursor updates follow the pointer even without a button held.
    viewport()->setMouseTracking(true);
    m_Spectrum.assign(SPECTRUM_BINS, 0.0);
    // Actions are the user's (drag, click, wheel, keys); values set by the
    // program are not.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] { OnManualScroll(); });
    connect(horizontalScrollBar(), &QScrollBar::sliderPressed, this, [this] { OnManualScroll(); });
}

CGraphView::~CGraphView() {
    // The view stops its key tone, and the analysis must no longer reach it.
    if (theKeyTone.m_pView == this) {
        theKeyTone.Stop();
        theKeyTone.m_pView = nullptr;
    }
    ISpectrumView* pSelf = this;
    theEngine.m_pGraphView.compare_exchange_strong(pSelf, nullptr);
}

// ---------------------------------------------------------------------------
// Set-up

void CGraphView::OnInitialUpdate() {
    static bool s_bDone = false;
    if (s_bDone) return;
    s_bDone = true;

    theEngine.m_pGraphView = this;

    MakeLayers(viewport()->devicePixelRatioF());
    m_nCanvasWidth = CANVAS_WIDTH;
    m_nCanvasHeight = CANVAS_HEIGHT;
    UpdateScrollBars();

    // The pane has its real width only once the frame is shown.
    if (isVisible())
        horizontalScrollBar()->setValue(InitialScrollFor(width()));
    else
        m_bInitialScrollPending = true;

    theDoreme.m_bRedrawBackground = true;
    m_dcBackground.fill(kWhite);

    m_nMusicKey = StoredMusicKey();
    m_nVerticalRatio = StoredVerticalRatio();
    m_nNotation = StoredNotationStyle();
    m_bFollowNote = ReadViewSetting("FollowNote", 1) != 0;

    theKeyTone.Init(this);
}

int CGraphView::InitialScrollFor(int nClientWidth) {
    // The middle-left of the keyboard in view, where the instrument plays.
    const int e = CANVAS_WIDTH - nClientWidth;
    return e > 64 ? (e / 16) * 7 : 0;
}

int CGraphView::StoredMusicKey() {
    int nKey = ReadViewSetting("MusicKey", 0);
    if (nKey < 0) nKey = 0;
    if (nKey > 12) nKey = 12;
    return nKey;
}

int CGraphView::StoredVerticalRatio() {
    // The step indexes a seven-entry table: an edited store must not take it outside.
    return qBound(0, ReadViewSetting("VerticalRatioKey", 3), 6);
}

int CGraphView::StoredNotationStyle() { return qBound(0, ReadViewSetting("NotationStyle", 0), 2); }

void CGraphView::UpdateScrollBars() {
    const QSize vp = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, m_nCanvasWidth - vp.width()));
    h->setPageStep(std::max(1, vp.width()));
    h->setSingleStep(std::max(1, m_nCanvasWidth / 100));
    v->setRange(0, std::max(0, m_nCanvasHeight - vp.height()));
    v->setPageStep(std::max(1, vp.height()));
    v->setSingleStep(std::max(1, m_nCanvasHeight / 100));
}

void CGraphView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void CGraphView::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    if (m_bInitialScrollPending) {
        m_bInitialScrollPending = false;
        UpdateScrollBars();
        horizontalScrollBar()->setValue(InitialScrollFor(width()));
    }
}

void CGraphView::scrollContentsBy(int, int) { viewport()->update(); }

// ---------------------------------------------------------------------------
// Drawing

void CGraphView::MakeLayers(qreal dPixelRatio) {
    if (!(dPixelRatio > 0) || dPixelRatio > 16) dPixelRatio = 1;
    const QSize size(qCeil(CANVAS_WIDTH * dPixelRatio), qCeil(CANVAS_HEIGHT * dPixelRatio));
    for (QImage* pLayer : {&m_dcBackground, &m_dcFrame}) {
        *pLayer = QImage(size, QImage::Format_RGB32);
        pLayer->setDevicePixelRatio(dPixelRatio);
        pLayer->fill(kWhite);
    }
    m_bLayersNew = true;
}

void CGraphView::OnSpectrumReady() {
    // The engine calls this on the interface thread; from elsewhere the repaint
    // is handed over to it.
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(this, [this] { OnSpectrumReady(); }, Qt::QueuedConnection);
        return;
    }
    // While the full-screen window is open it shows the frame instead of the
    // pane; it is fed here directly, as the pane lies hidden beneath it.
    if (g_pDlgFullScreen && !m_dcFrame.isNull()) {
        ComposeFrame();
        g_pDlgFullScreen->CanvasChanged(m_rgnChanged);
        m_rgnUnshown += m_rgnChanged;  // the pane catches up after the window closes
        return;
    }
    if (m_dcFrame.isNull() || !viewport()->isVisible()) {
        viewport()->update();
        return;
    }
    // The frame is composed now, so that only what changed is repainted.
    if (viewport()->devicePixelRatioF() != m_dcFrame.devicePixelRatio()) MakeLayers(viewport()->devicePixelRatioF());
    ComposeFrame();
    m_rgnUnshown += m_rgnChanged;
    FollowTheNote();
    const QPoint ptScroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    m_rgnUnshown &= VisibleCanvasRect();
    if (!m_rgnUnshown.isEmpty()) {
        m_bComposedForPaint = true;
        viewport()->update(m_rgnUnshown.translated(-ptScroll));
    }
}

QRect CGraphView::VisibleCanvasRect() const {
    return viewport()->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value()) &
           QRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
}

QRect CGraphView::DeviceRect(const QRect& rc) const {
    const qreal r = m_dcFrame.devicePixelRatio();
    if (r == 1) return rc & m_dcFrame.rect();
    const int x0 = qFloor(rc.left() * r), y0 = qFloor(rc.top() * r);
    const int x1 = qCeil((rc.right() + 1) * r), y1 = qCeil((rc.bottom() + 1) * r);
    return QRect(x0, y0, x1 - x0, y1 - y0) & m_dcFrame.rect();
}

void CGraphView::FillFrameWhite(const QRect& rc) {
    const QRect d = DeviceRect(rc);
    for (int y = d.top(); y <= d.bottom(); ++y)
        std::fill_n(reinterpret_cast<quint32*>(m_dcFrame.scanLine(y)) + d.left(), d.width(), 0xFFFFFFFFu);
}

void CGraphView::AndWithBackground(const QRect& rc) {
    // Lines, tiles and text of the background darken what lies under them;
    // its white lets the spectrum through. A plain loop: the toolkit's raster
    // operation goes pixel by pixel through worker threads at several times the cost.
    const QRect d = DeviceRect(rc);
    for (int y = d.top(); y <= d.bottom(); ++y) {
        auto* pDst = reinterpret_cast<quint32*>(m_dcFrame.scanLine(y)) + d.left();
        const auto* pSrc = reinterpret_cast<const quint32*>(m_dcBackground.constScanLine(y)) + d.left();
        for (int x = 0; x < d.width(); ++x) pDst[x] &= pSrc[x];
    }
}

QRect CGraphView::ReadoutBox() const {
    const int n = m_nHoverNote;
    if (n < 0 || n >= NOTE_COUNT) return {};
    return QRect(NoteX(n) - 40, 314, 80, 16);
}

void CGraphView::ComposeFrame() {
    if (m_dcFrame.isNull()) return;
    // Anyone else's drawing on the frame layer changes its key: then the whole
    // frame is made again, as after a new background.
    bool bWhole = m_bLayersNew || m_dcFrame.cacheKey() != m_nFrameKey;
    if (std::exchange(theDoreme.m_bRedrawBackground, false) || m_bLayersNew) {
        DrawBackground();
        bWhole = true;
    }
    m_bLayersNew = false;
    ReadPublishedSpectrum(m_Spectrum);
    ReadPublishedHistory(m_History);
    const double dColumnsA0 = m_dColumnsA0, dColumnsCpp = m_dColumnsCpp;
    BuildSpectrumShape(m_Spectrum.data(), m_History.data());
    if (theEngine.m_bPrecisePitch.load()) {
        // The precise mode's trace is the pitch track's, frame by frame.
        m_nTraceSerial = ReadTrackFrames(m_nTraceSerial, m_TraceFrames);
        if (m_TraceFrames.size() > size_t(TRACE_FRAMES))
            m_TraceFrames.erase(m_TraceFrames.begin(), m_TraceFrames.end() - TRACE_FRAMES);
        BuildTrackTrace(m_TraceFrames);
    }
    // The outline's points stand in the same columns frame after frame while
    // the note table's range holds; only their heights change.
    const bool bSameColumns = dColumnsA0 == m_dColumnsA0 && dColumnsCpp == m_dColumnsCpp &&
                              m_DrawnPoints.size() == m_Points.size();
    const size_t nPoints = m_Points.size();
    if (!bSameColumns || m_TilePoints.empty()) {
        // Per band of columns (a pixel of room each side), the points whose
        // segments reach into it.
        m_TilePoints.assign(TILES, {0, -1});
        for (int t = 0; t < TILES; ++t) {
            const int c0 = t * TILE_COLUMNS - 1, c1 = t * TILE_COLUMNS + TILE_COLUMNS;
            int lo = int(nPoints), hi = -1;
            for (size_t k = 0; k < nPoints; ++k) {
                const int x = m_Points[k].x();
                if (x >= c0 && x <= c1) {
                    lo = std::min(lo, int(k));
                    hi = std::max(hi, int(k));
                } else if (x < c0) {
                    lo = int(k);  // its segment to the next point may reach in
                } else if (x > c1) {
                    hi = std::max(hi, int(k));
                    break;
                }
            }
            if (lo < int(nPoints) && hi >= 0) m_TilePoints[t] = {std::max(0, lo - 1), std::min(int(nPoints) - 1, hi + 1)};
        }
    }

    // Where this frame draws: each band of columns from the highest point of
    // the outline's segments in it down to the baseline, each trace block, the readout.
    std::array<int, TILES> top;
    top.fill(INT_MAX);
    for (size_t k = 0; k < nPoints; ++k) {
        const QPoint& a = m_Points[k];
        const QPoint& b = m_Points[(k + 1) % nPoints];
        const int t0 = std::clamp(std::min(a.x(), b.x()) - 1, 0, CANVAS_WIDTH - 1) / TILE_COLUMNS;
        const int t1 = std::clamp(std::max(a.x(), b.x()) + 1, 0, CANVAS_WIDTH - 1) / TILE_COLUMNS;
        const int y = std::min(a.y(), b.y());
        for (int t = t0; t <= t1; ++t) top[t] = std::min(top[t], y);
    }
    std::vector<QRect> blocks;
    blocks.reserve(m_Blocks.size());
    for (const TraceBlock& block : m_Blocks) blocks.push_back(block.rc);
    const QRect rcReadout = ReadoutBox();

    // What changes: the bands whose outline moved, and where the last frame's
    // trace and readout were and this frame's are.
    const QRect rcCanvas(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
    std::vector<QRect> others;
    others.insert(others.end(), m_DrawnBlocks.begin(), m_DrawnBlocks.end());
    others.insert(others.end(), blocks.begin(), blocks.end());
    // The trace as one rectangle where its blocks stand close together.
    QRect rcTrace;
    int nTraceArea = 0;
    for (QRect& rc : others) {
        rc &= rcCanvas;
        rcTrace |= rc;
        nTraceArea += rc.width() * rc.height();
    }
    if (!rcTrace.isEmpty() && rcTrace.width() * rcTrace.height() <= 3 * nTraceArea) others.assign(1, rcTrace);
    others.push_back(m_rcDrawnReadout & rcCanvas);
    others.push_back(rcReadout & rcCanvas);
    others.erase(std::remove_if(others.begin(), others.end(), [](const QRect& rc) { return rc.isEmpty(); }),
                 others.end());
    std::array<bool, TILES> bTileDirty{};
    std::array<int, TILES> tileTop{};
    int nDirtyTiles = 0;
    for (int t = 0; t < TILES; ++t) {
        tileTop[t] = std::min(top[t], m_CurveTop[t]);
        if (tileTop[t] == INT_MAX) continue;
        bool bDirty = bWhole || !bSameColumns || top[t] != m_CurveTop[t];
        for (int k = m_TilePoints[t].first; !bDirty && k <= m_TilePoints[t].second; ++k)
            bDirty = m_Points[k].y() != m_DrawnPoints[k].y();
        // A block or the readout whitened over the outline: it is drawn again there.
        const QRect rcBand(t * TILE_COLUMNS - 1, tileTop[t] - 1, TILE_COLUMNS + 2, PLOT_BOTTOM + 3 - tileTop[t]);
        for (size_t k = 0; !bDirty && k < others.size(); ++k) bDirty = others[k].intersects(rcBand);
        bTileDirty[t] = bDirty;
        nDirtyTiles += bDirty;
    }
    // Nearly all bands: the outline is drawn whole, and every band it covers is redone.
    const bool bOutlineWhole = bWhole || !bSameColumns || nDirtyTiles > TILES * 3 / 4;
    std::vector<QRect> dirty;
    auto bandRect = [&](int t) {
        return QRect(t * TILE_COLUMNS - 1, tileTop[t] - 1, TILE_COLUMNS + 2, PLOT_BOTTOM + 3 - tileTop[t]) & rcCanvas;
    };
    if (bWhole) {
        dirty.push_back(rcCanvas);
    } else {
        // Neighbouring bands of about the same height go as one rectangle.
        QRect rcRun;
        for (int t = 0; t < TILES; ++t) {
            if (tileTop[t] == INT_MAX || !(bOutlineWhole || bTileDirty[t])) {
                if (!rcRun.isEmpty()) dirty.push_back(rcRun);
                rcRun = QRect();
                continue;
            }
            const QRect rcBand = bandRect(t);
            if (!rcRun.isEmpty() && std::abs(rcBand.top() - rcRun.top()) <= 16) {
                rcRun |= rcBand;
            } else {
                if (!rcRun.isEmpty()) dirty.push_back(rcRun);
                rcRun = rcBand;
            }
        }
        if (!rcRun.isEmpty()) dirty.push_back(rcRun);
        dirty.insert(dirty.end(), others.begin(), others.end());
    }
    // Overlapping parts are done twice: white, then AND with the same
    // background, comes out the same.
    for (const QRect& rc : dirty) FillFrameWhite(rc);
    {
        QPainter painter(&m_dcFrame);
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (bOutlineWhole) {
            StrokeOutline(painter, 0, int(nPoints), true);
        } else {
            for (int t = 0; t < TILES; ++t) {
                if (!bTileDirty[t] || tileTop[t] == INT_MAX) continue;
                const QRect rcBand = bandRect(t);
                StrokeOutline(painter, m_TilePoints[t].first, m_TilePoints[t].second + 1, false, rcBand);
                // The closing edge along the baseline, under the outline's last point.
                const int x0 = std::max(rcBand.left(), PLOT_LEFT), x1 = std::min(rcBand.right(), m_Points.back().x());
                if (x0 <= x1) painter.fillRect(QRect(x0, PLOT_BOTTOM, x1 - x0 + 1, 1), QColor(0, 0, 255));
            }
        }
        for (const TraceBlock& block : m_Blocks) painter.fillRect(block.rc, block.col);
    }
    for (const QRect& rc : dirty) AndWithBackground(rc);
    DrawNoteFrequency();

    QRegion rgnChanged;
    for (const QRect& rc : dirty) rgnChanged += rc;
    m_CurveTop = top;
    m_DrawnPoints = m_Points;
    m_DrawnBlocks = std::move(blocks);
    m_rcDrawnReadout = rcReadout;
    m_rgnChanged = rgnChanged;
    m_nFrameKey = m_dcFrame.cacheKey();
}

void CGraphView::StrokeThinOutline(QPainter& painter, const QPoint* pPoints, int n, bool bClosed) {
    // Runs of points at one height (the quiet parts of the spectrum) go as one
    // line each: the same pixels for a fraction of the segments.
    static std::vector<QPoint> s_Stroke;
    s_Stroke.clear();
    for (int k = 0; k < n; ++k) {
        const size_t m = s_Stroke.size();
        if (m >= 2 && s_Stroke[m - 1].y() == pPoints[k].y() && s_Stroke[m - 2].y() == pPoints[k].y())
            s_Stroke.back() = pPoints[k];
        else
            s_Stroke.push_back(pPoints[k]);
    }
    painter.setPen(QPen(QColor(0, 0, 255), 1));
    painter.setBrush(Qt::NoBrush);  // the layer is white under it already
    if (bClosed)
        painter.drawPolygon(s_Stroke.data(), int(s_Stroke.size()));
    else
        painter.drawPolyline(s_Stroke.data(), int(s_Stroke.size()));
}

void CGraphView::StrokeOutline(QPainter& painter, int nFirst, int nEnd, bool bClosed, const QRect& rcClip) {
    const QPoint* pPoints = m_Points.data() + nFirst;
    const int n = nEnd - nFirst;
    if (n <= 0) return;
    const qreal r = m_dcFrame.devicePixelRatio();
    if (r == 1) {
        if (rcClip.isValid()) painter.setClipRect(rcClip);
        StrokeThinOutline(painter, pPoints, n, bClosed);
        painter.setClipping(false);
        return;
    }
    // Above ratio 1 the line is as wide as a canvas pixel, in the screen's own
    // pixels: each segment column by column, a canvas pixel's worth of device
    // pixels wide and high, so it starts and ends on the same canvas pixels as at ratio 1.
    const QRect rcDev = DeviceRect(rcClip.isValid() ? rcClip : QRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT));
    const int nSpan = qCeil(r);
    const quint32 nBlue = 0xFF0000FFu;
    uchar* const pBits = m_dcFrame.bits();
    const qsizetype nStride = m_dcFrame.bytesPerLine();
    auto plot = [&](int x, int y0, int y1) {
        if (x < rcDev.left() || x > rcDev.right()) return;
        y0 = std::max(y0, rcDev.top());
        y1 = std::min(y1, rcDev.bottom());
        for (int y = y0; y <= y1; ++y) reinterpret_cast<quint32*>(pBits + y * nStride)[x] = nBlue;
    };
    const int nSegments = bClosed ? n : n - 1;
    for (int k = 0; k < nSegments; ++k) {
        QPoint a = pPoints[k], b = pPoints[(k + 1) % n];
        if (a.x() > b.x()) std::swap(a, b);
        const int ax = qFloor(a.x() * r), ay = qFloor(a.y() * r);
        const int bx = qFloor(b.x() * r), by = qFloor(b.y() * r);
        if (ax == bx) {
            for (int dx = 0; dx < nSpan; ++dx) plot(ax + dx, std::min(ay, by), std::max(ay, by) + nSpan - 1);
            continue;
        }
        const double dSlope = double(by - ay) / (bx - ax);
        for (int c = ax; c <= bx; ++c) {
            // The rows the segment passes through in this column.
            const double y0 = ay + dSlope * (std::max<double>(ax, c - 0.5) - ax);
            const double y1 = ay + dSlope * (std::min<double>(bx, c + 0.5) - ax);
            const int lo = qFloor(std::min(y0, y1) + 0.5), hi = qFloor(std::max(y0, y1) + 0.5);
            for (int dx = 0; dx < nSpan; ++dx) plot(c + dx, lo, hi + nSpan - 1);
        }
    }
}

void CGraphView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    if (m_dcFrame.isNull()) {
        p.fillRect(e->rect(), kWhite);
        return;
    }
    // A paint of the pane's own (shown, uncovered, scrolled) composes as well.
    if (!m_bComposedForPaint) {
        if (viewport()->devicePixelRatioF() != m_dcFrame.devicePixelRatio())
            MakeLayers(viewport()->devicePixelRatioF());
        ComposeFrame();
        m_rgnUnshown += m_rgnChanged;
        FollowTheNote();
    }
    m_bComposedForPaint = false;
    if (g_pDlgFullScreen) {
        g_pDlgFullScreen->update();
        return;
    }
    const QPoint ptScroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect rcCanvasAll(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
    const qreal r = m_dcFrame.devicePixelRatio();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Only the asked-for parts are copied, each at the screen's resolution.
    for (const QRect& rc : e->region()) {
        const QRect rcCanvas = rc.translated(ptScroll) & rcCanvasAll;
        if (rcCanvas.isEmpty()) continue;
        const QRectF rcSource(rcCanvas.x() * r, rcCanvas.y() * r, rcCanvas.width() * r, rcCanvas.height() * r);
        p.drawImage(QRectF(rcCanvas.translated(-ptScroll)), m_dcFrame, rcSource);
    }
    // Beyond the canvas the pane is plain white.
    const QRect rcCanvas = rcCanvasAll.translated(-ptScroll);
    const QRect rcAll = viewport()->rect();
    if (rcCanvas.right() < rcAll.right())
        p.fillRect(QRect(rcCanvas.right() + 1, 0, rcAll.right() - rcCanvas.right(), rcAll.height()), kWhite);
    if (rcCanvas.bottom() < rcAll.bottom())
        p.fillRect(QRect(0, rcCanvas.bottom() + 1, rcAll.width(), rcAll.bottom() - rcCanvas.bottom()), kWhite);
    // A compose may have changed parts this paint was not asked for.
    m_rgnUnshown -= e->region().translated(ptScroll);
    m_rgnUnshown &= VisibleCanvasRect();
    if (!m_rgnUnshown.isEmpty()) {
        m_bComposedForPaint = true;
        viewport()->update(m_rgnUnshown.translated(-ptScroll));
    }
}

void CGraphView::DrawBackground() {
    const int nOffset = theEngine.m_nOpenStringOffset;
    const int i = 41 + nOffset;  // inner string
    const int o = 48 + nOffset;  // outer string
    const auto pTable = theDoreme.Snapshot();

    QString strInner, strOuter;
    switch (UiLanguage()) {
    case UiLang::Chinese:
        strInner = QStringLiteral("(内弦空弦)");
        strOuter = QStringLiteral("(外弦空弦)");
        break;
    case UiLang::Japanese:
        strInner = QStringLiteral("(内弦開放弦)");
        strOuter = QStringLiteral("(外弦開放弦)");
        break;
    default:
        strInner = QStringLiteral("(Inner Open String)");
        strOuter = QStringLiteral("(Outer Open String)");
        break;
    }

    QPainter p(&m_dcBackground);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(m_dcBackground.rect(), kWhite);

    for (int k = 0; k <= NOTE_COUNT; ++k) {
        const Pen pen = (k == 0 || k == NOTE_COUNT) ? Pen::SolidGrey : k == i ? Pen::Red : k == o ? Pen::Green : Pen::DottedGrey;
        GridLine(p, NoteX(k), PLOT_TOP, NoteX(k), PLOT_BOTTOM, pen);
        for (const HarmonicMark& mark : g_HarmonicMarks) {
            if (k > o && mark.nSemitones == k - o) p.drawImage(NoteX(k) - 5, 45, HarmonicTile(mark.nOuterTile));
            if (k > i && mark.nSemitones == k - i) p.drawImage(NoteX(k) - 5, 61, HarmonicTile(mark.nInnerTile));
        }
    }
    for (int j = 0; j <= 10; ++j) {
        const int y = PLOT_TOP + 32 * j;
        GridLine(p, PLOT_LEFT, y, PLOT_RIGHT, y, (j == 0 || j == 10) ? Pen::SolidGrey : Pen::DottedGrey);
    }

    p.setFont(ArialFont(14, 400));
    p.setPen(QColor(16, 16, 128));
    for (int j = 0; j <= 10; ++j)
        DrawOpaqueText(p, QString::fromStdString(PercentLabel(m_nVerticalRatio, j)), QRect(0, 6 + 32 * j, 42, 16), HAlign::Right, false);

    p.setFont(FitCellHeight(UiFont(12, 700), 12, 700));
    p.setPen(kRed);
    DrawOpaqueText(p, strInner, QRect(NoteX(i) - 65, 10, 130, 40), HAlign::Center, true);
    p.setPen(kGreen);
    DrawOpaqueText(p, strOuter, QRect(NoteX(o) - 65, 10, 130, 40), HAlign::Center, true);

    p.setFont(ArialFont(18, 700));
    p.setPen(QColor(0, 0, 255));
    for (int n = 0; n < NOTE_COUNT; ++n)
        DrawOpaqueText(p, QString::fromStdString(DegreeLabel(n, m_nMusicKey, m_nNotation)), QRect(NoteX(n) - 20, 338, 40, 18), HAlign::Center,
                       false);

    p.setFont(CellHeightFont(13, 400));
    p.setPen(QColor(16, 16, 64));
    for (int n = 0; n < NOTE_COUNT; ++n)
        DrawOpaqueText(p, QString::fromLatin1(pTable->notes[n].name), QRect(NoteX(n) - 20, 358, 40, 12),
                       HAlign::Center, false);
}

void CGraphView::DrawSpectrum(const double* pSpectrum, const double* pHistory) {
    BuildSpectrumShape(pSpectrum, pHistory);
    PaintSpectrumShape();
}

void CGraphView::BuildSpectrumShape(const double* pSpectrum, const double* pHistory) {
    const auto pTable = theDoreme.Snapshot();
    const double fA0 = pTable->notes[0].freq;
    const double F = g_FullScalePercent[m_nVerticalRatio];
    const double yScale = 0.9765625 / F;
    const double cpp = 1200.0 * std::log2(pTable->notes[NOTE_COUNT - 1].freq / fA0) / 1740.0;

    // The column of each bin depends only on the note table's range: worked
    // out once, up to the first bin at or beyond the right edge.
    if (m_BinColumn.empty() || fA0 != m_dColumnsA0 || cpp != m_dColumnsCpp) {
        m_BinColumn.clear();
        for (int b = 0; b < SPECTRUM_BINS; ++b) {
            const double f = b * double(SAMPLE_RATE) / FFT_SIZE;
            const double c = b == 0 ? -INFINITY : 1200.0 * std::log2(f / fA0);
            const int x = TruncToInt(c / cpp);
            const int X = x <= 0 ? PLOT_LEFT : PLOT_LEFT + x;
            if (X >= PLOT_RIGHT) break;
            m_BinColumn.push_back(X);
        }
        m_dColumnsA0 = fA0;
        m_dColumnsCpp = cpp;
    }

    // Each column takes the lowest bin that falls into it; bins below A0 all
    // land on the left edge.
    constexpr size_t MAX_POINTS = 1812;
    m_Points.clear();
    m_Points.reserve(MAX_POINTS);
    m_Points.emplace_back(PLOT_LEFT, PLOT_BOTTOM);
    int p = 0;
    const int nBins = int(m_BinColumn.size());
    for (int b = 0; b < nBins; ++b) {
        const int X = m_BinColumn[b];
        if (X != p) {
            const double m = pSpectrum[b];
            const int h = std::clamp(TruncToInt(std::isnan(m) ? 0.0 : m * yScale), 0, PLOT_BOTTOM - PLOT_TOP);
            m_Points.emplace_back(X, PLOT_BOTTOM - h);
            if (m_Points.size() == MAX_POINTS) break;
        }
        p = X;
    }
    m_Points.back().setY(PLOT_BOTTOM);

    // The pitch trace: oldest at the top, palest; coloured by the distance to
    // the nearest tempered note.
    m_Blocks.clear();
    for (int j = 0; j < PITCH_HISTORY; ++j) {
        const double c = 1200.0 * std::log2((pHistory[j] + 0.7) / fA0);
        if (!std::isfinite(c)) continue;
        const int X = 48 + TruncToInt(c / cpp);
        if (X + 5 <= 0 || X >= CANVAS_WIDTH) continue;
        int d = TruncToInt(c) % 100;
        if (d > 50) d = 100 - d;
        const int l = 160 - 8 * j;
        QColor col;
        switch (BandOfCents(d)) {
        case TuningBand::InTune: col = QColor(l, 240, l); break;
        case TuningBand::Near: col = QColor(200, 200, l); break;
        case TuningBand::Far: col = QColor(255, l, l); break;
        }
        m_Blocks.push_back({QRect(X, PLOT_TOP + 8 * j, 5, 7), col});
    }
}

void CGraphView::BuildTrackTrace(const std::vector<CPublishedFrame>& frames) {
    m_Blocks.clear();
    const auto pTable = theDoreme.Snapshot();
    const double fA0 = pTable->notes[0].freq;
    const double cpp = 1200.0 * std::log2(pTable->notes[NOTE_COUNT - 1].freq / fA0) / 1740.0;
    // The newest TRACE_FRAMES fill the column the block trace's 20 rows fill, the
    // newest at the bottom: vibrato shows as a swing, a slide as a slant, a rest
    // as a gap.
    const int n = static_cast<int>(frames.size());
    const int nFirstRow = TRACE_FRAMES - n;  // too few frames yet: they sit at the bottom
    for (int k = 0; k < n; ++k) {
        const CTrackFrame& f = frames[k].frame;
        if (!f.bHasReading) continue;
        const double c = 1200.0 * std::log2((f.dHz + 0.7) / fA0);
        if (!std::isfinite(c)) continue;
        const int X = 48 + TruncToInt(c / cpp);
        if (X + 5 <= 0 || X >= CANVAS_WIDTH) continue;
        const int nRow = nFirstRow + k;
        const int l = 160 - (8 * PITCH_HISTORY * nRow) / TRACE_FRAMES;
        QColor col;
        switch (BandOfCents(f.dCents)) {
        case TuningBand::InTune: col = QColor(l, 240, l); break;
        case TuningBand::Near: col = QColor(200, 200, l); break;
        case TuningBand::Far: col = QColor(255, l, l); break;
        }
        const int y = PLOT_TOP + (8 * PITCH_HISTORY * nRow) / TRACE_FRAMES;
        m_Blocks.push_back({QRect(X, y, 5, TRACE_BLOCK_HEIGHT), col});
    }
}

void CGraphView::PaintSpectrumShape() {
    QPainter painter(&m_dcFrame);
    painter.setRenderHint(QPainter::Antialiasing, false);
    StrokeOutline(painter, 0, int(m_Points.size()), true);
    for (const TraceBlock& block : m_Blocks) painter.fillRect(block.rc, block.col);
}

void CGraphView::DrawNoteFrequency() {
    const QRect rcBox = ReadoutBox();
    if (rcBox.isEmpty()) return;
    QPainter p(&m_dcFrame);
    p.setFont(CellHeightFont(10, 700));
    p.setPen(QColor(0, 128, 128));
    DrawOpaqueText(p, QString::fromStdString(FrequencyText(g_NoteTable[std::clamp(m_nHoverNote, 0, NOTE_COUNT - 1)].freq)), rcBox, HAlign::Center, true, QColor(238, 238, 238));
}

// ---------------------------------------------------------------------------
// Interaction

int CGraphView::NoteFromPoint(int x, int y) const {
    // Canvas coordinates in both directions, so the band stays over the rows
    // even in a pane too short for the canvas.
    const int cx = x + horizontalScrollBar()->value();
    const int cy = y + verticalScrollBar()->value();
    if (cy < 331 || cy > 379) return -1;
    for (int n = 0; n < NOTE_COUNT; ++n)
        if (std::abs(cx - NoteX(n)) < 8) return n;
    return -1;
}

QString CGraphView::MenuText(int nId) {
    if (nId >= ID_KEY_C && nId <= ID_KEY_B) return QString::fromStdString(KeyName(nId - ID_KEY_C));
    struct Texts {
        int nId;
        const char* pszEnglish;
        const char* pszChinese;
        const char* pszJapanese;
    };
    static const Texts kTexts[] = {
        {ID_NOTATION, "Movable Do Notation", "唱名表示变更", "移動ド表示変更"},
        {ID_PRECISE_PITCH, "Precise Pitch", "精确音高", "精密ピッチ"},
        {ID_FAST_READINGS, "Fast Readings", "快速读数", "高速読み取り"},
        {ID_ZOOM_IN, "Spectrum Zoom In", "频谱放大显示", "スペクトラム拡大表示"},
        {ID_ZOOM_OUT, "Spectrum Zoom Out", "频谱缩小显示", "スペクトラム縮小表示"},
        {ID_SHOW_PLAYER, "Show Player", "显示播放器", "プレーヤー表示"},
        {ID_SHOW_REPORT, "Intonation Report", "音准报告", "音程レポート"},
        {ID_TAKE, "Take", "演奏分析", "演奏の分析"},
        {ID_FULL_SCREEN, "Full Screen Display", "全屏幕显示", "フルスクリーン表示"},
        {ID_LARGE_TUNER, "Large Tuner", "大字调音表", "大きなチューナー"},
        {ID_FOLLOW_NOTE, "Follow the Note", "跟随音符", "音に追従"},
        {ID_INPUT_DEFAULT, "System Default", "系统默认", "システム既定"},
        {ID_INPUT_MENU, "Input Device", "输入设备", "入力デバイス"},
    };
    for (const Texts& t : kTexts) {
        if (t.nId != nId) continue;
        switch (UiLanguage()) {
        case UiLang::Chinese: return QString::fromUtf8(t.pszChinese);
        case UiLang::Japanese: return QString::fromUtf8(t.pszJapanese);
        default: return QString::fromLatin1(t.pszEnglish);
        }
    }
    return {};
}

QMenu* CGraphView::BuildContextMenu() {
    auto* pMenu = new QMenu(this);
    pMenu->setFont(UiFont(12));
    auto add = [&](int nId) {
        QAction* pAction = pMenu->addAction(MenuText(nId));
        pAction->setData(nId);
        return pAction;
    };
    for (int nId = ID_KEY_C; nId <= ID_KEY_B; ++nId) {
        QAction* pAction = add(nId);
        pAction->setCheckable(true);
        pAction->setChecked(nId == ID_KEY_C + m_nMusicKey);
    }
    add(ID_NOTATION);
    QAction* pPrecise = add(ID_PRECISE_PITCH);
    pPrecise->setCheckable(true);
    pPrecise->setChecked(theEngine.m_bPrecisePitch.load());
    QAction* pFast = add(ID_FAST_READINGS);
    pFast->setCheckable(true);
    pFast->setChecked(theEngine.IsFastReadings());
    pMenu->addSeparator();
    add(ID_ZOOM_IN)->setEnabled(m_nVerticalRatio < 6);
    add(ID_ZOOM_OUT)->setEnabled(m_nVerticalRatio != 0);
    QAction* pFollow = add(ID_FOLLOW_NOTE);
    pFollow->setCheckable(true);
    pFollow->setChecked(m_bFollowNote);
    pMenu->addSeparator();
    QAction* pPlayer = add(ID_SHOW_PLAYER);
    pPlayer->setCheckable(true);
    pPlayer->setChecked(m_bPlayerShown);
    QAction* pReport = add(ID_SHOW_REPORT);
    pReport->setCheckable(true);
    pReport->setChecked(m_bReportShown);
    add(ID_TAKE);
    add(ID_FULL_SCREEN);
    add(ID_LARGE_TUNER);

    // The inputs as they are now: plugged-in ones show up the next time.
    pMenu->addSeparator();
    QMenu* pInputs = pMenu->addMenu(MenuText(ID_INPUT_MENU));
    pInputs->setFont(pMenu->font());
    const std::string& strCurrent = theEngine.m_strInputDevice;
    QAction* pDefault = pInputs->addAction(MenuText(ID_INPUT_DEFAULT));
    pDefault->setCheckable(true);
    pDefault->setChecked(strCurrent.empty());
    connect(pDefault, &QAction::triggered, this, [this] { OnInputDevice({}); });
    for (const AudioDeviceInfo& device : AudioBackend().ListInputDevices()) {
        QAction* pAction = pInputs->addAction(QString::fromStdString(device.strDescription));
        pAction->setCheckable(true);
        pAction->setChecked(device.strName == strCurrent);
        const std::string strName = device.strName;
        connect(pAction, &QAction::triggered, this, [this, strName] { OnInputDevice(strName); });
    }
    return pMenu;
}

void CGraphView::OnInputDevice(const std::string& strName) {
    WriteInputDeviceSetting(strName);
    theEngine.SetInputDevice(strName);
}

QPoint CGraphView::ContextMenuPosition(const QPoint& ptGlobal, bool bFromKeyboard) const {
    if (!bFromKeyboard) return ptGlobal;
    // A request from the keyboard carries no position of its own.
    const QPoint ptCursor = QCursor::pos();
    if (rect().contains(mapFromGlobal(ptCursor))) return ptCursor;
    return mapToGlobal(QPoint(0, 0));
}

void CGraphView::contextMenuEvent(QContextMenuEvent* e) {
    const bool bKeyboard = e->reason() == QContextMenuEvent::Keyboard;
    const QPoint pt = ContextMenuPosition(e->globalPos(), bKeyboard);
    e->accept();
    QMenu* pMenu = BuildContextMenu();
    QAction* pChosen = pMenu->exec(pt);
    const int nId = pChosen ? pChosen->data().toInt() : 0;
    delete pMenu;
    if (nId) OnCommand(nId);
}

void CGraphView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier))) {
        QContextMenuEvent ev(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&ev);
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void CGraphView::OnCommand(int nId) {
    if (nId >= ID_KEY_C && nId <= ID_KEY_B) {
        m_nMusicKey = nId - ID_KEY_C;
        theDoreme.m_bRedrawBackground = true;
        WriteViewSetting("MusicKey", m_nMusicKey);
        emit KeyNotationChanged(m_nMusicKey, m_nNotation);
        return;
    }
    switch (nId) {
    case ID_NOTATION:
        m_nNotation = (m_nNotation + 1) % 3;
        theDoreme.m_bRedrawBackground = true;
        WriteViewSetting("NotationStyle", m_nNotation);
        emit KeyNotationChanged(m_nMusicKey, m_nNotation);
        break;
    case ID_PRECISE_PITCH: {
        // The next analysis pass follows; the choice is kept for the next run.
        const bool bOn = !theEngine.m_bPrecisePitch.load();
        theEngine.m_bPrecisePitch = bOn;
        WriteViewSetting("PrecisePitch", bOn ? 1 : 0);
        break;
    }
    case ID_FAST_READINGS: {
        // A reading every quarter block from now on; kept for the next run.
        const bool bOn = !theEngine.IsFastReadings();
        theEngine.SetFastReadings(bOn);
        WriteViewSetting("FastReadings", bOn ? 1 : 0);
        break;
    }
    case ID_ZOOM_IN:
        if (m_nVerticalRatio <= 5) {
            ++m_nVerticalRatio;
            theDoreme.m_bRedrawBackground = true;
            WriteViewSetting("VerticalRatioKey", m_nVerticalRatio);
        }
        break;
    case ID_ZOOM_OUT:
        if (m_nVerticalRatio > 0) {
            --m_nVerticalRatio;
            theDoreme.m_bRedrawBackground = true;
            WriteViewSetting("VerticalRatioKey", m_nVerticalRatio);
        }
        break;
    case ID_SHOW_PLAYER:
        m_bPlayerShown = !m_bPlayerShown;
        emit PlayerShownChanged(m_bPlayerShown);
        break;
    case ID_SHOW_REPORT:
        m_bReportShown = !m_bReportShown;
        emit ReportShownChanged(m_bReportShown);
        break;
    case ID_FULL_SCREEN: OpenFullScreen(); break;
    case ID_LARGE_TUNER: emit LargeTunerRequested(); break;
    case ID_TAKE: emit TakeRequested(); break;
    case ID_FOLLOW_NOTE:
        m_bFollowNote = !m_bFollowNote;
        m_nOffViewSince = -1;
        WriteViewSetting("FollowNote", m_bFollowNote ? 1 : 0);
        break;
    default: break;
    }
}

void CGraphView::OpenFullScreen() {
    if (m_dcFrame.isNull() || g_pDlgFullScreen) return;
    const QRect rcSource = viewport()->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
    CDlgFullScreen dlg(&m_dcFrame, rcSource, this);
    if (m_fnRunFullScreen) {
        m_fnRunFullScreen(dlg);
        return;
    }
    dlg.setWindowState(Qt::WindowFullScreen);
    dlg.exec();
}

qint64 CGraphView::NowMs() const {
    if (m_fnNowMs) return m_fnNowMs();
    static QElapsedTimer s_clock;
    if (!s_clock.isValid()) s_clock.start();
    return s_clock.elapsed();
}

void CGraphView::OnManualScroll() {
    m_nManualScrollAt = NowMs();
    m_nOffViewSince = -1;
    if (m_pFollowAnim) m_pFollowAnim->stop();
}

bool CGraphView::IsFollowScrolling() const {
    return m_pFollowAnim && m_pFollowAnim->state() == QAbstractAnimation::Running;
}

void CGraphView::FollowTheNote() {
    if (!m_bFollowNote || m_dcFrame.isNull()) return;
    if (IsFollowScrolling()) return;
    // A gap in the playing changes nothing: the last note counts on.
    if (!theEngine.HasLiveReading()) return;
    const qint64 nNow = NowMs();
    if (m_nManualScrollAt >= 0 && nNow - m_nManualScrollAt < FOLLOW_PAUSE_MS) {
        m_nOffViewSince = -1;
        return;
    }
    const int n = theEngine.m_nNoteIndex.load(std::memory_order_relaxed);
    if (n < 0 || n >= NOTE_COUNT) return;
    QScrollBar* pBar = horizontalScrollBar();
    const int x = NoteX(n);
    const int nWidth = viewport()->width();
    if (x >= pBar->value() && x < pBar->value() + nWidth) {
        m_nOffViewSince = -1;
        return;
    }
    if (m_nOffViewSince < 0) m_nOffViewSince = nNow;
    if (nNow - m_nOffViewSince < FOLLOW_DELAY_MS) return;
    m_nOffViewSince = -1;
    const int nTarget = std::clamp(x - nWidth / 2, pBar->minimum(), pBar->maximum());
    if (!m_pFollowAnim) {
        m_pFollowAnim = new QVariantAnimation(this);
        m_pFollowAnim->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_pFollowAnim, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { horizontalScrollBar()->setValue(v.toInt()); });
    }
    m_pFollowAnim->setDuration(FOLLOW_SCROLL_MS);
    m_pFollowAnim->setStartValue(pBar->value());
    m_pFollowAnim->setEndValue(nTarget);
    m_pFollowAnim->start();
}

void CGraphView::UpdateHover(const QPoint& ptClient) {
    m_nHoverNote = -1;
    const int n = NoteFromPoint(ptClient.x(), ptClient.y());
    if (n >= 0) {
        viewport()->setCursor(Qt::PointingHandCursor);
        m_nHoverNote = n;
    } else {
        viewport()->setCursor(Qt::ArrowCursor);
    }
}

void CGraphView::StartKeyTone() {
    // The panel silences the engine output first: only the key tone is heard.
    emit KeyToneStarting();
    theKeyTone.m_nNote = m_nPressedNote;
    theKeyTone.Start();
}

void CGraphView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        const QPoint pt = e->position().toPoint();
        m_nPressedNote = NoteFromPoint(pt.x(), pt.y());
        if (m_nPressedNote >= 0) {
            StartKeyTone();
            // A device that would not open has been reported; nothing is held.
            if (!theKeyTone.m_bPlaying) m_nPressedNote = -1;
        }
    }
    QAbstractScrollArea::mousePressEvent(e);
}

void CGraphView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (m_nPressedNote != -1) {
        // During the drag the cursor (and with it the readout) stays as it was.
        const int n = NoteFromPoint(pt.x(), pt.y());
        if (n >= 0) {
            theKeyTone.m_nNote = n;
            m_nPressedNote = n;
        }
    } else {
        UpdateHover(pt);
    }
    QAbstractScrollArea::mouseMoveEvent(e);
}

void CGraphView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_nPressedNote = -1;
        theKeyTone.Stop();
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void CGraphView::PostInputData(WaveIn*, WAVEHDR*) {}

void CGraphView::PostOutputDone(WaveOut*, WAVEHDR*) {
    QMetaObject::invokeMethod(
        this,
        [] {
            if (theKeyTone.m_bPlaying) theKeyTone.OnWomDone();
        },
        Qt::QueuedConnection);
}

void CGraphView::PostDeviceLost() {
    QMetaObject::invokeMethod(this, [] { theEngine.OnDeviceLost(); }, Qt::QueuedConnection);
}
