#pragma once
// Notes without the application: a record book on the test's data file
// (which starts empty) and a note table for the screen.
#include "app/AppTestSupport.h"
#include "data/Journal.h"
#include "data/RecordBook.h"
#include "data/Settings.h"
#include "notes/NoteTable.h"

#include <QFile>
#include <QRect>
#include <QSize>

#include <memory>

namespace notestest {

class NotesTest : public apptest::AppTest {
protected:
    // A new book and note table on an emptied data file, for a screen of
    // that size; the old ones go first.
    void MakeNotes(QSize screen)
    {
        m_pNotes.reset();
        m_pBook.reset(); // its last writes end first
        QFile::remove(QString::fromStdString(DataPath()));
        QFile::remove(QString::fromStdString(journal::PathFor(DataPath())));
        m_pBook = std::make_unique<CRecordBook>();
        m_pBookUnderTest = m_pBook.get();
        m_pBook->SetPath(DataPath());
        m_pBook->Load({}, {});
        m_pNotes = std::make_unique<CNoteTable>(*m_pBook, QRect(QPoint(0, 0), screen));
        m_pNotes->SetFont(CSettings::DefaultFontName(), 90);
    }

    void TearDown() override
    {
        m_pNotes.reset();
        m_pBook.reset();
        AppTest::TearDown();
    }

    std::unique_ptr<CRecordBook> m_pBook;
    std::unique_ptr<CNoteTable> m_pNotes; // after the book: it refers to it
};

} // namespace notestest
