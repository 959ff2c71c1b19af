/*
 * Turns dated board entries into sticky notes when their reminder falls due, driven by one
 * wall-clock timer. An alarm ring, a record change or a new lead time all end in Review, which
 * takes decisions from reminders::Review, acts on them, saves the log and arms the alarm for the
 * next due time. The log of handled reminders keeps one from being shown twice, also across
 * restarts. Start has to run once the records are loaded; until then changes are ignored and
 * Review returns at once.
 */
#include "schedule/ReminderClock.h"

#include "notes/FusenEx.h"
#include "notes/NoteTable.h"
#include "platform/CodePage.h"
#include "ui/Prompts.h"
#include "ui/QtCodePage.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

using korvid::TimeValue;

CTimerFdAlarm::CTimerFdAlarm(QObject* parent)
    : CWallAlarm(parent)
{
    // Non-blocking, so a read with nothing pending returns EAGAIN instead of stalling the event
    // loop.
    m_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        std::fprintf(stderr, "korvid: no wall-clock timer for reminders: %s\n", std::strerror(errno));
        return;
    }
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

CTimerFdAlarm::~CTimerFdAlarm()
{
    // Deleted by hand because the notifier has to stop watching the descriptor before it is
    // closed; as a child it would go only later, in the QObject destructor.
    delete m_pNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void CTimerFdAlarm::ArmAt(TimeValue tmWall)
{
    m_tmArmed = tmWall;
    if (m_fd < 0)
        return;
    // Armed even with nothing to remind of: only an armed timer hears the
    // clock being set. The far time never comes.
    itimerspec due {};
    // A zero it_value would disarm the timer, so 0 is replaced by kMaxStoredTime + 1. A time
    // already past makes an absolute timer fire at once.
    due.it_value.tv_sec = static_cast<time_t>(tmWall > 0 ? tmWall : korvid::kMaxStoredTime + 1);
    if (timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &due, nullptr) != 0)
        std::fprintf(stderr, "korvid: the reminders' timer cannot be set: %s\n", std::strerror(errno));
}

void CTimerFdAlarm::OnReadable()
{
    // 8 bytes: the time came; ECANCELED: the clock was set. Either way the
    // owner looks at the clock and arms again.
    std::uint64_t nExpired = 0;
    // The read also clears the descriptor's readable state; without it the notifier would keep
    // firing.
    const ssize_t n = ::read(m_fd, &nExpired, sizeof nExpired);
    if (n < 0 && errno == EAGAIN)
        return;
    emit rang();
}

