#include "schedule/SchDlg.h"

#include "calendar/DateEx.h"
#include "compose/SosinDlg.h"
#include "data/RecordBook.h"
#include "schedule/BtnDate.h"
#include "schedule/TimeList.h"
#include "schedule/TodoList.h"
#include "ui/DialogTemplate.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"
#include "ui/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <QPushButton>
#include <utility>
#include <vector>

using korvid::TimeValue;

namespace {

using C = ControlTemplate;

// Template 137. The group box comes first so that it lies under the
// controls it frames.
const std::vector<ControlTemplate>& Template()
{
    static const std::vector<ControlTemplate> controls = [] {
        std::vector<ControlTemplate> t = {
            {C::GroupBox, 0, nullptr, 24, 2, 207, 33},
            {C::Edit, CSchDlg::IDC_EDIT_YEAR, nullptr, 26, 17, 35, 12, C::ReadOnly},
            {C::Edit, CSchDlg::IDC_EDIT_MONTH, nullptr, 69, 8, 72, 22, C::ReadOnly},
            {C::UpDown, CSchDlg::IDC_SPIN_MONTH, nullptr, 142, 9, 20, 22},
            {C::Button, CSchDlg::IDC_CSV_OUT, "CSVに出力", 175, 11, 44, 19},
            {C::Static, 0, "TODO：", 254, 13, 23, 10},
            {C::Custom, CSchDlg::IDC_LIST_TODO, nullptr, 252, 26, 127, 202},
        };
        static const char* const kWeekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
        static const int kWeekdayX[] = {34, 63, 95, 125, 154, 186, 215};
        for (int i = 0; i < 7; ++i)
            t.push_back({C::Static, 0, kWeekdays[i], kWeekdayX[i], 36, 10, 10});
        for (int i = 0; i < CSchDlg::kCells; ++i)
            t.push_back({C::Custom, CSchDlg::DayId(i), nullptr, 25 + 30 * (i % 7), 47 + 30 * (i / 7), 30, 30});
        t.push_back({C::Static, 0, "タイムスケジュール", 17, 232, 78, 11});
        t.push_back({C::Custom, CSchDlg::IDC_LIST_TIME, nullptr, 14, 244, 230, 62});
        t.push_back({C::Button, CSchDlg::IDC_MAKE_TODO, "TODOの作成", 290, 247, 59, 19});
        return t;
    }();
    return controls;
}

// The tips of the board's controls. The day cells and the year, which
// take no input, have none.
struct Tip {
    int nId;
    const char* pszText;
};
constexpr Tip kTips[] = {
    {CSchDlg::IDC_LIST_TODO, "右クリックでメニュー表示,ダブルクリックで付箋化"},
    {CSchDlg::IDC_LIST_TIME, "右クリックでメニュー表示、ダブルクリックで付箋化"},
    {CSchDlg::IDC_SPIN_MONTH, "右矢印で次月　左矢印で前月"},
    {CSchDlg::IDC_MAKE_TODO, "スケジュールデータの入力は日付ボタンをダブルクリック"},
};

QFont MakeFont(const char* pszFace, int nPoints)
{
    QFont font(QString::fromUtf8(pszFace));
    font.setPointSize(nPoints);
    return font;
}

// 00:00 of a day; where a clock change skips midnight, the day's first moment.
TimeValue Midnight(int nYear, int nMonth, int nDay)
{
    return korvid::MakeLocalTime(nYear, nMonth, nDay).value_or(0);
}

} // namespace

int CSchDlg::DayId(int nCell)
{
    if (nCell == 0)
        return 1023;
    return nCell < 28 ? 1050 + nCell : 1057 + nCell;
}

