#include "gui/report/dlg_report_fingers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/common/window_texts.h"
#include "analysis/note_table.h"
#include "gui/common/ui_font.h"
#include "gui/common/view_settings.h"
#include "gui/report/dlg_report.h"
#include "notation/note_labels.h"

namespace {

using Texts = CWindowText;

// English is the key itself.
const Texts kTexts[] = {
    {"Fingers", "指位", "指の位置"},
    {"Position", "把位", "ポジション"},
    {"1st position", "一把", "第1ポジション"},
    {"2nd position", "二把", "第2ポジション"},
    {"3rd position", "三把", "第3ポジション"},
    {"Inner string", "内弦", "内弦"},
    {"Outer string", "外弦", "外弦"},
    {"Finger", "手指", "指"},
    {"open", "空弦", "開放弦"},
    {"finger %1", "%1指", "%1指"},
    {"finger raised a half step", "手指上移半音", "指を半音上げて"},
    {"finger pulled back a half step", "手指下移半音", "指を半音下げて"},
    {"This session", "本次练习", "このセッション"},
    {"Last %1 sessions", "最近 %1 次练习", "直近 %1 セッション"},
    {"Last session", "上次练习", "前回のセッション"},
    {"No sessions logged yet", "尚无练习记录", "記録されたセッションなし"},
    {"%1: %2 held notes, %3 s, mean %4 cents", "%1：%2 个长音，%3 秒，平均 %4 音分",
     "%1：ロングトーン %2 回、%3 秒、平均 %4 セント"},
    {"%1: 1 held note, %2 s, mean %3 cents", "%1：1 个长音，%2 秒，平均 %3 音分",
     "%1：ロングトーン 1 回、%2 秒、平均 %3 セント"},
    {"%1: not played", "%1：未演奏", "%1：演奏なし"},
    {"Counted at: %1", "计入：%1", "集計する位置：%1"},
    {"Also played at: %1", "另一位置：%1", "別の押さえ方：%1"},
    {"Not in this position: %1", "不在此把位：%1", "このポジションにない音：%1"},
    {"Green within 15 cents, yellow within 30, red beyond; upper row this session, lower row "
     "the last sessions",
     "绿色 15 音分以内，黄色 30 以内，红色更远；上排本次练习，下排最近的练习",
     "緑は 15 セント以内、黄は 30 "
     "以内、赤はそれ以上；上の段はこのセッション、下の段は直近のセッション"},
    {"Export CSV...", "导出 CSV...", "CSV 書き出し..."},
    {"CSV files (*.csv)", "CSV 文件 (*.csv)", "CSV ファイル (*.csv)"},
    {"The file could not be written: %1", "无法写入文件：%1", "ファイルを書き込めませんでした：%1"},
};

QString Signed(double d) {
    const QString s = QString::number(d, 'f', 1);
    return d > 0 && s.toDouble() != 0 ? QStringLiteral("+") + s : s;
}

QString PlaceText(const CFingerPlace& place) {
    const QString strFinger = place.nFinger == 0
                                  ? CReportFingers::Text("open")
                                  : CReportFingers::Text("finger %1").arg(place.nFinger);
    QString s = CReportFingers::StringText(place.nString) + QStringLiteral(" ") + strFinger;
    if (place.nLean > 0)
        s += QStringLiteral(" (") + CReportFingers::Text("finger raised a half step") + ")";
    if (place.nLean < 0)
        s += QStringLiteral(" (") + CReportFingers::Text("finger pulled back a half step") + ")";
    return s;
}

QString HistoryText(int nSessions) {
    if (nSessions <= 0) return CReportFingers::Text("No sessions logged yet");
    if (nSessions == 1) return CReportFingers::Text("Last session");
    return CReportFingers::Text("Last %1 sessions").arg(nSessions);
}

double Fraction(int nSemitones) { return 1.0 - std::pow(2.0, -nSemitones / 12.0); }

const CFingerRow* FindRow(const std::vector<CFingerRow>& rows, const CFingerPlace& place) {
    for (const CFingerRow& r : rows)
        if (r.place.nString == place.nString && r.place.nFinger == place.nFinger &&
            r.place.nNoteIndex == place.nNoteIndex)
            return &r;
    return nullptr;
}

struct Geometry {
    double dLabelW, dX1, dOpenX, dNutX, dHeaderH, dSectionH, dLo, dHi, dRadius;
    double StringY(int s) const { return dHeaderH + s * dSectionH + 0.3 * dSectionH; }
    double HistoryY(int s) const { return dHeaderH + s * dSectionH + 0.72 * dSectionH; }
};

Geometry MakeGeometry(const QSizeF& size, const CFingering& f) {
    Geometry g{};
    const double w = size.width(), h = size.height();
    g.dLabelW = std::clamp(w * 0.16, 70.0, 150.0);
    g.dX1 = w - std::max(12.0, w * 0.02);
    const double dOpenW = (g.dX1 - g.dLabelW) * 0.1;
    g.dOpenX = g.dLabelW + dOpenW * 0.5;
    g.dNutX = g.dLabelW + dOpenW;
    g.dHeaderH = h * 0.1;
    g.dSectionH = (h - g.dHeaderH) / 2;
    double dMin = 1, dMax = 0;
    for (int s = STRING_INNER; s <= STRING_OUTER; ++s) {
        dMin = std::min(dMin, Fraction(f.FingerNote(s, 1) - f.OpenNote(s) - 1));
        dMax = std::max(dMax, Fraction(f.FingerNote(s, FINGERS) - f.OpenNote(s) + 1));
    }
    g.dLo = f.Position() == 1 ? 0.0 : dMin;
    g.dHi = dMax;
    // The marks as large as the closest two places allow.
    double dClosest = 1e9;
    for (int s = STRING_INNER; s <= STRING_OUTER; ++s)
        for (int k = 1; k < FINGERS; ++k) {
            const double a = Fraction(f.FingerNote(s, k) - f.OpenNote(s));
            const double b = Fraction(f.FingerNote(s, k + 1) - f.OpenNote(s));
            dClosest = std::min(dClosest, (b - a) / (g.dHi - g.dLo) * (g.dX1 - g.dNutX));
        }
    g.dRadius = std::max(4.0, std::min(0.15 * g.dSectionH, 0.44 * dClosest));
    return g;
}

}  // namespace