CReminderClock::CReminderClock(Services services, int nLead, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_nLead(nLead)
{
    if (!m_services.pAlarm)
        m_services.pAlarm = std::make_unique<CTimerFdAlarm>();
    if (!m_services.notify)
        m_services.notify = &CReminderClock::Notice;
    connect(m_services.pAlarm.get(), &CWallAlarm::rang, this, [this] { Review(); });
    m_nListener = m_services.records.Listen([this](const CMessData& rec) {
        if (!m_bStarted || m_bReviewing)
            return; // the load's records, or our own moves
        m_changed.insert(rec.m_nId);
        PostReview();
    });
}

CReminderClock::~CReminderClock()
{
    // The listener captures this, so it must not outlive the object.
    m_services.records.Unlisten(m_nListener);
}

void CReminderClock::Start()
{
    if (!m_log.Load(m_services.strLogPath))
        std::fprintf(stderr, "korvid: %s cannot be read; reminders shown before may come again\n",
                     m_services.strLogPath.c_str());
    // Set before Review, which does nothing while it is false. The log is loaded by now, as
    // MarkOpenNotes looks entries up in it.
    m_bStarted = true;
    MarkOpenNotes();
    m_tmReviewed = korvid::Now() - reminders::kLateBound;
    Review();
}

void CReminderClock::SetLead(int nLead)
{
    if (nLead == m_nLead)
        return;
    m_nLead = nLead;
    PostReview();
}

void CReminderClock::PostReview()
{
    if (!m_bStarted || m_bReviewPosted)
        return;
    // Not inside the book's change: the review changes records itself.
    m_bReviewPosted = true;
    // However many records change in one go, a single review is queued; with this as context it is
    // dropped if the clock is destroyed first.
    QTimer::singleShot(0, this, [this] { Review(); });
}

void CReminderClock::Review()
{
    m_bReviewPosted = false;
    if (!m_bStarted)
        return;
    const TimeValue now = korvid::Now();
    // A clock set back: what was looked at is looked at again, and the log
    // keeps it from coming twice.
    const TimeValue from = std::min(m_tmReviewed, now);
    // The window runs from the last review to now. With m_tmReviewed at 1000 and the clock set
    // back to 400, from becomes 400, and the next review starts there.
    const std::vector<reminders::Decision> decisions =
        reminders::Review(m_services.records.Records(), m_log, m_nLead, from, now,
                          [this](const CMessData& rec) { return m_changed.contains(rec.m_nId); });
    // Cleared only after the decisions are made, since the predicate above reads it.
    m_changed.clear();
    m_tmReviewed = now;

    // Taken out first: showing changes the store.
    struct Due {
        reminders::Decision::Kind kind;
        std::uint32_t nId;
        TimeValue tmStart;
        reminders::Key key;
    };
    // The decisions hold iterators into the store, so id, start and key are copied and each record
    // is looked up again below.
    std::vector<Due> due;
    for (const reminders::Decision& decision : decisions)
        due.push_back({decision.kind, decision.it->m_nId, decision.it->m_tmStart, decision.key});

    // Keeps the listener from queueing another review for the moves made in this loop.
    m_bReviewing = true;
    for (const Due& d : due) {
        // Logged for each kind, Pass included, so a skipped reminder is not decided again.
        m_log.Add(d.key);
        if (d.kind == reminders::Decision::Pass)
            continue;
        CRecordBook& book = m_services.records;
        const CRecordBook::iterator it = book.Find(d.nId, d.tmStart);
        if (it == book.end())
            continue;
        // The entry already has a note: the open one with its id is marked, and no new one is
        // made.
        if (d.kind == reminders::Decision::MarkNote) {
            for (int i = 0; i < CNoteTable::kFusenTableSize; ++i)
                if (CFusenEx* pNote = m_services.notes.Note(i); pNote && pNote->Data().m_nId == d.nId)
                    pNote->SetDue(true);
            continue;
        }
        if (it->m_nState != CMessData::StateBoard)
            continue;
        // No slot free: said another way, and the entry stays on the board.
        if (m_services.notes.FreeSlot() < 0) {
            m_services.notify(NoticeTitle(*it), NoticeText(*it));
            continue;
        }
        CFusenEx* pNote = CFusenEx::Open(m_services.notes, *it);
        if (!pNote)
            continue;
        pNote->SetDue(true);
        // Comes after Open because the record takes the new note's slot and block.
        book.MoveToNote(it, pNote->Slot(), pNote->CurrentBlock());
    }
    m_bReviewing = false;
    if (!due.empty())
        SaveLog();
    // Needed after each review, even one with nothing due: the timer has no interval and rings
    // once per arming.
    Arm();
}

void CReminderClock::MarkOpenNotes()
{
    CRecordBook& book = m_services.records;
    const TimeValue now = korvid::Now();
    for (int i = 0; i < CNoteTable::kFusenTableSize; ++i) {
        CFusenEx* pNote = m_services.notes.Note(i);
        // Skips empty slots, undated notes and entries already over.
        if (!pNote || pNote->Data().m_tmStart == 0 || reminders::HasEnded(pNote->Data(), now))
            continue;
        const auto it = book.Find(pNote->Data());
        if (it != book.end() && m_log.Contains(reminders::KeyOf(book.Records(), it)))
            pNote->SetDue(true);
    }
}

void CReminderClock::Arm()
{
    m_services.pAlarm->ArmAt(reminders::NextDue(m_services.records.Records(), m_log, m_nLead, korvid::Now()));
}

void CReminderClock::SaveLog()
{
    std::string strError;
    if (m_log.Save(m_services.strLogPath, korvid::Now(), &strError)) {
        m_bLogFailureTold = false;
        return;
    }
    // Told once per run of failures; a successful save resets the flag.
    if (!m_bLogFailureTold)
        std::fprintf(stderr, "korvid: cannot write %s: %s; reminders shown may come again after a restart\n",
                     m_services.strLogPath.c_str(), strError.c_str());
    m_bLogFailureTold = true;
}

QString CReminderClock::NoticeTitle(const CMessData& rec)
{
    // The end time is left blank unless it lies after the start: 09:00 to 10:30 shows both, an end
    // of 0 shows only 09:00.
    return QStringLiteral("日程：%1 %2 ～ %3")
        .arg(QString::fromStdString(korvid::FormatTime(rec.m_tmStart, "%y/%m/%d")),
             QString::fromStdString(korvid::FormatTime(rec.m_tmStart, "%H:%M")),
             rec.m_tmEnd > rec.m_tmStart ? QString::fromStdString(korvid::FormatTime(rec.m_tmEnd, "%H:%M"))
                                         : QString());
}

QString CReminderClock::NoticeText(const CMessData& rec)
{
    QString text = FromCp932(rec.m_strText);
    if (!rec.m_strFrom.empty())
        text += QStringLiteral("\nfrom: ") + FromCp932(rec.m_strFrom);
    return text + QStringLiteral("\n（付箋を作成できないため、スケジュールボードに残しています）");
}

void CReminderClock::Notice(const QString& title, const QString& text)
{
    // Several at once share one box, which lists them all.
    static const QString kKey = QStringLiteral("reminder");
    // Outlives the call so that a later reminder can be appended to the text in the open box; it
    // starts afresh once that box is closed.
    static QString shown;
    CPrompts& prompts = CPrompts::Current();
    if (!prompts.IsNoticeOpen(kKey))
        shown.clear();
    shown += (shown.isEmpty() ? QString() : QStringLiteral("\n\n")) + title + QLatin1Char('\n') + text;
    prompts.NotifyKeyed(kKey, shown, CPrompts::Icon::Information);
}
