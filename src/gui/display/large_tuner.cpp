#include "gui/display/large_tuner.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "gui/common/view_settings.h"
#include "gui/common/ui_font.h"
#include "notation/needle.h"
#include "notation/note_labels.h"
#include "notation/tuning_bands.h"
#include "engine/sound_engine.h"

namespace {

const QColor kBackground(22, 24, 28);
const QColor kNoteLive(240, 240, 240);
const QColor kNoteGrey(96, 98, 104);
const QColor kScaleLine(150, 154, 160);
const QColor kInTune(40, 200, 70);
const QColor kNear(232, 196, 40);
const QColor kFar(235, 70, 55);
const QColor kGreyed(110, 112, 118);

constexpr int FOLLOW_INTERVAL_MS = 20;
constexpr const char* GEOMETRY_KEY = "LargeTunerGeometry";

// The largest pixel size, at most nMax, at which the text fits the width.
QFont FittedFont(QFont font, const QString& text, qreal dMaxPixels, qreal dWidth) {
    const int nSize = std::max(1, static_cast<int>(dMaxPixels));
    font.setPixelSize(nSize);
    const qreal dAdvance = QFontMetricsF(font).horizontalAdvance(text);
    if (dAdvance > dWidth && dAdvance > 0)
        font.setPixelSize(std::max(1, static_cast<int>(nSize * dWidth / dAdvance)));
    return font;
}

}  // namespace

CLargeTuner::CLargeTuner(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(WindowTitle());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 130);
    resize(640, 400);
    // Where the user left it last time (a screen that has gone is the toolkit's matter).
    const std::string strStored = ReadViewText(GEOMETRY_KEY);
    if (!strStored.empty()) restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(strStored)));
    m_timerFollow.setInterval(FOLLOW_INTERVAL_MS);
    connect(&m_timerFollow, &QTimer::timeout, this, [this] {
        if (FollowReading()) update();
    });
}

CLargeTuner::~CLargeTuner() = default;

