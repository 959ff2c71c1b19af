#include "notes/NoteTable.h"

#include "notes/FusenEx.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

// The face a font is drawn with: its own or its first installed substitute;
// only when neither is installed does fontconfig pick one.
QString InstalledFamily(const QFont& font)
{
    if (QFontDatabase::hasFamily(font.family()))
        return font.family();
    for (const QString& substitute : QFont::substitutes(font.family()))
        if (QFontDatabase::hasFamily(substitute))
            return substitute;
    return QFontInfo(font).family();
}

} // namespace

CNoteTable::CNoteTable(CRecordBook& book, const QRect& rcScreen)
    : m_book(book)
{
    SetScreen(rcScreen);
    m_book.SetNoteQuery([this](const CMessData& rec) { return LiveBlock(rec); });
}

void CNoteTable::SetScreen(const QRect& rcScreen)
{
    m_rcScreen = rcScreen;
    m_nFusenCols = rcScreen.width() / kFusenWidth;
    m_nFusenRows = rcScreen.height() / kFusenHeight;
}

CNoteTable::~CNoteTable()
{
    m_book.SetNoteQuery({});
    // Notes free their own slot when they go.
    for (CFusenEx*& pFusen : m_pFusen)
        delete pFusen;
}

void CNoteTable::SetFont(const std::string& strFontName, int nFontSize)
{
    m_font = QFont();
    if (!strFontName.empty())
        m_font.setFamily(FromCp932(strFontName));
    if (nFontSize > 0)
        m_font.setPointSizeF(nFontSize / 10.0);
    m_bFontResolved = false;
}

QFont CNoteTable::NoteFont() const
{
    // A face that is not installed ("ＭＳ Ｐゴシック") sent every note through
    // the substitutes and fontconfig's fallback search: they ask for the face
    // really used instead. Looked up with the first note, as that reads the
    // font list anyway.
    if (!m_bFontResolved) {
        m_font.setFamily(InstalledFamily(m_font));
        m_bFontResolved = true;
    }
    return m_font;
}

int CNoteTable::UsableSlots() const
{
    return std::min(m_nFusenCols * m_nFusenRows, kFusenTableSize);
}

CFusenEx* CNoteTable::Note(int nSlot) const
{
    return nSlot >= 0 && nSlot < kFusenTableSize ? m_pFusen[nSlot] : nullptr;
}

int CNoteTable::OpenCount() const
{
    return static_cast<int>(std::count_if(std::begin(m_pFusen), std::end(m_pFusen),
                                          [](const CFusenEx* p) { return p != nullptr; }));
}

int CNoteTable::FreeSlot() const
{
    const QRect rcTray = KeepFree();
    for (int i = 0; i < UsableSlots(); ++i)
        if (!m_pFusen[i] && !(rcTray.isValid() && SlotRect(i).intersects(rcTray)))
            return i;
    return -1;
}

void CNoteTable::TakeSlot(int nSlot, CFusenEx* pNote)
{
    m_pFusen[nSlot] = pNote;
}

void CNoteTable::ReleaseSlot(int nSlot, const CFusenEx* pNote)
{
    if (nSlot >= 0 && nSlot < kFusenTableSize && m_pFusen[nSlot] == pNote)
        m_pFusen[nSlot] = nullptr;
}

QRect CNoteTable::SlotRect(int nSlot) const
{
    if (m_nFusenRows <= 0 || nSlot < 0)
        return {};
    const int x = m_rcScreen.width() - (nSlot / m_nFusenRows + 1) * kFusenWidth;
    const int y = (nSlot % m_nFusenRows) * kFusenHeight;
    return QRect(m_rcScreen.topLeft() + QPoint(x, y), QSize(kFusenWidth, kFusenHeight));
}

bool CNoteTable::IsOnScreen(const QRect& rc) const
{
    // A saved place over the tray icon counts as lost: the note takes a slot.
    if (rc.isEmpty() || (KeepFree().isValid() && rc.intersects(KeepFree())))
        return false;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(rc))
            return true;
    return m_rcScreen.intersects(rc);
}

