// The schedule board against its floors, on a store of 100,000 records over
// 60 months: opening the board until its first paint is done, next to the
// same dialog with 42 plain buttons and two empty lists; and one month step
// with its repaint, next to repainting the same dialog with nothing counted.
// Times are the process's CPU time, so that other programs busy on the
// machine weigh on neither side. Prints "name ratio=X" lines (measured /
// floor, medians) on stdout; details on stderr.
#include "BenchSupport.h"
#include "compose/SosinDlg.h"
#include "data/RecordBook.h"
#include "notes/NoteTable.h"
#include "schedule/BtnDate.h"
#include "schedule/SchDlg.h"
#include "app/Korvid.h"
#include "ui/DialogTemplate.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QStandardItemModel>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using korvid::TimeValue;

namespace {

using benchtiming::Median;

constexpr int kRecords = 100000;
constexpr int kReps = 21;

double Now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Like real use: timed entries over the 30 months either side of today,
// some TODO entries, a few notes; texts mostly short, some long.
void Fill(CRecordBook& book, TimeValue today)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<TimeValue> offset(-30 * 30 * 86400LL, 30 * 30 * 86400LL);
    std::uniform_int_distribution<int> shortLen(4, 60), longLen(100, 900);
    CMessStore store;
    for (int i = 0; i < kRecords; ++i) {
        const int p = percent(rng);
        const int nState = p < 2 ? CMessData::StateNote : CMessData::StateBoard;
        TimeValue tmStart = p >= 2 && p < 12 ? 0 : today + offset(rng);
        tmStart -= tmStart % 900;
        const std::size_t nText = percent(rng) < 85 ? shortLen(rng) : longLen(rng);
        std::string text(nText, '\x82');
        for (std::size_t k = 1; k < nText; k += 2)
            text[k] = static_cast<char>(0x9F + (k % 80));
        store.Insert(CMessData(tmStart ? tmStart - 86400 : today, percent(rng) < 40 ? "\x8E\x52\x93\x63" : "",
                               "pc-" + std::to_string(i % 37), text, tmStart, tmStart ? tmStart + 3600 : 0,
                               nState, 0));
    }
    // Into the book as the program has it: read from a file.
    char path[] = "/tmp/korvid-bench-board-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || !store.Save(path, {}).bOk)
        std::abort();
    ::close(fd);
    book.SetPath(path);
    book.Load({0, korvid::kMaxStoredTime}, {});
    ::unlink(path);
    book.SetPath({}); // nothing is written during the bench
}

// Counts paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    int nPaints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++nPaints;
        return false;
    }
};

// Runs the event loop until n paints of the watched widgets have been seen.
void WaitForPaints(const PaintCounter& counter, int n)
{
    while (counter.nPaints < n)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The floor of the opening: the same dialog, template 137 with its fonts and
// tips, with plain buttons for the days and two empty lists.
std::unique_ptr<QDialog> PlainDialog(std::vector<QWidget*>& cells)
{
    auto dialog = std::make_unique<QDialog>();
    std::vector<ControlTemplate> controls = {
        {ControlTemplate::GroupBox, 0, nullptr, 24, 2, 207, 33},
        {ControlTemplate::Edit, 1016, nullptr, 26, 17, 35, 12, ControlTemplate::ReadOnly},
        {ControlTemplate::Edit, 1017, nullptr, 69, 8, 72, 22, ControlTemplate::ReadOnly},
        {ControlTemplate::UpDown, 1015, nullptr, 142, 9, 20, 22},
        {ControlTemplate::Button, 1032, "CSVに出力", 175, 11, 44, 19},
        {ControlTemplate::Static, 0, "TODO：", 254, 13, 23, 10},
        {ControlTemplate::Custom, 1013, nullptr, 252, 26, 127, 202},
    };
    static const char* const kWeekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
    static const int kWeekdayX[] = {34, 63, 95, 125, 154, 186, 215};
    for (int i = 0; i < 7; ++i)
        controls.push_back({ControlTemplate::Static, 0, kWeekdays[i], kWeekdayX[i], 36, 10, 10});
    for (int i = 0; i < CSchDlg::kCells; ++i)
        controls.push_back({ControlTemplate::Button, CSchDlg::DayId(i), nullptr, 25 + 30 * (i % 7),
                            47 + 30 * (i / 7), 30, 30});
    controls.push_back({ControlTemplate::Static, 0, "タイムスケジュール", 17, 232, 78, 11});
    controls.push_back({ControlTemplate::Custom, 1014, nullptr, 14, 244, 230, 62});
    controls.push_back({ControlTemplate::Button, 1026, "TODOの作成", 290, 247, 59, 19});
    const auto byId = CDialogTemplate::Build(
        dialog.get(), "スケジュール表", QSize(386, 313), controls,
        [](const ControlTemplate& ctl, QDialog* parent) -> QWidget* {
            // The board's columns, without rows.
            const std::vector<int> widths = ctl.nId == 1013 ? std::vector<int> {100, 250}
                                                            : std::vector<int> {50, 50, 350};
            auto* list = new QTreeView(parent);
            list->setModel(new QStandardItemModel(0, static_cast<int>(widths.size()), list));
            list->setRootIsDecorated(false);
            list->setUniformRowHeights(true);
            list->header()->setStretchLastSection(false);
            for (std::size_t i = 0; i < widths.size(); ++i)
                list->header()->resizeSection(static_cast<int>(i), widths[i]);
            return list;
        });
    QFont month(QStringLiteral("Times New Roman"));
    month.setPointSize(20);
    byId.value(1017)->setFont(month);
    QFont year(QStringLiteral("Impact"));
    year.setPointSize(10);
    byId.value(1016)->setFont(year);
    for (int nId : {1013, 1014, 1015, 1026})
        byId.value(nId)->setToolTip(QStringLiteral("tip"));
    cells.clear();
    for (int i = 0; i < CSchDlg::kCells; ++i)
        cells.push_back(byId.value(CSchDlg::DayId(i)));
    return dialog;
}

} // namespace