// ---------------------------------------------------------------------------
// The board

CFingerBoard::CFingerBoard(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CFingerBoard::SetFigures(const CFingering& fingering, std::vector<CFingerRow> session,
                              std::vector<CFingerRow> history, int nHistorySessions) {
    m_fingering = fingering;
    m_session = std::move(session);
    m_history = std::move(history);
    m_nHistorySessions = nHistorySessions;
    update();
}

double CFingerBoard::FingerX(int nString, int nNote) const {
    const Geometry g = MakeGeometry(size(), m_fingering);
    const int d = nNote - m_fingering.OpenNote(nString);
    if (d <= 0) return g.dOpenX;
    return g.dNutX + (Fraction(d) - g.dLo) / (g.dHi - g.dLo) * (g.dX1 - g.dNutX);
}

std::vector<CFingerBoard::Mark> CFingerBoard::Layout() const {
    const Geometry g = MakeGeometry(size(), m_fingering);
    std::vector<Mark> marks;
    for (int nRow = 0; nRow < 2; ++nRow) {
        const bool bHistory = nRow == 1;
        const std::vector<CFingerRow>& rows = bHistory ? m_history : m_session;
        for (int s = STRING_INNER; s <= STRING_OUTER; ++s) {
            const double y = bHistory ? g.HistoryY(s) : g.StringY(s);
            // Every finger's own note, played or not.
            for (int f = 0; f <= FINGERS; ++f) {
                Mark m;
                m.place = {s, f, m_fingering.FingerNote(s, f), 0};
                m.bHistory = bHistory;
                CFingerPlace counted;
                m.bCountedElsewhere = m_fingering.PlaceOf(m.place.nNoteIndex, counted) &&
                                      (counted.nString != s || counted.nFinger != f);
                m.pRow = FindRow(rows, m.place);
                m.ptCentre = QPointF(FingerX(s, m.place.nNoteIndex), y);
                m.dRadius = g.dRadius * (bHistory ? 0.72 : 1.0);
                marks.push_back(m);
            }
            // The notes that lean on a finger, where they sound.
            for (const CFingerRow& r : rows) {
                if (r.place.nString != s || r.place.nLean == 0) continue;
                Mark m;
                m.place = r.place;
                m.bHistory = bHistory;
                m.pRow = &r;
                m.ptCentre = QPointF(FingerX(s, r.place.nNoteIndex), y);
                m.dRadius = g.dRadius * (bHistory ? 0.5 : 0.66);
                marks.push_back(m);
            }
        }
    }
    return marks;
}

QRectF CFingerBoard::MarkRect(int nString, int nFinger, int nNote, bool bHistory) const {
    for (const Mark& m : Layout()) {
        if (m.bHistory != bHistory || m.place.nString != nString) continue;
        const bool bOwn = m.place.nLean == 0 && m.place.nFinger == nFinger;
        const bool bLeaning = m.place.nLean != 0 && m.place.nNoteIndex == nNote;
        if ((nNote < 0 && bOwn) ||
            (nNote >= 0 && (bLeaning || (bOwn && m.place.nNoteIndex == nNote))))
            return QRectF(m.ptCentre.x() - m.dRadius, m.ptCentre.y() - m.dRadius, 2 * m.dRadius,
                          2 * m.dRadius);
    }
    return {};
}

QString CFingerBoard::TipAt(const QPointF& pt) const {
    const std::vector<Mark> marks = Layout();
    // The smaller marks lie over the larger ones: look at them first.
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        const Mark& m = *it;
        if (QLineF(pt, m.ptCentre).length() > m.dRadius) continue;
        const int k = m_fingering.Key();
        QString s = PlaceText(m.place) + QStringLiteral(": ") +
                    QString::fromStdString(DegreeText(m.place.nNoteIndex, k)) +
                    QStringLiteral(" ") +
                    QString::fromStdString(SpeltNoteName(m.place.nNoteIndex, k));
        const QString strWhen =
            m.bHistory ? HistoryText(m_nHistorySessions) : CReportFingers::Text("This session");
        if (m.bCountedElsewhere) {
            CFingerPlace counted;
            m_fingering.PlaceOf(m.place.nNoteIndex, counted);
            s += QStringLiteral("\n") +
                 CReportFingers::Text("Counted at: %1").arg(PlaceText(counted));
        } else if (m.pRow) {
            const QString strSeconds = QString::number(m.pRow->dSeconds, 'f', 1);
            const QString strMean = Signed(m.pRow->dMeanCents);
            s +=
                QStringLiteral("\n") +
                (m.pRow->nHeldNotes == 1
                     ? CReportFingers::Text("%1: 1 held note, %2 s, mean %3 cents")
                           .arg(strWhen, strSeconds, strMean)
                     : CReportFingers::Text("%1: %2 held notes, %3 s, mean %4 cents")
                           .arg(strWhen, QString::number(m.pRow->nHeldNotes), strSeconds, strMean));
        } else {
            s += QStringLiteral("\n") + CReportFingers::Text("%1: not played").arg(strWhen);
        }
        if (m.place.nLean == 0 && !m.bCountedElsewhere)
            for (const CFingerPlace& other : m_fingering.OtherPlacesOf(m.place.nNoteIndex))
                s += QStringLiteral("\n") +
                     CReportFingers::Text("Also played at: %1").arg(PlaceText(other));
        return s;
    }
    return {};
}

