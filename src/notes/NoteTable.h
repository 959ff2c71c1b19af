#pragma once
// The note table: a grid of 230x80 slots down the screen from its top-right
// corner, each holding at most one sticky note, and the glue between the
// notes and their records. Notes made through it take a slot, and give it
// back when they end; the record book asks it for the live place of each
// note when it writes the data file.
#include "data/RecordBook.h"
#include "notes/NoteHost.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>
#include <string>

class CNoteTable : public INoteHost {
public:
    static constexpr int kFusenTableSize = 100;
    static constexpr int kFusenWidth = 230;
    static constexpr int kFusenHeight = 80;

    // rcScreen: the part of the screen the slots fill. The book must outlive
    // the table.
    CNoteTable(CRecordBook& book, const QRect& rcScreen);
    ~CNoteTable(); // closes the notes still open
    CNoteTable(const CNoteTable&) = delete;
    CNoteTable& operator=(const CNoteTable&) = delete;

    // The face (CP932) and size (tenths of a point) of notes made from now on.
    void SetFont(const std::string& strFontName, int nFontSize);
    // What a note's forward command runs; without one the command does nothing.
    void SetForwarder(std::function<void(const CMessData&)> forward) { m_forward = std::move(forward); }
    // What a note's 送信者を確認 runs.
    void SetConfirmer(std::function<void(const CMessData&)> confirm) { m_confirm = std::move(confirm); }

    // Notes opened from now on fill this area (a panel came or went); open
    // notes stay where they are.
    void SetScreen(const QRect& rcScreen);

    // Where the tray icon is (empty: not known), asked whenever a slot is
    // chosen: no note is put over it, where it would take the clicks meant
    // for the icon. A panel that reserves no screen edge leaves the icon
    // inside the slots' area.
    void SetKeepFree(std::function<QRect()> where) { m_keepFree = std::move(where); }
    QRect KeepFree() const { return m_keepFree ? m_keepFree() : QRect(); }

    int Cols() const { return m_nFusenCols; }
    int Rows() const { return m_nFusenRows; }
    int UsableSlots() const; // min(cols * rows, 100)
    CFusenEx* Note(int nSlot) const;
    int OpenCount() const;

    // A record that should appear as a note (received, or made locally):
    // opens its note and adds the record in state 1; with no free slot the
    // note is refused (the user is told) and the record goes on the board.
    // Returns the record as the book holds it.
    // strSenderAddress: the host a received message came from.
    // trust: who vouches for its sender (received messages).
    CRecordBook::iterator AddNoteRecord(CMessData rec, std::string strSenderAddress = {},
                                        const CSenderTrust& trust = {});
    // A received record's sender is vouched for anew (after a pairing): the
    // book keeps it and its open note shows it.
    void SetSenderTrust(const CMessData& rec, const CSenderTrust& trust);
    // While the data file is read: the note of a state-1 record at its saved
    // place, with rec.m_nNo set to its slot. With no free slot the record
    // goes on the board instead and false is returned; the caller tells the
    // user, once for all such records.
    bool RestoreNote(CMessData& rec);

    // INoteHost
    int FreeSlot() const override;
    void TakeSlot(int nSlot, CFusenEx* pNote) override;
    void ReleaseSlot(int nSlot, const CFusenEx* pNote) override;
    QRect SlotRect(int nSlot) const override;
    bool IsOnScreen(const QRect& rc) const override;
    QFont NoteFont() const override;
    void RefuseNote() override;
    void RegisterOnBoard(const CMessData& note) override;
    void EraseRecord(const CMessData& note) override;
    void Forward(const CMessData& note) override;
    void NoteMoved(const CMessData& note, const NoteBlock& block) override;
    std::string SenderAddress(const CMessData& note) const override;
    void ConfirmSender(const CMessData& note) override;

private:
    // The live note's pinned flag and rectangle, when rec is the record of an
    // open note.
    std::optional<NoteBlock> LiveBlock(const CMessData& rec) const;

    CRecordBook& m_book;
    QRect m_rcScreen;
    int m_nFusenCols = 0;
    int m_nFusenRows = 0;
    mutable QFont m_font;
    mutable bool m_bFontResolved = false;
    std::function<void(const CMessData&)> m_forward;
    std::function<void(const CMessData&)> m_confirm;
    std::function<QRect()> m_keepFree;
    int m_nRefused = 0; // notes refused since the refusal box opened
    CFusenEx* m_pFusen[kFusenTableSize] = {};
};