CSchDlg::CSchDlg(Services services, QWidget* parent)
    : QDialog(parent)
    , m_services(std::move(services))
{
    m_controls = CDialogTemplate::Build(
        this, "スケジュール表", QSize(386, 313), Template(),
        [this](const ControlTemplate& ctl, QDialog* dialog) -> QWidget* {
            switch (ctl.nId) {
            case IDC_LIST_TODO: return new CTodoList(*this, dialog);
            case IDC_LIST_TIME: return new CTimeList(*this, dialog);
            default: return new CBtnDate(*this, dialog);
            }
        });
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    for (int i = 0; i < kCells; ++i)
        m_btnDay[i] = static_cast<CBtnDate*>(Control(DayId(i)));
    m_pListTime = static_cast<CTimeList*>(Control(IDC_LIST_TIME));
    m_pListTodo = static_cast<CTodoList*>(Control(IDC_LIST_TODO));
    m_pSpinMonth = static_cast<CUpDown*>(Control(IDC_SPIN_MONTH));
    m_pEditYear = static_cast<QLineEdit*>(Control(IDC_EDIT_YEAR));
    m_pEditMonth = static_cast<QLineEdit*>(Control(IDC_EDIT_MONTH));

    for (const Tip& tip : kTips) {
        Control(tip.nId)->setToolTip(QString::fromUtf8(tip.pszText));
        Control(tip.nId)->setAccessibleDescription(QString::fromUtf8(tip.pszText));
    }
    m_pSpinMonth->setAccessibleName(QStringLiteral("月の切り替え"));
    m_pEditYear->setAccessibleName(QStringLiteral("年"));
    m_pEditMonth->setAccessibleName(QStringLiteral("月"));
    m_pEditMonth->setFont(MakeFont("Times New Roman", 20));
    m_pEditYear->setFont(MakeFont("Impact", 10));
    for (QLineEdit* edit : {m_pEditYear, m_pEditMonth})
        edit->setFocusPolicy(Qt::NoFocus);

    m_pSpinMonth->SetRange(kFirstStep, kLastStep);
    m_pSpinMonth->SetPos(0);
    connect(m_pSpinMonth, &CUpDown::scrolled, this, &CSchDlg::OnMonthScroll);

    auto* makeTodo = static_cast<QPushButton*>(Control(IDC_MAKE_TODO));
    auto* csvOut = static_cast<QPushButton*>(Control(IDC_CSV_OUT));
    connect(makeTodo, &QPushButton::clicked, this, &CSchDlg::OnMakeTodo);
    connect(csvOut, &QPushButton::clicked, this, &CSchDlg::OnCsvOut);
    csvOut->setEnabled(static_cast<bool>(m_services.exportCsv));

    m_pListTodo->SetColumns({{QStringLiteral("作成日"), 100}, {QStringLiteral("内容"), 250}});
    m_pListTime->SetColumns(
        {{QStringLiteral("（自）"), 50}, {QStringLiteral("（至）"), 50}, {QStringLiteral("スケジュール"), 350}});
    for (CBoardListView* list : {static_cast<CBoardListView*>(m_pListTime), static_cast<CBoardListView*>(m_pListTodo)}) {
        connect(list, &CBoardListView::editFinished, this, &CSchDlg::RunPendingRefresh);
        list->installEventFilter(this);
    }

    // The TODO rows read their records (see FillTodoList) until one is about to change.
    m_nBeforeListener = m_services.records.ListenBefore([this] { m_pListTodo->CopyRows(); });
    m_tmToday = korvid::Now();
    SelectDate(m_tmToday);
    FillTodoList();
    m_pSpinMonth->setFocus();

    m_nListener = m_services.records.Listen([this](const CMessData& rec) { OnRecordChanged(rec); });
}

CSchDlg::~CSchDlg()
{
    m_services.records.Unlisten(m_nListener);
    m_services.records.Unlisten(m_nBeforeListener);
}

void CSchDlg::mousePressEvent(QMouseEvent* event)
{
    // The background takes no focus, so the editor would stay open.
    m_pListTime->FinishEdit();
    m_pListTodo->FinishEdit();
    QDialog::mousePressEvent(event);
}