CRecordBook::iterator CNoteTable::AddNoteRecord(CMessData rec, std::string strSenderAddress,
                                                const CSenderTrust& trust)
{
    CFusenEx* pFusen = CFusenEx::Open(*this, rec);
    if (pFusen)
        pFusen->SetSenderTrust(trust);
    if (pFusen) {
        rec.m_nState = CMessData::StateNote;
        rec.m_nNo = pFusen->Slot();
        rec.m_note = pFusen->CurrentBlock();
    } else {
        // The note was refused (no free slot); the message is kept on the board.
        rec.m_nState = CMessData::StateBoard;
        rec.m_nNo = 0;
    }
    const CRecordBook::iterator it = m_book.Add(rec);
    if (!strSenderAddress.empty())
        m_book.SetSenderAddress(it->m_nId, std::move(strSenderAddress));
    m_book.SetSenderTrust(it->m_nId, trust);
    if (pFusen)
        pFusen->SetRecordId(it->m_nId);
    return it;
}

bool CNoteTable::RestoreNote(CMessData& rec)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    QRect rect = CFusenEx::FromDevicePixels(rec.m_note.rcWindow, screen ? screen->devicePixelRatio() : 1.0);
    // A saved size larger than the screen (a damaged or crafted file) would
    // make a window of gigabytes: no note is bigger than the screen.
    rect.setSize(rect.size().boundedTo(m_rcScreen.size()));
    if (CFusenEx* pFusen = CFusenEx::Restore(*this, rec, rect, rec.m_note.bTopmost, false)) {
        rec.m_nNo = pFusen->Slot();
        return true;
    }
    // No slot left (a smaller screen): the record waits on the board.
    rec.m_nState = CMessData::StateBoard;
    rec.m_nNo = 0;
    return false;
}

std::optional<NoteBlock> CNoteTable::LiveBlock(const CMessData& rec) const
{
    const CFusenEx* pFusen = Note(rec.m_nNo);
    if (!pFusen || pFusen->Data().m_nId != rec.m_nId)
        return std::nullopt;
    return pFusen->CurrentBlock();
}

void CNoteTable::RegisterOnBoard(const CMessData& note)
{
    const auto it = m_book.Find(note);
    if (it != m_book.end() && it->m_nState == CMessData::StateNote)
        m_book.MoveToBoard(it);
}

void CNoteTable::EraseRecord(const CMessData& note)
{
    const auto it = m_book.Find(note);
    if (it != m_book.end() && it->m_nState == CMessData::StateNote)
        m_book.Remove(it);
}

void CNoteTable::NoteMoved(const CMessData& note, const NoteBlock& block)
{
    const auto it = m_book.Find(note);
    if (it != m_book.end() && it->m_nState == CMessData::StateNote && !(it->m_note == block))
        m_book.SetNoteBlock(it, block);
}

void CNoteTable::Forward(const CMessData& note)
{
    if (m_forward)
        m_forward(note);
}

std::string CNoteTable::SenderAddress(const CMessData& note) const
{
    return m_book.SenderAddress(note.m_nId);
}

void CNoteTable::ConfirmSender(const CMessData& note)
{
    if (m_confirm)
        m_confirm(note);
}

void CNoteTable::SetSenderTrust(const CMessData& rec, const CSenderTrust& trust)
{
    m_book.SetSenderTrust(rec.m_nId, trust);
    if (rec.m_nState != CMessData::StateNote)
        return;
    if (CFusenEx* pFusen = Note(rec.m_nNo); pFusen && pFusen->Data().m_nId == rec.m_nId)
        pFusen->SetSenderTrust(trust);
}

void CNoteTable::RefuseNote()
{
    // A flood of messages past the last slot: one box that counts them, not
    // one box each. Not modal: a note may be asked for from a socket event.
    static const QString kKey = QStringLiteral("no-free-slot");
    CPrompts& prompts = CPrompts::Current();
    if (!prompts.IsNoticeOpen(kKey))
        m_nRefused = 0;
    ++m_nRefused;
    QString text = QStringLiteral("これ以上は付箋を作成できません");
    if (m_nRefused > 1)
        text += QStringLiteral("\n%1 件のメッセージはスケジュールボードに移しました。").arg(m_nRefused);
    prompts.NotifyKeyed(kKey, text, CPrompts::Icon::Error);
}