bool CFingerBoard::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* pHelp = static_cast<QHelpEvent*>(e);
        const QString strTip = TipAt(pHelp->pos());
        if (strTip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(pHelp->globalPos(), strTip, this);
        }
        return true;
    }
    return QWidget::event(e);
}

void CFingerBoard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(rect(), QColor(255, 255, 255));
    const Geometry g = MakeGeometry(size(), m_fingering);
    const int nKey = m_fingering.Key();
    const double r = g.dRadius;

    auto font = [](double dPixels, int nWeight) {
        QFont f = UiFont(std::max(6, static_cast<int>(std::lround(dPixels))), nWeight);
        f.setPixelSize(std::max(6, static_cast<int>(std::lround(dPixels))));
        return f;
    };

    // The strings, the nut or, above first position, a break where the hand has moved on.
    const double dLine = std::max(1.0, height() * 0.006);
    for (int s = STRING_INNER; s <= STRING_OUTER; ++s) {
        const double y = g.StringY(s);
        p.setPen(QPen(QColor(120, 100, 70), s == STRING_INNER ? dLine * 1.5 : dLine));
        p.drawLine(QPointF(g.dOpenX, y), QPointF(g.dX1, y));
        p.setPen(QColor(40, 40, 40));
        p.setFont(font(std::min(r * 0.8, 15.0), 700));
        const QString strLabel = CReportFingers::StringText(s) + QStringLiteral("\n") +
                                 QString::fromStdString(NoteLongName(m_fingering.OpenNote(s)));
        p.drawText(QRectF(4, y - g.dSectionH * 0.25, g.dLabelW - 8, g.dSectionH * 0.5),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, strLabel);
        p.setFont(font(std::min(r * 0.6, 12.0), 400));
        p.setPen(QColor(90, 90, 90));
        p.drawText(QRectF(4, g.HistoryY(s) - g.dSectionH * 0.2, g.dLabelW - 8, g.dSectionH * 0.4),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                   HistoryText(m_nHistorySessions));
    }
    const double yTop = g.StringY(STRING_INNER) - r * 1.3,
                 yBottom = g.StringY(STRING_OUTER) + r * 1.3;
    if (m_fingering.Position() == 1) {
        p.setPen(QPen(QColor(60, 50, 40), std::max(2.0, dLine * 3)));
        p.drawLine(QPointF(g.dNutX, yTop), QPointF(g.dNutX, yBottom));
    } else {
        p.setPen(QPen(QColor(150, 150, 150), dLine));
        for (double dx : {-0.18, 0.18})
            p.drawLine(QPointF(g.dNutX + dx * r - 0.3 * r, yBottom),
                       QPointF(g.dNutX + dx * r + 0.3 * r, yTop));
    }

    // The finger numbers above their places.
    p.setPen(QColor(60, 60, 60));
    p.setFont(font(std::min(g.dHeaderH * 0.55, 16.0), 700));
    for (int f = 0; f <= FINGERS; ++f) {
        const double x = (FingerX(STRING_INNER, m_fingering.FingerNote(STRING_INNER, f)) +
                          FingerX(STRING_OUTER, m_fingering.FingerNote(STRING_OUTER, f))) /
                         2;
        p.drawText(QRectF(x - 30, 0, 60, g.dHeaderH), Qt::AlignCenter, QString::number(f));
    }
    p.setFont(font(std::min(g.dHeaderH * 0.45, 13.0), 400));
    p.drawText(QRectF(4, 0, g.dLabelW - 8, g.dHeaderH), Qt::AlignVCenter | Qt::AlignLeft,
               CReportFingers::Text("Finger"));

    // The marks: the degree inside with numbered notation's octave dots, the letter and mean below.
    for (const Mark& m : Layout()) {
        const bool bPlayed = m.pRow && !m.bCountedElsewhere;
        const QColor fill =
            bPlayed ? CDlgReport::DeviationColour(m.pRow->dMeanCents) : QColor(236, 236, 236);
        QPen pen(bPlayed ? fill.darker(160) : QColor(170, 170, 170),
                 std::max(1.0, m.dRadius * 0.08));
        if (m.bCountedElsewhere) pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.setBrush(m.bCountedElsewhere ? QColor(255, 255, 255) : fill);
        p.drawEllipse(m.ptCentre, m.dRadius, m.dRadius);

        const int n = m.place.nNoteIndex;
        const QString strDegree = QString::fromStdString(DegreeName(n, nKey));
        const double dDigit = m.dRadius * (strDegree.size() > 1 ? 0.8 : 1.05);
        p.setPen(bPlayed ? QColor(0, 0, 0) : QColor(110, 110, 110));
        p.setFont(font(dDigit, 700));
        const QRectF box(m.ptCentre.x() - m.dRadius, m.ptCentre.y() - m.dRadius, 2 * m.dRadius,
                         2 * m.dRadius);
        p.drawText(box, Qt::AlignCenter, strDegree);
        const int nOctave = DegreeOctave(n, nKey);
        p.setBrush(p.pen().color());
        p.setPen(Qt::NoPen);
        for (int i = 0; i < std::abs(nOctave); ++i) {
            const double dy = (0.62 + 0.2 * i) * m.dRadius * (nOctave > 0 ? -1 : 1);
            p.drawEllipse(QPointF(m.ptCentre.x() + (strDegree.size() > 1 ? 0.2 * m.dRadius : 0),
                                  m.ptCentre.y() + dy),
                          m.dRadius * 0.08, m.dRadius * 0.08);
        }
        p.setBrush(Qt::NoBrush);

        QString strBelow;
        if (!m.bHistory) strBelow = QString::fromStdString(SpeltNoteName(n, nKey));
        if (bPlayed)
            strBelow +=
                (strBelow.isEmpty() ? QString() : QStringLiteral(" ")) + Signed(m.pRow->dMeanCents);
        if (!strBelow.isEmpty()) {
            p.setPen(QColor(40, 40, 40));
            p.setFont(font(std::min(r * 0.5, 13.0) * (m.place.nLean ? 0.85 : 1.0), 400));
            const double dTextW = std::max(4 * r, 60.0);
            p.drawText(QRectF(m.ptCentre.x() - dTextW / 2, m.ptCentre.y() + m.dRadius + 1, dTextW,
                              std::min(r * 0.75, 18.0)),
                       Qt::AlignHCenter | Qt::AlignTop, strBelow);
        }
    }
}