double CLargeTuner::NowSeconds() const {
    if (m_fnNowSeconds) return m_fnNowSeconds();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString CLargeTuner::WindowTitle() {
    switch (UiLanguage()) {
    case UiLang::Chinese: return QStringLiteral("大字调音表");
    case UiLang::Japanese: return QStringLiteral("大きなチューナー");
    default: return QStringLiteral("Large Tuner");
    }
}

QString CLargeTuner::DegreeText(int nNoteIndex, int nKey, int nNotation) {
    return QString::fromStdString(RaisedDegreeLabel(nNoteIndex, nKey, nNotation));
}

QString CLargeTuner::LetterText(int nNoteIndex) { return QString::fromStdString(NoteNameText(nNoteIndex)); }

QString CLargeTuner::CentsText(const TunerState& s) {
    QString strUnit;
    switch (UiLanguage()) {
    case UiLang::Chinese: strUnit = QStringLiteral(" 音分"); break;
    case UiLang::Japanese: strUnit = QStringLiteral(" セント"); break;
    default: strUnit = QStringLiteral(" cent"); break;
    }
    if (!s.bLive) return QStringLiteral("--") + strUnit;
    const int n = WholeCents(s.nTenths);
    return (n > 0 ? QStringLiteral("+") : QString()) + QString::number(n) + strUnit;
}

QString CLargeTuner::HzText(const TunerState& s) {
    if (!s.bLive || !std::isfinite(s.dHz)) return QStringLiteral("--- Hz");
    return QString::asprintf("%.1f Hz", s.dHz);
}

QColor CLargeTuner::DeviationColour(const TunerState& s) {
    if (!s.bLive) return kGreyed;
    switch (BandOfCents(WholeCents(s.nTenths))) {
    case TuningBand::InTune: return kInTune;
    case TuningBand::Near: return kNear;
    case TuningBand::Far: break;
    }
    return kFar;
}

void CLargeTuner::Render(QPainter& p, const QRectF& rect, const TunerState& s) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(rect, kBackground);

    const qreal w = rect.width(), h = rect.height();
    const qreal x0 = rect.left(), y0 = rect.top();
    const QColor colDeviation = DeviationColour(s);
    const QFont base = UiFont(12, 700);

    // The note: degree large, letter name beside it.
    const QRectF rcName(x0 + 0.04 * w, y0 + 0.02 * h, 0.92 * w, 0.44 * h);
    const QString strDegree = DegreeText(s.nNoteIndex, s.nMusicKey, s.nNotation);
    const QString strLetter = LetterText(s.nNoteIndex);
    QFont fDegree = base, fLetter = base;
    fDegree.setPixelSize(std::max(1, static_cast<int>(rcName.height() * 0.95)));
    fLetter.setPixelSize(std::max(1, static_cast<int>(rcName.height() * 0.5)));
    qreal dDegree = QFontMetricsF(fDegree).horizontalAdvance(strDegree);
    qreal dLetter = QFontMetricsF(fLetter).horizontalAdvance(strLetter);
    const qreal dGap = 0.04 * w;
    if (dDegree + dGap + dLetter > rcName.width()) {
        const qreal k = rcName.width() / (dDegree + dGap + dLetter);
        fDegree.setPixelSize(std::max(1, static_cast<int>(fDegree.pixelSize() * k)));
        fLetter.setPixelSize(std::max(1, static_cast<int>(fLetter.pixelSize() * k)));
        dDegree = QFontMetricsF(fDegree).horizontalAdvance(strDegree);
        dLetter = QFontMetricsF(fLetter).horizontalAdvance(strLetter);
    }
    const qreal dLeft = rcName.left() + (rcName.width() - dDegree - dGap - dLetter) / 2;
    p.setPen(s.bLive ? kNoteLive : kNoteGrey);
    p.setFont(fDegree);
    p.drawText(QRectF(dLeft, rcName.top(), dDegree, rcName.height()), Qt::AlignCenter, strDegree);
    p.setPen(s.bLive ? colDeviation.lighter(115) : kNoteGrey);
    p.setFont(fLetter);
    p.drawText(QRectF(dLeft + dDegree + dGap, rcName.top(), dLetter, rcName.height()), Qt::AlignCenter, strLetter);

    // The deviation as a number.
    const QRectF rcCents(x0 + 0.04 * w, y0 + 0.46 * h, 0.92 * w, 0.17 * h);
    const QString strCents = CentsText(s);
    p.setPen(colDeviation);
    p.setFont(FittedFont(base, strCents, rcCents.height() * 0.9, rcCents.width()));
    p.drawText(rcCents, Qt::AlignCenter, strCents);

    // The scale: -50..+50, the in-tune band, ticks every 10 cents, the needle.
    const qreal sl = x0 + 0.07 * w, sr = x0 + 0.93 * w, sc = (sl + sr) / 2;
    const qreal st = y0 + 0.72 * h, sb = y0 + 0.84 * h;
    auto xOf = [&](qreal dCents) { return sc + (sr - sc) * std::clamp(dCents, -55.0, 55.0) / 50.0; };
    QColor colBand = kInTune;
    colBand.setAlpha(s.bLive ? 70 : 30);
    p.fillRect(QRectF(xOf(-IN_TUNE_CENTS), st, xOf(IN_TUNE_CENTS) - xOf(-IN_TUNE_CENTS), sb - st), colBand);
    if (s.bOpenString && s.bLive) {
        QColor colTight = kInTune;
        colTight.setAlpha(190);
        p.fillRect(QRectF(xOf(-OPEN_STRING_TUNE_CENTS), st,
                          xOf(OPEN_STRING_TUNE_CENTS) - xOf(-OPEN_STRING_TUNE_CENTS), sb - st),
                   colTight);
    }
    const qreal dLine = std::max(1.0, h / 300.0);
    QFont fTick = base;
    fTick.setWeight(QFont::Normal);
    fTick.setPixelSize(std::max(1, static_cast<int>(0.045 * h)));
    p.setFont(fTick);
    for (int c = -50; c <= 50; c += 10) {
        const bool bMajor = (c == 0 || c == 50 || c == -50);
        p.setPen(QPen(kScaleLine, bMajor ? 2 * dLine : dLine));
        const qreal x = xOf(c);
        p.drawLine(QPointF(x, bMajor ? st : st + 0.3 * (sb - st)), QPointF(x, sb));
        p.setPen(kScaleLine);
        const QString strTick = c > 0 ? QStringLiteral("+%1").arg(c) : QString::number(c);
        p.drawText(QRectF(x - 0.05 * w, sb + 0.005 * h, 0.1 * w, 0.06 * h), Qt::AlignHCenter | Qt::AlignTop,
                   strTick);
    }
    p.setPen(QPen(kScaleLine, dLine));
    p.drawLine(QPointF(sl, sb), QPointF(sr, sb));

    const qreal xn = s.bLive ? xOf(s.nTenths / 10.0) : sc;
    const qreal dHalf = std::max(2.0, 0.012 * std::min(w, 2 * h));
    if (s.bLive && s.nVibratoTenths > 0) {
        // The vibrato's swing around the needle (the needle shows its centre).
        QColor colSwing = colDeviation;
        colSwing.setAlpha(90);
        const qreal xl = xOf((s.nTenths - s.nVibratoTenths) / 10.0);
        const qreal xr = xOf((s.nTenths + s.nVibratoTenths) / 10.0);
        p.fillRect(QRectF(xl, st + 0.25 * (sb - st), xr - xl, 0.5 * (sb - st)), colSwing);
    }
    QPainterPath needle;
    needle.moveTo(xn, st - 0.02 * h);
    needle.lineTo(xn + dHalf, st - 0.065 * h);
    needle.lineTo(xn - dHalf, st - 0.065 * h);
    needle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colDeviation);
    p.drawPath(needle);
    p.fillRect(QRectF(xn - dHalf / 3, st - 0.03 * h, 2 * dHalf / 3, sb - st + 0.03 * h), colDeviation);

    // The frequency.
    const QRectF rcHz(x0 + 0.04 * w, y0 + 0.91 * h, 0.92 * w, 0.08 * h);
    const QString strHz = HzText(s);
    QFont fHz = base;
    fHz.setWeight(QFont::Normal);
    p.setFont(FittedFont(fHz, strHz, rcHz.height() * 0.9, rcHz.width()));
    p.setPen(s.bLive ? kScaleLine : kNoteGrey);
    p.drawText(rcHz, Qt::AlignCenter, strHz);
    p.restore();
}