int main(int argc, char** argv)
{
    benchtiming::UseBenchEnvironment();
    QApplication app(argc, argv);
    CKorvidApp::RegisterFontSubstitutes(); // as the program has them
    const TimeValue today = *korvid::MakeLocalTime(2024, 6, 14, 10, 30);
    korvid::SetClockForTesting([today] { return today; });

    CRecordBook book;
    Fill(book, today);
    CNoteTable notes(book, QRect(0, 0, 1024, 768));
    std::size_t nTodo = book.ListUndated({});
    std::fprintf(stderr, "%zu records, %zu TODO entries\n", book.Records().size(), nTodo);
    const CSchDlg::Services services {.records = book, .notes = notes, .compose = {}, .exportCsv = {}};

    // Opening: made, shown, and painted once, each time a new dialog; each
    // side goes first every other time.
    std::vector<double> open, plain;
    const auto openPlain = [&] {
        PaintCounter counter;
        std::vector<QWidget*> cells;
        const double t0 = Now();
        std::unique_ptr<QDialog> dialog = PlainDialog(cells);
        cells.back()->installEventFilter(&counter);
        dialog->show();
        WaitForPaints(counter, 1);
        plain.push_back(Now() - t0);
    };
    const auto openBoard = [&] {
        PaintCounter counter;
        const double t0 = Now();
        auto board = std::make_unique<CSchDlg>(services);
        board->Day(CSchDlg::kCells - 1)->installEventFilter(&counter);
        board->show();
        WaitForPaints(counter, 1);
        open.push_back(Now() - t0);
    };
    for (int rep = 0; rep < kReps; ++rep) {
        if (rep % 2) {
            openBoard();
            openPlain();
        } else {
            openPlain();
            openBoard();
        }
    }
    std::fprintf(stderr, "board_open_100k: %.3f ms against %.3f ms\n", Median(open) * 1e3, Median(plain) * 1e3);

    // A month step: the cells refilled and counted, the day's list filled,
    // and the dialog repainted; the floor repaints the same dialog.
    CSchDlg board(services);
    board.show();
    QCoreApplication::processEvents();
    std::vector<double> step, repaint;
    for (int rep = 0; rep < kReps; ++rep) {
        double t0 = Now();
        board.repaint();
        repaint.push_back(Now() - t0);

        t0 = Now();
        board.OnMonthScroll(rep % 2 ? -1 - rep % 5 : 1 + rep % 5);
        board.repaint();
        step.push_back(Now() - t0);
    }
    std::fprintf(stderr, "board_month_step_100k: %.3f ms against %.3f ms\n", Median(step) * 1e3,
                 Median(repaint) * 1e3);
    std::printf("board_open_100k ratio=%.2f\n", Median(open) / Median(plain));
    std::printf("board_month_step_100k ratio=%.2f\n", Median(step) / Median(repaint));
    korvid::SetClockForTesting({});
    return 0;
}
