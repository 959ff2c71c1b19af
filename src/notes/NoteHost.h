#pragma once
// What a sticky note needs from the program around it: a slot in the note
// table, its place and font, and the record it shows. Handed to each note
// when it is made; the note reaches nothing else.
#include <QFont>
#include <QRect>

#include <string>

class CFusenEx;
class CMessData;

class INoteHost {
public:
    // The lowest free slot a note may take, or -1 when none is free.
    virtual int FreeSlot() const = 0;
    virtual void TakeSlot(int nSlot, CFusenEx* pNote) = 0;
    // Frees the slot if the note still holds it.
    virtual void ReleaseSlot(int nSlot, const CFusenEx* pNote) = 0;
    // Where a new note of the slot stands (230x80, screen coordinates).
    virtual QRect SlotRect(int nSlot) const = 0;
    // Whether a saved rectangle can still be reached on some screen.
    virtual bool IsOnScreen(const QRect& rc) const = 0;
    virtual QFont NoteFont() const = 0;
    // Tells the user that a note found no free slot.
    virtual void RefuseNote() = 0;

    // The note's record (found by its identity) moves to the schedule
    // board, or is removed; either is saved at once. A note without a record
    // changes nothing.
    virtual void RegisterOnBoard(const CMessData& note) = 0;
    virtual void EraseRecord(const CMessData& note) = 0;
    // Opens the compose dialog on a copy of the note's record, to send it on.
    virtual void Forward(const CMessData& note) = 0;
    // The note was moved, resized, pinned or unpinned: its record keeps the
    // new place at once (it also keeps it when the data file is written).
    virtual void NoteMoved(const CMessData& /*note*/, const NoteBlock& /*block*/) {}
    // The address of the host the note's message came from, "" when not
    // known (made here, or received in an earlier run).
    virtual std::string SenderAddress(const CMessData& /*note*/) const { return {}; }
    // Confirms the sender of the note's message by pairing (a key nobody
    // vouched for, or a changed one).
    virtual void ConfirmSender(const CMessData& /*note*/) {}

protected:
    ~INoteHost() = default;
};