// ---------------------------------------------------------------------------
// The tab

QString CReportFingers::Text(const char* pszKey) { return WindowText(kTexts, pszKey); }

QString CReportFingers::StringText(int nString) {
    return Text(nString == STRING_OUTER ? "Outer string" : "Inner string");
}

QString CReportFingers::PositionText(int nPosition) {
    static const char* const kNames[FINGER_POSITIONS] = {"1st position", "2nd position",
                                                         "3rd position"};
    return Text(kNames[std::clamp(nPosition, 1, FINGER_POSITIONS) - 1]);
}

CReportFingers::CReportFingers(QWidget* parent) : QWidget(parent) {
    auto* pLayout = new QVBoxLayout(this);
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(new QLabel(Text("Position")));
    m_cbPosition = new QComboBox;
    for (int p = 1; p <= FINGER_POSITIONS; ++p) m_cbPosition->addItem(PositionText(p), p);
    pTop->addWidget(m_cbPosition);
    m_pKeyLabel = new QLabel;
    m_pKeyLabel->setFont(UiFont(13, 700));
    pTop->addSpacing(12);
    pTop->addWidget(m_pKeyLabel, 1);
    pLayout->addLayout(pTop);
    m_pBoard = new CFingerBoard;
    pLayout->addWidget(m_pBoard, 1);
    m_pOutside = new QLabel;
    m_pOutside->setWordWrap(true);
    pLayout->addWidget(m_pOutside);
    auto* pBottom = new QHBoxLayout;
    auto* pLegend = new QLabel(
        Text("Green within 15 cents, yellow within 30, red beyond; upper row this session, lower "
             "row the last sessions"));
    pLegend->setWordWrap(true);
    pLegend->setFont(UiFont(11));
    pBottom->addWidget(pLegend, 1);
    m_btnExportCsv = new QPushButton(Text("Export CSV..."));
    pBottom->addWidget(m_btnExportCsv);
    pLayout->addLayout(pBottom);

    m_nPosition = std::clamp(ReadViewSetting("FingerPosition", 1), 1, FINGER_POSITIONS);
    m_cbPosition->setCurrentIndex(m_nPosition - 1);
    connect(m_cbPosition, &QComboBox::currentIndexChanged, this,
            [this](int nIndex) { SetPosition(nIndex + 1); });
    connect(m_btnExportCsv, &QPushButton::clicked, this, &CReportFingers::OnExportCsv);
    Rebuild();
}