bool CSchDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A list would scroll sideways instead, once it has the focus after an
    // edit or a click.
    if (event->type() == QEvent::KeyPress && (watched == m_pListTime || watched == m_pListTodo)) {
        const int nKey = static_cast<QKeyEvent*>(event)->key();
        if ((nKey == Qt::Key_Left || nKey == Qt::Key_Right) && !static_cast<CBoardListView*>(watched)->IsEditing()) {
            m_pSpinMonth->Step(nKey == Qt::Key_Left ? -1 : 1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CSchDlg::done(int nResult)
{
    // Closing keeps what is being typed in a list, as leaving the cell does.
    m_pListTime->FinishEdit();
    m_pListTodo->FinishEdit();
    QDialog::done(nResult);
}

void CSchDlg::SelectDate(TimeValue tmDate)
{
    // An edit still open belongs to the rows shown now: it is stored first.
    m_pListTime->FinishEdit();
    m_pListTodo->FinishEdit();

    const korvid::LocalTime date = korvid::ToLocal(tmDate);
    m_pEditMonth->setText(QString::fromStdString(korvid::FormatTime(tmDate, "%m  %b")));
    m_pEditYear->setText(QString::fromStdString(korvid::FormatTime(tmDate, "%Y")));
    m_tmSelect = Midnight(date.year, date.month, date.day);

    // Calendar days, not 86,400 s: a day with a clock change is longer or
    // shorter, and each cell must still get its own date at its midnight.
    CDateEx day(date.year, date.month, 1);
    const int nLead = day.GetDayOfWeek();
    const int nDays = day.GetDaysInMonth();
    std::array<TimeValue, 32> midnights {}; // the 1st to the 1st of the next month
    for (int d = 0; d <= nDays; ++d) {
        midnights[d] = Midnight(day.GetYear(), day.GetMonth(), day.GetDay());
        day.NextDay();
    }
    // The month's entries in one walk: each falls on the day whose midnight
    // is the last one not after its start.
    std::array<int, 31> counts {};
    const CMessStore& store = m_services.records.Records();
    int d = 0;
    for (auto it = store.LowerBound(midnights[0]); it != store.end() && it->m_tmStart < midnights[nDays]; ++it) {
        while (it->m_tmStart >= midnights[d + 1])
            ++d;
        if (it->m_nState == CMessData::StateBoard)
            ++counts[d];
    }
    // Tab reaches the selected day's cell only; the focus follows the
    // selection when it was on a cell.
    const bool bCellFocused = std::any_of(m_btnDay.begin(), m_btnDay.end(),
                                          [](const CBtnDate* btn) { return btn->hasFocus(); });
    for (int i = 0; i < kCells; ++i) {
        CBtnDate& btn = *m_btnDay[i];
        const int nDay = i - nLead + 1; // of the month; outside 1 to nDays the cell is blank
        if (nDay < 1 || nDay > nDays) {
            btn.m_tmDate = nDay < 1 ? midnights[0] : midnights[nDays];
            btn.m_strDay.clear();
            btn.m_nCount = 0;
            btn.m_bSelect = false;
        } else {
            btn.m_tmDate = midnights[nDay - 1];
            btn.m_nCount = counts[nDay - 1];
            btn.m_strDay = QString::number(nDay);
            btn.m_bSelect = nDay == date.day;
        }
        btn.setFocusPolicy(btn.m_bSelect ? Qt::StrongFocus : btn.m_strDay.isEmpty() ? Qt::NoFocus : Qt::ClickFocus);
        btn.update();
    }
    if (bCellFocused)
        for (CBtnDate* btn : m_btnDay)
            if (btn->m_bSelect)
                btn->setFocus(Qt::OtherFocusReason);
    CountSchedule(m_tmSelect, true);
}

int CSchDlg::CountSchedule(TimeValue tmDay, bool bFill)
{
    if (!bFill)
        return static_cast<int>(::CountSchedule(m_services.records.Records(), tmDay));
    CBoardRows rows;
    m_services.records.ListDay(tmDay, [&](const CMessData& rec) {
        rows.Add(rec.m_tmStart, rec.m_tmEnd, rec);
    });
    const int nRows = static_cast<int>(rows.size());
    // The same day listed again (after an edit) keeps its rows where they
    // were and stays where it was; another day starts at its first entry.
    m_pListTime->SetRows(std::move(rows), tmDay == m_tmListed);
    if (tmDay != m_tmListed)
        m_pListTime->ScrollToTop();
    m_tmListed = tmDay;
    return nRows;
}

void CSchDlg::FillTodoList()
{
    m_pListTime->FinishEdit();
    m_pListTodo->FinishEdit();
    // As much room as the last filling took, so the rows are not copied
    // again while they grow.
    static std::size_t s_nRows = 0;
    CBoardRows rows;
    rows.Reserve(s_nRows, 0);
    // The texts of thousands of entries are not copied: the rows read them
    // from the records, and are copied only when the book is about to change
    // a record while the board is open (the listener made in the constructor).
    m_services.records.ListUndated([&](const CMessData& rec) { rows.AddRecord(rec.m_tmSend, 0, rec); });
    s_nRows = rows.size();
    m_pListTodo->SetRows(std::move(rows));
}

QString CSchDlg::EntryText(std::string_view text, std::string_view from)
{
    QString shown = FromCp932(text);
    if (!from.empty())
        shown += QStringLiteral("　from") + FromCp932(from);
    return shown;
}

std::optional<std::string> CSchDlg::StorableText(QWidget* parent, const QString& text)
{
    if (const QString bad = FirstNonCp932(text); !bad.isEmpty()) {
        ShowMessage(parent,
                    QStringLiteral("「%1」は保存できない文字です。"
                                   "この文字を消すか、別の文字に置き換えてください。")
                        .arg(bad),
                    CPrompts::Icon::Error);
        return std::nullopt;
    }
    return ToCp932(text);
}

void CSchDlg::OnMonthScroll(int nStep)
{
    const korvid::LocalTime today = korvid::ToLocal(m_tmToday);
    int nYear = today.year + nStep / 12;
    int nMonth = today.month + nStep % 12;
    if (nStep >= 0 && nMonth > 12) {
        nMonth -= 12;
        ++nYear;
    } else if (nStep < 0 && nMonth < 1) {
        nMonth += 12;
        --nYear;
    }
    if (const auto first = korvid::MakeLocalTime(nYear, nMonth, 1))
        SelectDate(*first);
}

void CSchDlg::StepDays(int nDays)
{
    const korvid::LocalTime day = korvid::ToLocal(m_tmSelect);
    CDateEx date(day.year, day.month, day.day);
    for (int i = 0; i < std::abs(nDays); ++i)
        nDays > 0 ? date.NextDay() : date.PrevDay();
    SelectDate(Midnight(date.GetYear(), date.GetMonth(), date.GetDay()));
}

void CSchDlg::StepMonths(int nMonths)
{
    const korvid::LocalTime day = korvid::ToLocal(m_tmSelect);
    const int nIndex = day.year * 12 + (day.month - 1) + nMonths;
    const int nYear = nIndex / 12;
    const int nMonth = nIndex % 12 + 1;
    SelectDate(Midnight(nYear, nMonth, std::min(day.day, CDateEx::DaysInMonth(nYear, nMonth))));
}

int CSchDlg::ComposeOn(TimeValue tmDate)
{
    if (!m_services.compose)
        return QDialog::Rejected;
    return m_services.compose([tmDate](CSosinDlg& dlg) { dlg.m_timeSchedule = tmDate; });
}

void CSchDlg::OnMakeTodo()
{
    // A TODO is written for the board: sending it or making a note is the
    // user's choice, not what OK asks for first.
    const auto preset = [](CSosinDlg& dlg) {
        dlg.m_bSend = false;
        dlg.m_bFusen = false;
        dlg.m_bSchedule = true;
    };
    if (m_services.compose && m_services.compose(preset) == QDialog::Accepted)
        FillTodoList();
}

int CSchDlg::Forward(const CMessData& rec)
{
    if (!m_services.compose)
        return QDialog::Rejected;
    return m_services.compose([&rec](CSosinDlg& dlg) {
        dlg.SetMessData(rec);
        dlg.m_bFusen = false;
        dlg.m_bSchedule = false;
        dlg.m_bSend = true;
    });
}

void CSchDlg::OnCsvOut()
{
    if (!m_services.exportCsv)
        return;
    const korvid::LocalTime shown = korvid::ToLocal(m_tmSelect);
    if (const auto error = m_services.exportCsv(shown.year, shown.month))
        ShowMessage(this, *error, CPrompts::Icon::Error);
    else
        ShowMessage(this, QStringLiteral("作成完了！"), CPrompts::Icon::Information);
}

void CSchDlg::OnRecordChanged(const CMessData& rec)
{
    if (m_nOwnChanges > 0 || rec.m_nState != CMessData::StateBoard)
        return;
    // A dated entry is shown under its day, an undated one in the TODO list.
    if (rec.m_tmStart == 0)
        m_bPendingTodo = true;
    else
        m_pendingDay = rec.m_tmStart;
    // Refilling under an open edit would drop what is being typed: the
    // news waits for the edit to end.
    if (!m_pListTime->IsEditing() && !m_pListTodo->IsEditing())
        RunPendingRefresh();
}

void CSchDlg::RunPendingRefresh()
{
    const std::optional<TimeValue> day = std::exchange(m_pendingDay, std::nullopt);
    const bool bTodo = std::exchange(m_bPendingTodo, false);
    if (day)
        SelectDate(*day);
    if (bTodo)
        FillTodoList();
}
