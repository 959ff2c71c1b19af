#pragma once
// Brings dated entries up as sticky notes a chosen number of minutes before
// they start (see data/Reminders.h for which, and when). One wall-clock
// alarm is set to the next reminder: nothing wakes the program in between,
// and a suspend or a clock that is set does not shift it. Where no note slot
// is free, the program's own notice says it instead and the entry stays on
// the board, as when a message finds no slot. (Not a desktop notification:
// joining the session bus through Qt DBus starts a thread of its own and
// keeps more of the bus libraries resident for the rest of the run.)
#include "data/RecordBook.h"
#include "data/Reminders.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

class CNoteTable;
class QSocketNotifier;

// Rings at a wall-clock time, and whenever the wall clock is set (by hand,
// by NTP, on resume from suspend): the owner then looks at the clock again.
class CWallAlarm : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // 0: no time, only the clock being set rings.
    virtual void ArmAt(korvid::TimeValue tmWall) = 0;

signals:
    void rang();
};

// The system's: a timerfd on CLOCK_REALTIME with an absolute time, which
// the kernel fires on the wall clock (a suspend does not delay it) and
// cancels when the clock is set (TFD_TIMER_CANCEL_ON_SET, also on resume).
// It costs no wake-up until it rings.
class CTimerFdAlarm : public CWallAlarm {
public:
    explicit CTimerFdAlarm(QObject* parent = nullptr);
    ~CTimerFdAlarm() override;
    void ArmAt(korvid::TimeValue tmWall) override;

private:
    void OnReadable();
    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    korvid::TimeValue m_tmArmed = 0;
};

class CReminderClock : public QObject {
    Q_OBJECT
public:
    struct Services {
        CRecordBook& records;
        CNoteTable& notes;
        std::string strLogPath; // the reminders handled, between runs
        // Says a reminder that found no free note slot; empty: Notice.
        std::function<void(const QString& title, const QString& text)> notify;
        std::unique_ptr<CWallAlarm> pAlarm; // empty: the system's
    };

    // nLead: minutes before the start, reminders::kNone for none.
    CReminderClock(Services services, int nLead, QObject* parent = nullptr);
    ~CReminderClock() override;

    // Once the data file is loaded: reads the reminders handled, marks the
    // notes they made, and brings up those that fell due while the program
    // was not running (up to reminders::kLateBound ago).
    void Start();
    void SetLead(int nLead);
    int Lead() const { return m_nLead; }

    const reminders::CLog& Log() const { return m_log; }

    // The program's own notice, not modal; reminders said while it is open
    // are added to it.
    static void Notice(const QString& title, const QString& text);
    // What a reminder without a note says: its time and text, sender.
    static QString NoticeTitle(const CMessData& rec);
    static QString NoticeText(const CMessData& rec);

private:
    void Review();
    void PostReview();
    void Show(const reminders::Decision& decision);
    void MarkOpenNotes();
    void Arm();
    void SaveLog();

    Services m_services;
    int m_nLead;
    reminders::CLog m_log;
    korvid::TimeValue m_tmReviewed = 0; // every reminder due up to this was looked at
    std::unordered_set<std::uint32_t> m_changed; // records changed since the last review
    int m_nListener = -1;
    bool m_bStarted = false;
    bool m_bReviewing = false;
    bool m_bReviewPosted = false;
    bool m_bLogFailureTold = false;
};