void CReportFingers::SetPosition(int nPosition) {
    nPosition = std::clamp(nPosition, 1, FINGER_POSITIONS);
    if (nPosition != m_nPosition) {
        m_nPosition = nPosition;
        WriteViewSetting("FingerPosition", m_nPosition);
    }
    if (m_cbPosition->currentIndex() != m_nPosition - 1) {
        const QSignalBlocker block(m_cbPosition);
        m_cbPosition->setCurrentIndex(m_nPosition - 1);
    }
    Rebuild();
}

void CReportFingers::ShowSession(const CSessionSummary& summary, int nKey, int nOpenStringOffset) {
    std::vector<CFingerNoteFigures> notes;
    for (const CNoteStats& s : summary.notes)
        notes.push_back({s.nNoteIndex, s.nHeldNotes, s.dSeconds, s.dMeanCents});
    const bool bSame =
        nKey == m_nKey && nOpenStringOffset == m_nOffset && notes.size() == m_sessionNotes.size() &&
        std::equal(notes.begin(), notes.end(), m_sessionNotes.begin(),
                   [](const CFingerNoteFigures& a, const CFingerNoteFigures& b) {
                       return a.nNoteIndex == b.nNoteIndex && a.nHeldNotes == b.nHeldNotes &&
                              a.dSeconds == b.dSeconds && a.dMeanCents == b.dMeanCents;
                   });
    if (bSame) return;  // a tooltip being read stays put
    m_sessionNotes = std::move(notes);
    m_nKey = nKey;
    m_nOffset = nOpenStringOffset;
    Rebuild();
}