QImage CLargeTuner::RenderImage(const QSize& size, qreal dPixelRatio, const TunerState& s) {
    QImage img(QSize(qRound(size.width() * dPixelRatio), qRound(size.height() * dPixelRatio)),
               QImage::Format_RGB32);
    img.setDevicePixelRatio(dPixelRatio);
    QPainter p(&img);
    Render(p, QRectF(QPointF(0, 0), QSizeF(size)), s);
    return img;
}

bool CLargeTuner::FollowReading() {
    const TunerState old = m_state;
    const unsigned nSerial = theEngine.m_nReadingSerial.load(std::memory_order_relaxed);
    const bool bLive = theEngine.HasLiveReading();
    m_state.nMusicKey = m_nMusicKey;
    m_state.nNotation = m_nNotation;
    const int nOffset = theEngine.m_nOpenStringOffset;
    if (nSerial != m_nLastSerial || bLive != m_state.bLive) {
        m_nLastSerial = nSerial;
        m_state.bLive = bLive;
        m_state.nNoteIndex = theEngine.m_nNoteIndex.load(std::memory_order_relaxed);
        // A held note shows its centre, steady under vibrato, and the vibrato's
        // swing; until it has held long enough, the reading itself.
        double dCents = theEngine.m_dCents.load(std::memory_order_relaxed);
        m_state.nVibratoTenths = 0;
        if (theEngine.m_bPrecisePitch.load()) {
            const CCurrentNote current = ReadCurrentNote();
            if (bLive && current.bActive && current.nNoteIndex == m_state.nNoteIndex) {
                dCents = current.dCentreCents;
                m_state.nVibratoTenths = static_cast<int>(std::lround(current.vibrato.dCents * 10));
            }
        }
        // The needle jumps to a new note and eases within one, as the meter's does.
        m_Needle.Place(m_state.nTenths, m_Needle.Note());
        m_state.nTenths = m_Needle.Follow(bLive, m_state.nNoteIndex, dCents, NowSeconds());
        if (bLive) m_state.dHz = theEngine.m_dHz.load(std::memory_order_relaxed);
        m_state.bOpenString = m_state.nNoteIndex == MODE_INNER_STRING + nOffset ||
                              m_state.nNoteIndex == MODE_OUTER_STRING + nOffset;
    }
    return old.bLive != m_state.bLive || old.nNoteIndex != m_state.nNoteIndex || old.nTenths != m_state.nTenths ||
           old.dHz != m_state.dHz || old.nMusicKey != m_state.nMusicKey || old.nNotation != m_state.nNotation ||
           old.bOpenString != m_state.bOpenString || old.nVibratoTenths != m_state.nVibratoTenths;
}

void CLargeTuner::ToggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        SaveGeometry();
        showFullScreen();
    }
}

void CLargeTuner::SaveGeometry() {
    if (isFullScreen()) return;
    WriteViewText(GEOMETRY_KEY, saveGeometry().toBase64().toStdString());
}

void CLargeTuner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Render(p, QRectF(rect()), m_state);
}

void CLargeTuner::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F11) {
        ToggleFullScreen();
        return;
    }
    if (e->key() == Qt::Key_Escape && isFullScreen()) {
        showNormal();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CLargeTuner::mouseDoubleClickEvent(QMouseEvent*) { ToggleFullScreen(); }

void CLargeTuner::showEvent(QShowEvent* e) {
    FollowReading();
    m_timerFollow.start();
    QWidget::showEvent(e);
}

void CLargeTuner::hideEvent(QHideEvent* e) {
    m_timerFollow.stop();
    SaveGeometry();
    QWidget::hideEvent(e);
}

void CLargeTuner::closeEvent(QCloseEvent* e) {
    SaveGeometry();
    QWidget::closeEvent(e);
}
