#pragma once
// The schedule board without the application: a record book on the test's
// data file, a note table, the prompts answered in advance, the clock on a
// fixed day, and a compose dialog run by the test instead of the user.
#include "app/AppTestSupport.h"
#include "compose/SosinDlg.h"
#include "data/RecordBook.h"
#include "data/Settings.h"
#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "schedule/BtnDate.h"
#include "schedule/BoardList.h"
#include "schedule/SchDlg.h"
#include "schedule/TimeList.h"
#include "schedule/TodoList.h"
#include "support/ZoneGuard.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boardtest {

using apptest::Cp932;
using korvid::TimeValue;
using testsupport::Local;

// Another time zone for the life of the object (the old one comes back).
using TimeZone = testsupport::ZoneGuard;

class BoardTest : public apptest::AppTest {
protected:
    // What the compose dialog was opened with.
    struct Composed {
        TimeValue date;
        std::string text;
        bool bSend, bFusen, bSchedule;
    };

    void SetUp() override
    {
        AppTest::SetUp();
        korvid::SetClockForTesting([] { return Local(2002, 9, 10, 12, 0); });
        MakeBook(QSize(1024, 768));
    }

    void TearDown() override
    {
        m_pBoard.reset();
        m_pNotes.reset();
        m_pBook.reset();
        korvid::SetClockForTesting({});
        AppTest::TearDown();
    }

    // A fresh, empty book and a note table for a screen of this size.
    void MakeBook(QSize screen)
    {
        m_pBoard.reset();
        m_pNotes.reset();
        QFile::remove(QString::fromStdString(DataPath()));
        m_pBook = std::make_unique<CRecordBook>();
        m_pBookUnderTest = m_pBook.get();
        m_pBook->SetPath(DataPath());
        m_pBook->Load({0, korvid::kMaxStoredTime}, {});
        m_pNotes = std::make_unique<CNoteTable>(*m_pBook, QRect(QPoint(0, 0), screen));
        m_pNotes->SetFont(CSettings::DefaultFontName(), 90);
    }

    CSchDlg& OpenBoard()
    {
        m_pBoard.reset();
        m_pBoard = std::make_unique<CSchDlg>(CSchDlg::Services {
            .records = *m_pBook,
            .notes = *m_pNotes,
            .compose = [this](const std::function<void(CSosinDlg&)>& preset) { return Compose(preset); },
            .exportCsv = m_exportCsv});
        m_pBoard->show();
        return *m_pBoard;
    }

    int Compose(const std::function<void(CSosinDlg&)>& preset)
    {
        CSosinDlg dlg({.records = *m_pBook,
                       .notes = *m_pNotes,
                       .strSender = Cp932("山田"),
                       .strAddressPath = m_dir.filePath("AtenaData.dat").toStdString()});
        if (preset)
            preset(dlg);
        m_composed.push_back({dlg.m_timeSchedule, dlg.m_strMessage, dlg.m_bSend, dlg.m_bFusen,
                              dlg.m_bSchedule});
        return m_answer ? m_answer(dlg) : int(QDialog::Rejected);
    }

    // An answer of the user: the text typed, kept on the board only, OK.
    static std::function<int(CSosinDlg&)> Write(const char* text)
    {
        return [text](CSosinDlg& dlg) {
            dlg.m_strMessage = Cp932(text);
            dlg.m_bSend = false;
            dlg.m_bFusen = false;
            dlg.m_bSchedule = true;
            dlg.Execute();
            return int(QDialog::Accepted);
        };
    }

    // A board entry (state 2), or another state, made an hour long.
    // The entry in row nRow of a day's list (day 0: the TODO list), or end().
    CRecordBook::iterator Entry(TimeValue day, int nRow)
    {
        std::uint32_t nId = 0;
        TimeValue tmStart = 0;
        int n = 0;
        const auto onRow = [&](const CMessData& rec) {
            if (n++ == nRow) {
                nId = rec.m_nId;
                tmStart = rec.m_tmStart;
            }
        };
        if (day == 0)
            m_pBook->ListUndated(onRow);
        else
            m_pBook->ListDay(day, onRow);
        return m_pBook->Find(nId, tmStart);
    }

    CRecordBook::iterator Add(TimeValue tmStart, const char* text, const char* from = "",
                              int nState = CMessData::StateBoard)
    {
        CMessData rec(Local(2002, 8, 30, 8, 15), Cp932(from), {}, Cp932(text), tmStart,
                      tmStart ? tmStart + 3600 : 0, nState, 0);
        return m_pBook->Add(rec);
    }

    const CMessStore& Store() const { return m_pBook->Records(); }

    // The records of the data file on disk, in file order.
    std::vector<std::string> FileTexts() const
    {
        std::vector<std::string> texts;
        for (const CMessData& rec : FileRecords())
            texts.push_back(rec.m_strText.str());
        return texts;
    }

    // The cell of a day of the shown month.
    CBtnDate* DayCell(int nDay) const
    {
        for (int i = 0; i < CSchDlg::kCells; ++i)
            if (m_pBoard->Day(i)->m_strDay == QString::number(nDay))
                return m_pBoard->Day(i);
        ADD_FAILURE() << "no cell for day " << nDay;
        return nullptr;
    }

    // A point inside cell (nRow, nCol) of a list, in its viewport.
    static QPoint CellPoint(const CBoardListView& list, int nRow, int nCol)
    {
        return QPoint(list.CellRect(nRow, nCol).left() + 5, list.RowRect(nRow).center().y());
    }

    static void Mouse(QWidget* widget, QEvent::Type type, QPoint pos,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // A key press, and what it queued (an edit box ends itself a moment later).
    static void Key(QWidget* widget, int nKey)
    {
        QKeyEvent press(QEvent::KeyPress, nKey, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QCoreApplication::processEvents();
    }

    // Opens the edit of a cell as a click there does, types text and ends
    // the edit with the key (Return stores, Escape cancels).
    static void EditCell(CBoardListView& list, int nRow, int nCol, const QString& text,
                         int nKey = Qt::Key_Return)
    {
        ASSERT_TRUE(list.BeginLabelEdit(nRow, CellPoint(list, nRow, nCol)));
        ASSERT_NE(list.Editor(), nullptr);
        list.Editor()->setText(text);
        Key(list.Editor(), nKey);
        ASSERT_FALSE(list.IsEditing());
    }

    std::unique_ptr<CRecordBook> m_pBook;
    std::unique_ptr<CNoteTable> m_pNotes;
    std::unique_ptr<CSchDlg> m_pBoard;
    std::vector<Composed> m_composed;
    std::function<int(CSosinDlg&)> m_answer; // empty: the user cancels
    CSchDlg::CsvExporter m_exportCsv;
};

} // namespace boardtest