void CReportFingers::ShowHistory(const CLogContents& history) {
    const size_t nFirst = history.sessions.size() > static_cast<size_t>(HISTORY_SESSIONS)
                              ? history.sessions.size() - HISTORY_SESSIONS
                              : 0;
    std::vector<std::vector<CFingerNoteFigures>> sessions;
    for (size_t i = nFirst; i < history.sessions.size(); ++i) {
        std::vector<CFingerNoteFigures> notes;
        for (const CLoggedNote& n : history.sessions[i].notes)
            notes.push_back({n.nNoteIndex, n.nHeldNotes, n.dSeconds, n.dMeanCents});
        sessions.push_back(std::move(notes));
    }
    m_historyNotes = MergeFigures(sessions);
    m_nHistorySessions = static_cast<int>(sessions.size());
    Rebuild();
}

void CReportFingers::Rebuild() {
    m_fingering = CFingering(m_nKey, m_nOffset, m_nPosition);
    m_session = FingerRows(m_fingering, m_sessionNotes);
    m_historyRows = FingerRows(m_fingering, m_historyNotes);
    m_pKeyLabel->setText(QString::fromLatin1(KeyMenuName(m_nKey)) + QStringLiteral("    ") +
                         QString::fromStdString(StringNames(m_nKey, m_nOffset)));
    m_pOutside->setText(OutsideText());
    m_pBoard->SetFigures(m_fingering, m_session, m_historyRows, m_nHistorySessions);
}

QString CReportFingers::OutsideText() const {
    const std::vector<int> outside = NotesOutside(m_fingering, m_sessionNotes);
    if (outside.empty()) return {};
    QStringList names;
    for (int n : outside)
        names << QString::fromStdString(DegreeText(n, m_nKey)) + QStringLiteral(" ") +
                     QString::fromStdString(SpeltNoteName(n, m_nKey));
    return Text("Not in this position: %1").arg(names.join(QStringLiteral(", ")));
}

bool CReportFingers::ExportCsv(const QString& strPath) {
    QSaveFile file(strPath);
    const std::string text = FormatFingersCsv(m_session);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit()) {
        const QString strMessage =
            Text("The file could not be written: %1")
                .arg(strPath + QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
        if (m_fnShowMessage) m_fnShowMessage(strMessage);
        return false;
    }
    return true;
}

void CReportFingers::OnExportCsv() {
    if (!m_fnAskSavePath) return;
    const QString strPath = m_fnAskSavePath(Text("CSV files (*.csv)"), QStringLiteral("csv"));
    if (!strPath.isEmpty()) ExportCsv(strPath);
}
