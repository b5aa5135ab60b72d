#include "gui/report/dlg_take.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "gui/common/window_texts.h"
#include "engine/sound_engine.h"
#include "gui/common/ui_font.h"
#include "gui/common/view_settings.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"
#include "platform/ui_language.h"
#include "player/file_loader.h"
#include "sound/note_scale.h"
#include "sound/record_store.h"

namespace {

using Texts = CWindowText;

// English is the key itself.
const Texts kTexts[] = {
    {"Take", "演奏分析", "演奏の分析"},
    {"Recording", "录音", "録音"},
    {"File: %1", "文件：%1", "ファイル：%1"},
    {"Export Picture...", "导出图片...", "画像を書き出し..."},
    {"Export CSV...", "导出 CSV...", "CSV 書き出し..."},
    {"Start", "开始", "開始"},
    {"Length (s)", "长度 (秒)", "長さ (秒)"},
    {"Note", "音", "音"},
    {"Deviation (cents)", "偏差 (音分)", "偏差 (セント)"},
    {"Vibrato (± cents)", "揉弦 (± 音分)", "ビブラート (± セント)"},
    {"Rate (Hz)", "频率 (Hz)", "速さ (Hz)"},
    {"Analysing...", "正在分析...", "分析中..."},
    {"%1 notes in %2; click a note to hear it, drag to loop a stretch, Space plays from the cursor",
     "%2 中 %1 个音；单击音符试听，拖动选择段落循环，空格键从光标处播放",
     "%2 の中に %1 音。音をクリックで再生、ドラッグで区間ループ、スペースでカーソルから再生"},
    {"Nothing recorded yet: record a phrase or open a file in the player.",
     "尚无录音：请先录一段或在播放器中打开文件。",
     "まだ録音がありません：フレーズを録音するか、プレーヤーでファイルを開いてください。"},
    {"No file is loaded in the player.", "播放器中没有文件。",
     "プレーヤーにファイルがありません。"},
    {"The file could not be read: %1", "无法读取文件：%1", "ファイルを読み込めませんでした：%1"},
    {"The recording has changed since this take was made: analyse it again to listen.",
     "此分析之后录音已改变：请重新分析后再试听。",
     "この分析の後で録音が変わりました。聴くにはもう一度分析してください。"},
    {"The file could not be written: %1", "无法写入文件：%1", "ファイルを書き込めませんでした：%1"},
    {"CSV files (*.csv)", "CSV 文件 (*.csv)", "CSV ファイル (*.csv)"},
    {"PNG pictures (*.png)", "PNG 图片 (*.png)", "PNG 画像 (*.png)"},
    {"Key 1 = %1", "调 1 = %1", "調 1 = %1"},
    {"Click a note: hear it. Drag: loop a stretch. Space: play or pause from the cursor. "
     "Wheel: scroll, Ctrl+wheel: zoom; arrows, Page Up/Down, + and -; Up/Down: notes, Enter: play",
     "单击音符：试听。拖动：循环一段。空格：从光标处播放或暂停。滚轮：滚动，Ctrl+"
     "滚轮：缩放；方向键、Page Up/Down、+ 和 -；上/下：逐个音，Enter：播放",
     "音をクリック：再生。ドラッグ：区間ループ。スペース：カーソルから再生／一時停止。ホイール：ス"
     "クロール、Ctrl+ホイール：拡大縮小；矢印、Page Up/Down、+ と -；上下：音ごと、Enter：再生"},
};

const char* const kKeyNames[13] = {"C", "Db", "D", "bE", "E", "F", "#F/bG",
                                   "G", "bA", "A", "bB", "B", "C"};

QColor BandColour(double dCents) {
    switch (BandOfCents(dCents)) {
        case TuningBand::InTune:
            return QColor(20, 170, 20);
        case TuningBand::Near:
            return QColor(205, 160, 0);
        default:
            return QColor(220, 30, 30);
    }
}

qint64 NowMs() {
    static QElapsedTimer s_clock;
    if (!s_clock.isValid()) s_clock.start();
    return s_clock.elapsed();
}

constexpr int AXIS_HEIGHT = 22;  // the time axis under the plot
constexpr qint64 FOLLOW_PAUSE_MS = 3000;
constexpr double MIN_SECONDS_PER_PIXEL = 0.0005;
constexpr double MAX_SECONDS_PER_PIXEL = 2.0;

QString Signed(double d, int nDecimals) {
    const QString s = QString::number(d, 'f', nDecimals);
    if (s.toDouble() == 0) return QString::number(0.0, 'f', nDecimals);  // never "-0"
    return d > 0 ? QStringLiteral("+") + s : s;
}

// Table cells that sort by a number of their own (the deviation by its size).
class CSortItem : public QTableWidgetItem {
public:
    CSortItem(const QString& strText, double dKey) : QTableWidgetItem(strText) {
        setData(Qt::UserRole, dKey);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

}  // namespace

QString CDlgTake::Text(const char* pszKey) { return WindowText(kTexts, pszKey); }

// ---------------------------------------------------------------- the curve

CTakeCurve::CTakeCurve(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setMinimumSize(320, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString CTakeCurve::TimeText(double dSeconds) {
    const long long n = static_cast<long long>(std::floor(std::max(0.0, dSeconds)));
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

void CTakeCurve::SetData(std::shared_ptr<const CTakeData> pData) {
    m_pData = std::move(pData);
    m_nSelected = -1;
    m_dStretchFrom = m_dStretchTo = 0;
    m_dCursor = 0;
    m_dPlay = -1;
    // The notes played, with a tone of room either side.
    int nLow = INT_MAX, nHigh = INT_MIN;
    if (m_pData) {
        for (const CNote& n : m_pData->analysis.Notes()) {
            nLow = std::min(nLow, n.nNoteIndex);
            nHigh = std::max(nHigh, n.nNoteIndex);
        }
    }
    if (nLow > nHigh) nLow = 36, nHigh = 60;  // D3..A4 and beyond: the erhu's range
    m_nLow = std::max(0, nLow - 2);
    m_nHigh = std::min(NOTE_COUNT - 1, nHigh + 2);
    if (m_nHigh - m_nLow < 7) m_nHigh = std::min(NOTE_COUNT - 1, m_nLow + 7);
    ShowAll();
}

void CTakeCurve::SetKeyNotation(int nKey, int nNotation) {
    m_nKey = nKey;
    m_nNotation = nNotation;
    update();
}

void CTakeCurve::ShowAll() {
    const double dTotal = m_pData ? std::max(1.0, m_pData->analysis.Seconds()) : 10.0;
    // Long takes start on their first minute; the rest is a scroll away.
    const double dShown = std::min(dTotal, 60.0);
    SetView(0, dShown / std::max(1, PlotRight(width()) - PlotLeft()));
}

void CTakeCurve::SetView(double dStart, double dSecondsPerPixel) {
    m_dSecondsPerPixel = std::clamp(dSecondsPerPixel, MIN_SECONDS_PER_PIXEL, MAX_SECONDS_PER_PIXEL);
    m_dStart = dStart;
    ClampView();
    update();
}

void CTakeCurve::ClampView() {
    const double dTotal = m_pData ? m_pData->analysis.Seconds() : 0;
    const double dShown = (PlotRight(width()) - PlotLeft()) * m_dSecondsPerPixel;
    m_dStart = std::clamp(m_dStart, 0.0, std::max(0.0, dTotal - dShown * 0.5));
}

void CTakeCurve::Zoom(double dFactor, double dAt) {
    const double x = XOfSeconds(dAt);
    m_dSecondsPerPixel =
        std::clamp(m_dSecondsPerPixel / dFactor, MIN_SECONDS_PER_PIXEL, MAX_SECONDS_PER_PIXEL);
    m_dStart = dAt - (x - PlotLeft()) * m_dSecondsPerPixel;
    m_nManualAt = NowMs();
    ClampView();
    update();
}

void CTakeCurve::ScrollBy(double dSeconds) {
    m_dStart += dSeconds;
    m_nManualAt = NowMs();
    ClampView();
    update();
}

void CTakeCurve::SetCursor(double dSeconds) {
    const double dTotal = m_pData ? m_pData->analysis.Seconds() : 0;
    m_dCursor = std::clamp(dSeconds, 0.0, dTotal);
    update();
    emit CursorMoved(m_dCursor);
}

void CTakeCurve::SelectNote(int nNote) {
    m_nSelected = nNote;
    update();
}

void CTakeCurve::GoToNote(int nNote) {
    if (!m_pData || nNote < 0 || nNote >= static_cast<int>(m_pData->analysis.Notes().size()))
        return;
    const CNote& n = m_pData->analysis.Notes()[static_cast<size_t>(nNote)];
    const double dShown = (PlotRight(width()) - PlotLeft()) * m_dSecondsPerPixel;
    m_dStart = (n.dStartSeconds + n.dEndSeconds) / 2 - dShown / 2;
    m_nManualAt = NowMs();
    ClampView();
    m_nSelected = nNote;
    SetCursor(n.dStartSeconds);
}

void CTakeCurve::SetPlayPosition(double dSeconds) {
    m_dPlay = dSeconds;
    if (dSeconds >= 0) {
        // Follows a page at a time, unless the view was moved by hand just now.
        const double dShown = (PlotRight(width()) - PlotLeft()) * m_dSecondsPerPixel;
        const bool bOut = dSeconds < m_dStart || dSeconds > m_dStart + dShown * 0.95;
        if (bOut && (m_nManualAt < 0 || NowMs() - m_nManualAt > FOLLOW_PAUSE_MS)) {
            m_dStart = dSeconds - dShown * 0.1;
            ClampView();
        }
    }
    update();
}

double CTakeCurve::YOfSemitone(double s, const QSize& size) const {
    const double dTop = 8, dBottom = size.height() - AXIS_HEIGHT - 4;
    const double dSpan = (m_nHigh + 0.5) - (m_nLow - 0.5);
    return dTop + ((m_nHigh + 0.5) - s) / dSpan * (dBottom - dTop);
}

int CTakeCurve::NoteAt(const QPointF& pt) const {
    if (!m_pData) return -1;
    const double t = SecondsOfX(pt.x());
    const double dSlack = 3 * m_dSecondsPerPixel;
    const auto& notes = m_pData->analysis.Notes();
    for (size_t i = 0; i < notes.size(); ++i) {
        const CNote& n = notes[i];
        if (t < n.dStartSeconds - dSlack || t > n.dEndSeconds + dSlack) continue;
        const double y = YOfSemitone(n.nNoteIndex + n.dMeanCents / 100.0, size());
        const double dBand = std::max(
            10.0,
            std::fabs(YOfSemitone(0, size()) - YOfSemitone(n.vibrato.dCents / 100.0, size())));
        if (std::fabs(pt.y() - y) <= dBand + 4) return static_cast<int>(i);
    }
    return -1;
}

void CTakeCurve::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Render(p, size());
}

void CTakeCurve::Render(QPainter& p, const QSize& size) const {
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const double xLeft = PlotLeft(), xRight = PlotRight(size.width());
    const double yAxis = size.height() - AXIS_HEIGHT;
    const QFont font = UiFont(11);
    p.setFont(font);
    const QFontMetricsF fm(font);

    // The notes of the key: a line each with its degree and letter; the others faint.
    for (int n = m_nLow; n <= m_nHigh; ++n) {
        const double y = YOfSemitone(n, size);
        const std::string strDegree = DegreeLabel(n, m_nKey, m_nNotation);
        const bool bInKey = strDegree != ":";
        p.setPen(QPen(bInKey ? QColor(170, 170, 185) : QColor(228, 228, 232), bInKey ? 1.0 : 0.75,
                      bInKey ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(xLeft, y), QPointF(xRight, y));
        if (bInKey) {
            p.setPen(QColor(60, 60, 90));
            const QString strLabel = QString::fromStdString(strDegree) + QStringLiteral("  ") +
                                     QString::fromStdString(NoteLongName(n));
            p.drawText(QRectF(2, y - fm.height() / 2, xLeft - 6, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, strLabel);
        }
    }

    // The time axis in m:ss, a label every 1, 2, 5, 10, 15, 30 s or minutes.
    p.setPen(QColor(120, 120, 120));
    p.drawLine(QPointF(xLeft, yAxis), QPointF(xRight, yAxis));
    const double dMinStep = 70 * m_dSecondsPerPixel;
    const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
    double dStep = 600;
    for (double s : steps)
        if (s >= dMinStep) {
            dStep = s;
            break;
        }
    for (double t = std::ceil(m_dStart / dStep) * dStep; XOfSeconds(t) <= xRight; t += dStep) {
        const double x = XOfSeconds(t);
        p.setPen(QColor(238, 238, 238));
        p.drawLine(QPointF(x, 8), QPointF(x, yAxis));
        p.setPen(QColor(90, 90, 90));
        p.drawLine(QPointF(x, yAxis), QPointF(x, yAxis + 4));
        p.drawText(QRectF(x - 40, yAxis + 4, 80, AXIS_HEIGHT - 4), Qt::AlignHCenter | Qt::AlignTop,
                   TimeText(t));
    }
    if (!m_pData) return;
    p.setClipRect(QRectF(xLeft, 0, xRight - xLeft, yAxis));

    // The selected stretch.
    if (HasStretch()) {
        p.fillRect(QRectF(QPointF(XOfSeconds(m_dStretchFrom), 0),
                          QPointF(XOfSeconds(m_dStretchTo), yAxis)),
                   QColor(210, 225, 255, 150));
    }

    const auto& notes = m_pData->analysis.Notes();
    const double dViewEnd = SecondsOfX(xRight);
    // Each note: its vibrato's band, then a segment at its centre in its band's colour.
    for (size_t i = 0; i < notes.size(); ++i) {
        const CNote& n = notes[i];
        if (n.dEndSeconds < m_dStart || n.dStartSeconds > dViewEnd) continue;
        const double s = n.nNoteIndex + n.dMeanCents / 100.0;
        const double x0 = XOfSeconds(n.dStartSeconds), x1 = XOfSeconds(n.dEndSeconds);
        const QColor col = BandColour(n.dMeanCents);
        if (n.vibrato.dCents > 0) {
            QColor band = col;
            band.setAlpha(45);
            const double yTop = YOfSemitone(s + n.vibrato.dCents / 100.0, size);
            const double yBottom = YOfSemitone(s - n.vibrato.dCents / 100.0, size);
            p.fillRect(QRectF(QPointF(x0, yTop), QPointF(x1, yBottom)), band);
        }
        const double y = YOfSemitone(s, size);
        QColor segment = col;
        segment.setAlpha(200);  // the curve shows through
        p.setPen(QPen(segment, static_cast<int>(i) == m_nSelected ? 7.0 : 5.0, Qt::SolidLine,
                      Qt::RoundCap));
        p.drawLine(QPointF(x0, y), QPointF(std::max(x0 + 1, x1), y));
        if (x1 - x0 > 22 || static_cast<int>(i) == m_nSelected) {
            p.setPen(col.darker(150));
            p.drawText(
                QRectF(x0 - 10, y - fm.height() - 4, std::max(40.0, x1 - x0) + 20, fm.height()),
                Qt::AlignHCenter | Qt::AlignBottom, Signed(n.dMeanCents, 0));
        }
    }

    // The curve: every frame with a pitch, broken where there is none (rests);
    // between notes (slides, attacks) it is thinner. Many frames to a pixel are
    // drawn as each column's span.
    const auto& frames = m_pData->analysis.Frames();
    const int nFirst = std::max(0, m_pData->analysis.FrameAt(m_dStart) - 1);
    const int nLast =
        std::min(static_cast<int>(frames.size()) - 1, m_pData->analysis.FrameAt(dViewEnd) + 1);
    const double dFramesPerPixel = m_dSecondsPerPixel / (TRACK_HOP_SAMPLES / 44100.0);
    p.setPen(QPen(QColor(30, 60, 160), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (dFramesPerPixel < 1.5) {
        // Each run of frames with a pitch as one polyline.
        std::vector<QPointF> run;
        double dLast = 0;
        auto flushRun = [&] {
            if (run.size() > 1) p.drawPolyline(run.data(), static_cast<int>(run.size()));
            run.clear();
        };
        for (int i = nFirst; i <= nLast; ++i) {
            const CTakeFrame& f = frames[static_cast<size_t>(i)];
            if (!f.HasPitch()) {
                flushRun();
                continue;
            }
            const double s = f.Semitone();
            // a jump of more than a tone between frames is a new note: no line across
            if (!run.empty() && std::fabs(s - dLast) >= 2.0) flushRun();
            run.emplace_back(XOfSeconds(CTakeAnalysis::FrameSeconds(static_cast<size_t>(i))),
                             YOfSemitone(s, size));
            dLast = s;
        }
        flushRun();
    } else {
        int nColumn = INT_MIN;
        double dLo = 0, dHi = 0;
        auto flush = [&] {
            if (nColumn == INT_MIN) return;
            const double x = nColumn + 0.5;
            p.drawLine(QPointF(x, YOfSemitone(dHi, size) - 0.5),
                       QPointF(x, YOfSemitone(dLo, size) + 0.5));
        };
        for (int i = nFirst; i <= nLast; ++i) {
            const CTakeFrame& f = frames[static_cast<size_t>(i)];
            if (!f.HasPitch()) continue;
            const int c = static_cast<int>(
                std::floor(XOfSeconds(CTakeAnalysis::FrameSeconds(static_cast<size_t>(i)))));
            const double s = f.Semitone();
            if (c != nColumn) {
                flush();
                nColumn = c;
                dLo = dHi = s;
            } else {
                dLo = std::min(dLo, s);
                dHi = std::max(dHi, s);
            }
        }
        flush();
    }

    // The cursor and the play position.
    p.setPen(QPen(QColor(0, 0, 0), 1.0, Qt::DashLine));
    p.drawLine(QPointF(XOfSeconds(m_dCursor), 0), QPointF(XOfSeconds(m_dCursor), yAxis));
    if (m_dPlay >= 0) {
        p.setPen(QPen(QColor(230, 90, 0), 2.0));
        p.drawLine(QPointF(XOfSeconds(m_dPlay), 0), QPointF(XOfSeconds(m_dPlay), yAxis));
    }
    p.setClipping(false);
    if (hasFocus()) {
        p.setPen(QPen(QColor(80, 120, 200), 1.0, Qt::DotLine));
        p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
    }
}

void CTakeCurve::resizeEvent(QResizeEvent*) { ClampView(); }

void CTakeCurve::wheelEvent(QWheelEvent* e) {
    const double dSteps = e->angleDelta().y() / 120.0 + e->angleDelta().x() / 120.0;
    if (e->modifiers() & Qt::ControlModifier) {
        Zoom(std::pow(1.25, dSteps), SecondsOfX(e->position().x()));
    } else {
        // a wheel notch scrolls a tenth of the view
        ScrollBy(-dSteps * (PlotRight(width()) - PlotLeft()) * m_dSecondsPerPixel / 10);
    }
    e->accept();
}

void CTakeCurve::mousePressEvent(QMouseEvent* e) {
    setFocus(Qt::MouseFocusReason);
    m_ptPress = e->position();
    m_pressButton = e->button();
    m_bDragging = false;
    m_dPressStart = m_dStart;
}

void CTakeCurve::mouseMoveEvent(QMouseEvent* e) {
    if (m_pressButton == Qt::NoButton && !m_bDragging) return;
    const double dx = e->position().x() - m_ptPress.x();
    if (!m_bDragging && std::fabs(dx) < 4) return;
    m_bDragging = true;
    // The left button selects a stretch; the others (or a drag on the time axis) scroll.
    const bool bScroll = (m_pressButton != Qt::LeftButton && m_pressButton != Qt::NoButton) ||
                         m_ptPress.y() > height() - AXIS_HEIGHT;
    if (bScroll) {
        m_dStart = m_dPressStart - dx * m_dSecondsPerPixel;
        m_nManualAt = NowMs();
        ClampView();
    } else {
        const double a = SecondsOfX(m_ptPress.x()), b = SecondsOfX(e->position().x());
        const double dTotal = m_pData ? m_pData->analysis.Seconds() : 0;
        m_dStretchFrom = std::clamp(std::min(a, b), 0.0, dTotal);
        m_dStretchTo = std::clamp(std::max(a, b), 0.0, dTotal);
    }
    update();
}

void CTakeCurve::mouseReleaseEvent(QMouseEvent* e) {
    const Qt::MouseButton button = m_pressButton;
    m_pressButton = Qt::NoButton;
    if (button != Qt::LeftButton) return;
    if (m_bDragging) {
        if (m_ptPress.y() > height() - AXIS_HEIGHT) return;  // a scroll on the time axis
        mouseMoveEvent(e);  // the stretch ends where the button is let go
        if (HasStretch()) emit StretchSelected(m_dStretchFrom, m_dStretchTo);
        return;
    }
    m_dStretchFrom = m_dStretchTo = 0;
    const int nNote = NoteAt(e->position());
    if (nNote >= 0) {
        m_nSelected = nNote;
        SetCursor(m_pData->analysis.Notes()[static_cast<size_t>(nNote)].dStartSeconds);
        emit NoteClicked(nNote);
    } else {
        SetCursor(SecondsOfX(e->position().x()));
    }
}

void CTakeCurve::keyPressEvent(QKeyEvent* e) {
    const double dShown = (PlotRight(width()) - PlotLeft()) * m_dSecondsPerPixel;
    const int nNotes = m_pData ? static_cast<int>(m_pData->analysis.Notes().size()) : 0;
    switch (e->key()) {
        case Qt::Key_Left:
            ScrollBy(-dShown / 10);
            break;
        case Qt::Key_Right:
            ScrollBy(dShown / 10);
            break;
        case Qt::Key_PageUp:
            ScrollBy(-dShown * 0.9);
            break;
        case Qt::Key_PageDown:
            ScrollBy(dShown * 0.9);
            break;
        case Qt::Key_Home:
            ScrollBy(-1e9);
            SetCursor(0);
            break;
        case Qt::Key_End:
            ScrollBy(1e9);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            Zoom(1.5, m_dCursor >= m_dStart && m_dCursor <= m_dStart + dShown
                          ? m_dCursor
                          : m_dStart + dShown / 2);
            break;
        case Qt::Key_Minus:
            Zoom(1 / 1.5, m_dStart + dShown / 2);
            break;
        case Qt::Key_0:
            ShowAll();
            break;
        // Up and Down step through the notes; Enter plays the one selected.
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (nNotes > 0)
                GoToNote(
                    std::clamp(m_nSelected + (e->key() == Qt::Key_Down ? 1 : -1), 0, nNotes - 1));
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_nSelected >= 0) emit NoteClicked(m_nSelected);
            break;
        default:
            QWidget::keyPressEvent(e);
            return;
    }
    e->accept();
}

// ---------------------------------------------------------------- the window

CDlgTake::CDlgTake(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Text("Take"));
    setFont(UiFont(12));
    setModal(false);
    resize(960, 600);

    m_cbSource = new QComboBox;
    m_cbSource->addItem(Text("Recording"), 0);
    m_pProgress = new QProgressBar;
    m_pProgress->setRange(0, 1000);
    m_pProgress->setTextVisible(false);
    m_pProgress->setMaximumWidth(160);
    m_pProgress->hide();
    m_pStatus = new QLabel;
    m_pStatus->setWordWrap(true);
    m_btnPng = new QPushButton(Text("Export Picture..."));
    m_btnCsv = new QPushButton(Text("Export CSV..."));
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(m_cbSource);
    pTop->addWidget(m_pProgress);
    pTop->addWidget(m_pStatus, 1);
    pTop->addWidget(m_btnPng);
    pTop->addWidget(m_btnCsv);

    m_pCurve = new CTakeCurve;
    m_pTable = new QTableWidget(0, 6);
    // Space plays and pauses wherever the focus is in the window (the table, the
    // buttons and the list would take it otherwise).
    for (QWidget* pChild :
         std::initializer_list<QWidget*>{m_cbSource, m_btnPng, m_btnCsv, m_pCurve, m_pTable})
        pChild->installEventFilter(this);
    m_pTable->setHorizontalHeaderLabels({Text("Start"), Text("Length (s)"), Text("Note"),
                                         Text("Deviation (cents)"), Text("Vibrato (± cents)"),
                                         Text("Rate (Hz)")});
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_pTable->setSortingEnabled(true);
    m_pSplitter = new QSplitter(Qt::Vertical);
    m_pSplitter->addWidget(m_pCurve);
    m_pSplitter->addWidget(m_pTable);
    m_pSplitter->setStretchFactor(0, 3);
    m_pSplitter->setStretchFactor(1, 1);
    m_pSplitter->setSizes({400, 170});
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTop);
    pLayout->addWidget(m_pSplitter, 1);

    connect(m_cbSource, &QComboBox::activated, this,
            [this](int nIndex) { Analyse(m_cbSource->itemData(nIndex).toInt() == 1); });
    connect(m_btnCsv, &QPushButton::clicked, this, [this] {
        const QString strPath = AskSavePath(Text("CSV files (*.csv)"), QStringLiteral("csv"));
        if (!strPath.isEmpty()) ExportCsv(strPath);
    });
    connect(m_btnPng, &QPushButton::clicked, this, [this] {
        const QString strPath = AskSavePath(Text("PNG pictures (*.png)"), QStringLiteral("png"));
        if (!strPath.isEmpty()) ExportPicture(strPath);
    });
    connect(m_pCurve, &CTakeCurve::NoteClicked, this, &CDlgTake::PlayNote);
    connect(m_pCurve, &CTakeCurve::StretchSelected, this, &CDlgTake::LoopStretch);
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this, [this](int nRow, int) {
        const QTableWidgetItem* pItem = m_pTable->item(nRow, 0);
        if (!pItem) return;
        m_pCurve->GoToNote(pItem->data(Qt::UserRole + 1).toInt());
        m_pCurve->setFocus();
    });
    connect(&m_timer, &QTimer::timeout, this, &CDlgTake::OnTimer);
    m_timer.setInterval(33);
    m_btnPng->setEnabled(false);
    m_btnCsv->setEnabled(false);
    // From the keyboard too: Ctrl+P the picture, Ctrl+E the CSV.
    m_btnPng->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_btnCsv->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    m_btnPng->setToolTip(QStringLiteral("Ctrl+P"));
    m_btnCsv->setToolTip(QStringLiteral("Ctrl+E"));
    m_pCurve->setToolTip(
        Text("Click a note: hear it. Drag: loop a stretch. Space: play or pause from the cursor. "
             "Wheel: scroll, Ctrl+wheel: zoom; arrows, Page Up/Down, + and -; Up/Down: notes, "
             "Enter: play"));
}

CDlgTake::~CDlgTake() { Cancel(); }

QString CDlgTake::StatusText() const { return m_pStatus->text(); }

void CDlgTake::Cancel() {
    m_bCancel = true;
    if (m_worker.joinable()) m_worker.join();
    m_pRunning.reset();
    m_pProgress->hide();
}

void CDlgTake::KeyNotationChanged(int nKey, int nNotation) {
    m_pCurve->SetKeyNotation(nKey, nNotation);
    FillTable();
}

void CDlgTake::Analyse(bool bFile) {
    Cancel();
    // What can be chosen now: the player's file joins the recording when there is one.
    const QByteArray path = m_fnPlayerFile ? m_fnPlayerFile() : QByteArray();
    while (m_cbSource->count() > 1) m_cbSource->removeItem(1);
    if (!path.isEmpty()) {
        const int nSlash = path.lastIndexOf('/');
        m_cbSource->addItem(
            Text("File: %1").arg(QFile::decodeName(nSlash >= 0 ? path.mid(nSlash + 1) : path)), 1);
    }
    m_cbSource->setCurrentIndex(bFile && !path.isEmpty() ? 1 : 0);

    auto pData = std::make_shared<CTakeData>();  // plans the track's transforms here
    pData->bFile = bFile;
    if (bFile) {
        if (path.isEmpty()) {
            m_pStatus->setText(Text("No file is loaded in the player."));
            return;
        }
        const int nSlash = path.lastIndexOf('/');
        pData->strName = QFile::decodeName(nSlash >= 0 ? path.mid(nSlash + 1) : path);
    } else {
        pData->strName = Text("Recording");
        // As SAVE and PLAY do: the recorder stops, so the take stays what was played.
        theEngine.StopRecording();
        if (theRecordStore.Samples() == 0) {
            m_pStatus->setText(
                Text("Nothing recorded yet: record a phrase or open a file in the player."));
            return;
        }
        pData->nRecordingGeneration = theRecordStore.Generation();
    }
    m_nPermille = 0;
    m_bCancel = false;
    m_bDone = false;
    m_bOk = false;
    m_strWorkerError.clear();
    m_pRunning = pData;
    m_pProgress->setValue(0);
    m_pProgress->show();
    m_pStatus->setText(Text("Analysing..."));
    const auto pTable = theDoreme.Snapshot();
    const std::string strPath = path.toStdString();
    m_worker = std::thread([this, pData, pTable, strPath, bFile] {
        auto progress = [this](double d) {
            m_nPermille = static_cast<int>(d * 1000);
            return !m_bCancel.load();
        };
        bool bOk = false;
        if (bFile) {
            CLoadedAudio audio;
            std::string strError;
            const bool bLoaded = LoadAudioFile(
                strPath, audio,
                [&](const std::string& s) { strError += (strError.empty() ? "" : "\n") + s; },
                [this] { return m_bCancel.load(); });
            if (bLoaded)
                bOk = pData->analysis.AnalyseAudio(audio, *pTable, progress);
            else if (!m_bCancel.load())
                m_strWorkerError = QString::fromStdString(strError);
        } else {
            const uint64_t nGeneration = pData->nRecordingGeneration;
            const int64_t nSamples = theRecordStore.Samples();
            bOk = pData->analysis.AnalyseReader(
                [nGeneration](int64_t nPos, int16_t* pOut, int nMax) {
                    // A recording that changes under the analysis ends it there.
                    if (theRecordStore.Generation() != nGeneration) return 0;
                    return theRecordStore.ReadSamples(nPos, pOut, nMax);
                },
                nSamples, *pTable, progress);
        }
        m_bOk = bOk;
        m_bDone = true;
    });
    m_timer.start();
}

void CDlgTake::WaitForAnalysis() {
    if (m_worker.joinable()) m_worker.join();
    TakeResult();
}

void CDlgTake::TakeResult() {
    if (!m_pRunning || !m_bDone.load()) return;
    if (m_worker.joinable()) m_worker.join();
    m_pProgress->hide();
    std::shared_ptr<CTakeData> pData = std::move(m_pRunning);
    m_pRunning.reset();
    if (!m_bOk.load()) {
        if (!m_strWorkerError.isEmpty())
            m_pStatus->setText(Text("The file could not be read: %1")
                                   .arg(m_strWorkerError.section(QLatin1Char('\n'), 0, 0)));
        return;
    }
    m_pData = pData;
    int nKey = 0, nNotation = 0;
    if (m_fnKeyNotation) m_fnKeyNotation(nKey, nNotation);
    m_pCurve->SetKeyNotation(nKey, nNotation);
    m_pCurve->SetData(m_pData);
    FillTable();
    m_btnPng->setEnabled(true);
    m_btnCsv->setEnabled(true);
    m_pStatus->setText(Text("%1 notes in %2; click a note to hear it, drag to loop a stretch, "
                            "Space plays from the cursor")
                           .arg(m_pData->analysis.Notes().size())
                           .arg(CTakeCurve::TimeText(m_pData->analysis.Seconds())));
    m_pCurve->setFocus();
}

void CDlgTake::FillTable() {
    int nKey = 0, nNotation = 0;
    if (m_fnKeyNotation) m_fnKeyNotation(nKey, nNotation);
    m_pTable->setSortingEnabled(false);
    m_pTable->clearContents();
    const auto& notes = m_pData ? m_pData->analysis.Notes() : std::vector<CNote>();
    m_pTable->setRowCount(static_cast<int>(notes.size()));
    for (int i = 0; i < static_cast<int>(notes.size()); ++i) {
        const CNote& n = notes[static_cast<size_t>(i)];
        auto* pStart =
            new CSortItem(QStringLiteral("%1.%2")
                              .arg(CTakeCurve::TimeText(n.dStartSeconds))
                              .arg(static_cast<int>(std::fmod(n.dStartSeconds, 1.0) * 10)),
                          n.dStartSeconds);
        pStart->setData(Qt::UserRole + 1, i);
        m_pTable->setItem(i, 0, pStart);
        m_pTable->setItem(i, 1, new CSortItem(QString::number(n.Seconds(), 'f', 2), n.Seconds()));
        m_pTable->setItem(
            i, 2,
            new CSortItem(QString::fromStdString(RaisedDegreeLabel(n.nNoteIndex, nKey, nNotation)) +
                              QStringLiteral("  ") +
                              QString::fromStdString(NoteLongName(n.nNoteIndex)),
                          n.nNoteIndex));
        // sorted by its size: the worst notes, sharp or flat, come together
        auto* pDev = new CSortItem(Signed(n.dMeanCents, 1), std::fabs(n.dMeanCents));
        pDev->setForeground(BandColour(n.dMeanCents).darker(130));
        m_pTable->setItem(i, 3, pDev);
        m_pTable->setItem(
            i, 4,
            new CSortItem(
                n.vibrato.dHz > 0 ? QString::number(n.vibrato.dCents, 'f', 1) : QStringLiteral("-"),
                n.vibrato.dCents));
        m_pTable->setItem(i, 5,
                          new CSortItem(n.vibrato.dHz > 0 ? QString::number(n.vibrato.dHz, 'f', 1)
                                                          : QStringLiteral("-"),
                                        n.vibrato.dHz));
    }
    m_pTable->setSortingEnabled(true);
    m_pTable->resizeColumnsToContents();
}

bool CDlgTake::RecordingStillThere() const {
    if (!m_pData || m_pData->bFile) return true;
    if (theRecordStore.Generation() == m_pData->nRecordingGeneration) return true;
    m_pStatus->setText(
        Text("The recording has changed since this take was made: analyse it again to listen."));
    return false;
}

void CDlgTake::PlayNote(int nNote) {
    if (!m_pData || nNote < 0 || nNote >= static_cast<int>(m_pData->analysis.Notes().size()))
        return;
    const CNote& n = m_pData->analysis.Notes()[static_cast<size_t>(nNote)];
    m_pCurve->SelectNote(nNote);
    if (m_pData->bFile) {
        emit PlayFileStretch(n.dStartSeconds, n.dEndSeconds);
    } else if (RecordingStillThere()) {
        theEngine.PlayRecordingRange(std::llround(n.dStartSeconds * SAMPLE_RATE),
                                     std::llround(n.dEndSeconds * SAMPLE_RATE), false);
    }
    m_timer.start();
}

void CDlgTake::LoopStretch(double dFrom, double dTo) {
    if (!m_pData) return;
    if (m_pData->bFile) {
        emit LoopFileStretch(dFrom, dTo);
    } else if (RecordingStillThere()) {
        theEngine.PlayRecordingRange(std::llround(dFrom * SAMPLE_RATE),
                                     std::llround(dTo * SAMPLE_RATE), true);
    }
    m_timer.start();
}

void CDlgTake::PlayPause() {
    if (!m_pData) return;
    if (m_pData->bFile) {
        emit PlayPauseFile(m_pCurve->Cursor());
    } else if (theEngine.IsPlayingRecordingRange()) {
        // A pause keeps the place: the next Space goes on from there.
        const int64_t nHeard = theEngine.RecordingRangePosition();
        theEngine.StopOutput();
        if (nHeard >= 0) m_pCurve->SetCursor(static_cast<double>(nHeard) / SAMPLE_RATE);
        m_pCurve->SetPlayPosition(-1);
    } else if (RecordingStillThere()) {
        theEngine.PlayRecordingRange(std::llround(m_pCurve->Cursor() * SAMPLE_RATE),
                                     theRecordStore.Samples(), false);
    }
    m_timer.start();
}

void CDlgTake::OnPlayerPosition(double dSeconds, bool bPlaying) {
    if (!m_pData || !m_pData->bFile) return;
    m_pCurve->SetPlayPosition(bPlaying ? dSeconds : -1);
    // Where playback stopped or paused becomes the cursor, once: a click may move it on.
    if (!bPlaying && dSeconds != m_dLastPlayerSeconds) m_pCurve->SetCursor(dSeconds);
    m_dLastPlayerSeconds = dSeconds;
}

void CDlgTake::OnTimer() {
    if (m_pRunning) {
        m_pProgress->setValue(m_nPermille.load());
        TakeResult();
        return;
    }
    if (m_pData && !m_pData->bFile) {
        const int64_t nHeard = theEngine.RecordingRangePosition();
        m_pCurve->SetPlayPosition(nHeard >= 0 ? static_cast<double>(nHeard) / SAMPLE_RATE : -1);
        if (nHeard >= 0) return;
    }
    m_timer.stop();
}

bool CDlgTake::eventFilter(QObject* pObj, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* pKey = static_cast<QKeyEvent*>(e);
        if (pKey->key() == Qt::Key_Space && pKey->modifiers() == Qt::NoModifier) {
            if (!pKey->isAutoRepeat()) PlayPause();
            return true;
        }
    }
    return QDialog::eventFilter(pObj, e);
}

void CDlgTake::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
        if (!e->isAutoRepeat()) PlayPause();
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        close();
        e->accept();
        return;
    }
    // Enter goes to the curve, not to a default button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---------------------------------------------------------------- export

bool CDlgTake::ExportCsv(const QString& strPath) {
    if (!m_pData) return false;
    QSaveFile file(strPath);
    const std::string text = FormatTakeCsv(m_pData->analysis.Notes());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit()) {
        ShowMessage(
            Text("The file could not be written: %1")
                .arg(strPath + QStringLiteral(" (") + file.errorString() + QStringLiteral(")")));
        return false;
    }
    return true;
}

QImage CDlgTake::Picture(qreal dRatio) const {
    constexpr int TITLE = 30;
    const QSize curve = m_pCurve->size();
    QImage img(QSize(curve.width(), curve.height() + TITLE) * dRatio, QImage::Format_RGB32);
    img.setDevicePixelRatio(dRatio);
    img.fill(Qt::white);
    QPainter p(&img);
    int nKey = 0, nNotation = 0;
    if (m_fnKeyNotation) m_fnKeyNotation(nKey, nNotation);
    p.setFont(UiFont(13, 700));
    p.setPen(Qt::black);
    const QString strTitle =
        Text("Take") + QStringLiteral("  ·  ") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
        QStringLiteral("  ·  ") +
        Text("Key 1 = %1").arg(QString::fromLatin1(kKeyNames[std::clamp(nKey, 0, 12)])) +
        QStringLiteral("  ·  ") + (m_pData ? m_pData->strName : QString());
    p.drawText(QRect(8, 0, curve.width() - 16, TITLE), Qt::AlignLeft | Qt::AlignVCenter, strTitle);
    p.translate(0, TITLE);
    m_pCurve->Render(p, curve);
    return img;
}

bool CDlgTake::ExportPicture(const QString& strPath) {
    const qreal dRatio = std::max<qreal>(1.0, devicePixelRatioF());
    if (!m_pData || !Picture(dRatio).save(strPath, "PNG")) {
        ShowMessage(Text("The file could not be written: %1").arg(strPath));
        return false;
    }
    return true;
}

void CDlgTake::ShowMessage(const QString& strText) {
    if (m_fnShowMessage) {
        m_fnShowMessage(strText);
        return;
    }
    QMessageBox box(QMessageBox::Warning, Text("Take"), strText, QMessageBox::Ok, this);
    box.exec();
}

QString CDlgTake::AskSavePath(const QString& strFilter, const QString& strSuffix) {
    if (m_fnAskSavePath) return m_fnAskSavePath(strFilter, strSuffix);
    QFileDialog dlg(this, QString(), QString(), strFilter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(strSuffix);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

// ---------------------------------------------------------------- place and close

void CDlgTake::showEvent(QShowEvent* e) {
    if (!m_bPlacedOnce) {
        m_bPlacedOnce = true;
        const int w = ReadViewSetting("TakeWidth", 0), h = ReadViewSetting("TakeHeight", 0);
        if (w >= 400 && h >= 300) resize(w, h);
        const QPoint pt(ReadViewSetting("TakeX", INT_MIN), ReadViewSetting("TakeY", INT_MIN));
        if (pt.x() != INT_MIN && pt.y() != INT_MIN) {
            for (const QScreen* pScreen : QGuiApplication::screens())
                if (pScreen->availableGeometry().intersects(QRect(pt, QSize(120, 30)))) {
                    move(pt);
                    break;
                }
        }
    }
    QDialog::showEvent(e);
}

void CDlgTake::RememberPlace() {
    if (!m_bPlacedOnce) return;
    WriteViewSetting("TakeX", pos().x());
    WriteViewSetting("TakeY", pos().y());
    WriteViewSetting("TakeWidth", width());
    WriteViewSetting("TakeHeight", height());
}

void CDlgTake::hideEvent(QHideEvent* e) {
    RememberPlace();
    QDialog::hideEvent(e);
}

void CDlgTake::closeEvent(QCloseEvent* e) {
    // Closed at any moment: the analysis gives up at its next step.
    Cancel();
    if (m_pData && !m_pData->bFile && theEngine.IsPlayingRecordingRange()) theEngine.StopOutput();
    m_timer.stop();
    QDialog::closeEvent(e);
}
