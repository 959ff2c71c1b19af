#pragma once
// A sticky note: a small frameless top-level window showing one record. It
// takes a slot of its host's note table while it lives, frees it when
// destroyed and deletes itself when closed.
#include "data/MessData.h"
#include "data/SenderTrust.h"
#include "notes/NoteHost.h"
#include "notes/NoteLines.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QScrollBar;
class QTextLayout;

class CFusenEx : public QWidget {
    Q_OBJECT
public:
    // Width of the sizing border drawn around the client area.
    static constexpr int kFrame = 4;

    // A new note at its slot's position, pinned. Null when no usable slot is
    // free: the user is told and no window is made.
    static CFusenEx* Open(INoteHost& host, CMessData data);
    // A note at a saved outer rectangle; a rectangle that lies on no screen
    // any more is replaced by the slot's position. Null as for Open.
    // bReportRefusal false: the caller reports refusals itself (once, when
    // loading many notes).
    static CFusenEx* Restore(INoteHost& host, CMessData data, const QRect& rc, bool bTopmost,
                             bool bReportRefusal = true);

    ~CFusenEx() override;

    const CMessData& Data() const { return m_data; }
    // The identity of the note's record, once the book holds it.
    void SetRecordId(std::uint32_t nId) { m_data.m_nId = nId; }
    int Slot() const { return m_data.m_nNo; }
    // What the data file keeps of the note: pinned flag and outer rectangle.
    NoteBlock CurrentBlock() const;
    // The data file keeps the rectangle in device pixels, Qt places windows
    // in logical ones: a note saved under another scale factor (QT_SCALE_FACTOR,
    // the desktop's scaling) comes back on the same spot of the screen.
    static NoteRect ToDevicePixels(const QRect& rc, qreal ratio);
    static QRect FromDevicePixels(const NoteRect& rc, qreal ratio);

    // A reminder's note: its hours are drawn strong, in red.
    void SetDue(bool bDue);
    bool IsDue() const { return m_bDue; }

    bool IsTopmost() const { return m_bTopmost; }
    QColor BackColor() const { return m_crBack; }
    const QFont& NoteFont() const { return m_font; }
    std::string NoteText() const { return ComposeNoteText(m_data); } // CP932
    int LinesPerPage() const { return m_nLinesPerPage; }
    int TopLine() const { return m_nTopLine; }
    int ScrollMax() const { return m_si.nMax; }
    QRect ClientRect() const; // the text area inside the frame, left of the scroll bar
    // Who vouches for the sender of a received message: a keyed sender's
    // note carries a mark above its text; a plain one keeps its old look.
    void SetSenderTrust(const CSenderTrust& trust);
    const CSenderTrust& SenderTrust() const { return m_trust; }
    const QString& SenderMarkText() const { return m_strMark; }
    bool IsDragging() const { return m_bDragging; }

    // The painted text of a record, CP932: header ("日程：" date and hours, or
    // "TODO:"), the message text, and the footer with sender and time stamp.
    static std::string ComposeNoteText(const CMessData& data);
    // The composed text as painted: line breaks become line separators.
    static QString DrawingText(const std::string& strNote);
    static QString DrawingText(const CMessData& data); // the same as of ComposeNoteText(data)
    // Lays the text out as the note paints it in nWidth pixels: lines end at
    // the text's line breaks, between words, and inside a word too long for
    // a line; line i stands at i line heights.
    static void LayOutText(QTextLayout& layout, int nWidth, int nLineHeight);

    enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbTrack, ThumbPosition, Top,
                            Bottom, EndScroll };
    void OnVScroll(ScrollCode code, int nThumbPos = 0);

    // The note's pop-up menu; its actions run the commands below.
    QMenu* CreateContextMenu(QWidget* parent);

    void Register();      // record to the schedule board, note closes
    void Forward();       // compose dialog on a copy of the record; the note stays
    void EraseNote();     // note closes, the record stays reachable on the board
    void EraseWithData(); // record removed, note closes
    void ChangeColor();
    void TogglePin();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The vertical scroll bar's state as the notes keep it: the position may
    // run past what the bar itself can show (up to nMax - 1).
    struct ScrollInfo {
        int nMin = 0;
        int nMax = 0;
        int nPage = 0;
        int nPos = 0;
    };

    CFusenEx(INoteHost& host, CMessData data, int nSlot, bool bTopmost, bool bOrdinaryWindow);
    // rc empty: at the slot's position.
    static CFusenEx* Create(INoteHost& host, CMessData data, const std::optional<QRect>& rc,
                            bool bTopmost, bool bReportRefusal);
    void AwaitPlacement(const QPoint& ptAsked); // under weston: until the X server has it there

    CNoteLines& LinesFor(int nWidth); // the text laid out for that width
    void RecalcLayout();      // lines per page, scroll range, scroll bar
    bool NeedsScrollBar() const;
    bool BarShown() const;
    void UpdateScrollBar();
    void ScrollBy(int nStep); // clamped; repaints
    void OnScrollBarAction(int action);
    void ApplyZOrder(bool bTop);
    QRect WindowRect() const; // where the window really is
    QRect InnerRect() const;  // inside the frame, below the sender's mark
    int BandHeight() const;   // of the sender's mark; 0 without one
    QFont BandFont() const;
    Qt::Edges FrameEdgesAt(const QPoint& pt) const;
    void UpdateCursor(const QPoint& pt);
    INoteHost& m_host;
    CMessData m_data;
    bool m_bTopmost = true;
    QPoint m_ptDragStart;
    bool m_bDragging = false;
    QColor m_crText = QColor(0, 0, 0);
    QColor m_crBack = QColor(255, 255, 200);
    QFont m_font;
    ScrollInfo m_si;
    int m_nLineHeight = 1;
    CNoteLines m_lines;
    bool m_bLinesText = false; // m_lines holds the text as now painted
    int m_nLinesPerPage = 0;
    int m_nTopLine = 0;

    QScrollBar* m_pScrollBar = nullptr;
    QPoint m_ptDragGlobal;  // where the drag began, screen coordinates
    QPoint m_ptWindowStart; // the note's position then
    Qt::Edges m_resizeEdges; // frame edges being dragged by hand
    QRect m_rcResizeStart;
    int m_nWheelDelta = 0; // wheel turns not yet a whole notch
    bool m_bDue = false;
    CSenderTrust m_trust;
    QString m_strMark;  // empty: no mark
    QString m_strTitle; // the title without the mark
};
