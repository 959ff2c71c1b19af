#pragma once
// The application object: owns the settings, the record book, the note
// table and the open schedule board for the whole run, and hands each part
// of the program the narrow piece it needs.
#include "app/Profile.h"
#include "app/RetryIndex.h"
#include "data/RecordBook.h"
#include "data/Settings.h"
#include "net/KeyId.h"
#include "net/NetAddress.h"
#include "net/SecureContacts.h"
#include "net/SockClt.h"
#include "net/TlsLink.h"
#include "net/TrustStore.h"
#include "ui/PairDlg.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CMainFrame;
class CNoteTable;
class COutboxQueue;
class CPresenceModel;
class CAteData;
class CReminderClock;
class CSchDlg;
class CSosinDlg;
class QDialog;
class QTimer;
class QWidget;

class CKorvidApp : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 7789;
    // How long the record book must be left alone before its journal is
    // folded into the data file.
    static constexpr int kFoldAfterQuietMs = 10 * 60 * 1000;

    // Seams for tests; the program uses the defaults.
    struct Options {
        quint16 nPort = kDefaultPort; // 0: any free port (tests)
        QSize sizeScreen;             // empty: the primary screen
        // How long a panel may take to bring its tray before the user is told
        // how to get one (a panel starting at login comes after us).
        int nTrayWaitMs = 15000;
        // Runs a modal dialog of the application (settings, about box) and
        // returns its result; empty: QDialog::exec.
        std::function<int(QDialog&)> fnExecDialog;
        // The waits between tries of a kept message; empty: minutes (see
        // COutboxQueue). The program takes them from KORVID_OUTBOX_RETRY_MS
        // (milliseconds, comma-separated), for tests of whole programs.
        std::vector<std::chrono::milliseconds> outboxWaits;
        // Where what could not be saved is kept at the end of the run, and
        // the outbox; empty: the user's data folder.
        std::string strUnsavedFolder;
        // The file locked while the program runs; empty: CProfile::DefaultLockPath.
        std::string strLockPath;
        // The file of the reminders already shown; empty: Reminders.txt in
        // the user's data folder.
        std::string strReminderPath;
        // A program that makes the key when there is none: run as
        // "PROGRAM --make-key FOLDER" (korvid itself), so that OpenSSL is not
        // loaded into this one for it; empty: a thread of this process.
        std::string strKeyMaker;
    };

    explicit CKorvidApp(QObject* parent = nullptr);
    explicit CKorvidApp(Options options, QObject* parent = nullptr);
    ~CKorvidApp() override; // closes the notes still open

    // Start-up in the fixed order; false ends the program at once (first-run
    // settings cancelled, port taken, version warning cancelled).
    bool InitInstance();
    // Shutdown: writes the message store while the notes still exist; what
    // could not be written goes to a file in UnsavedFolder(), named on stderr.
    int ExitInstance();
    // Ends the event loop without closing the windows first (as
    // QApplication::quit() would), so the notes are still there for
    // ExitInstance to save their places.
    static void EndRun();

    // The message data file: true writes the store, false reads it with the
    // retention window (making the notes of state-1 records) and tells the
    // user what went wrong. A failed write is reported once per failure; the
    // data stays in memory.
    void SerializeData(bool bStoring);
    // Tells the user what the load of the data file found (damaged file,
    // unreadable file, notes without a slot) and offers the files earlier
    // runs could not save. Runs after receiving has started.
    void TellLoadOutcome();
    void TellJournalOutcome(const CRecordBook::LoadResult& result);

    // A received message: its note, or a board entry when no slot is free.
    void AddNoteRecord(CMessData rec);
    // The same for a message from the port, whose sender hears that it was
    // delivered once it is on disk (reply), or that it was not.
    // key: the key the connection showed (empty: plain). Who vouches for
    // the sender is decided here and kept with the record; a plain message
    // the receive policy refuses is answered with the reset.
    void ReceiveMessage(const CMessData& rec, const QString& strFromAddress,
                        const CSockClt::StoreReply& reply, const CKeyId& key = {});

    // The roster and the pins; what the secure link asks of trust.
    CTrustStore& Trust() { return m_trust; }
    // Reads the roster of the settings (telling the user of any line it
    // cannot read) and takes the receive policy for plain messages.
    void ApplyTrust(const CProfile::TrustSettings& settings);
    const CProfile::TrustSettings& TrustSettings() const { return m_trustSettings; }
    // The networks a plain message is taken from under RequireTrusted=accept-list.
    void SetPlainAcceptList(CAcceptList list) { m_plainAcceptList = std::move(list); }
    // This installation's ID; empty while it has no key.
    CKeyId OwnKeyId() const;
    std::string PinPath() const;
    // Pairing: confirms the sender of a received record, or an entry of the
    // address book, by the code both screens show; the key is then pinned
    // to the entry. parent: the window it is asked from (null: none).
    void ConfirmSender(const CMessData& rec);
    void ConfirmEntry(const CAteData& entry, QWidget* parent);
    // The pins follow the address book: a renamed or moved entry's pin takes
    // its new name and address, and a colleague deleted from it is trusted
    // no more.
    void UpdatePinsFromAddressBook();

    const CSettings& Settings() const { return m_settings; }
    // New settings take effect at once for the files' paths, the reminders'
    // lead and the font of notes made from now on; the tray tip and open
    // notes stay as they are.
    void ApplySettings(const CSettings& settings);

    // The files actually used: an empty path setting means the default file
    // in the user's data folder.
    std::string DataFilePath() const;
    std::string AddressFilePath() const;
    std::string CsvFilePath() const;
    // Where the data that could not be saved is kept between runs.
    std::string UnsavedFolder() const;
    std::string LockPath() const;

    CRecordBook& Records() { return m_records; }
    // What could not be sent yet; null until start-up has opened it.
    COutboxQueue* Outbox() const { return m_pOutbox.get(); }
    std::string OutboxPath() const;
    // This installation's key (also CTlsLink::Default()), made before the
    // program listens; its ID is Key()->Id().
    CTlsLink* Key() const { return m_pKey.get(); }
    // Why the key could not be made or read (Japanese), empty when it could.
    const std::string& KeyError() const { return m_strKeyError; }
    // The hosts spoken TLS with and their keys (SecureContacts.txt), with
    // what presence announces: the trust every send asks.
    CSecureContacts* Contacts() const { return m_pContacts.get(); }
    // The folder of the key and the contacts: the data folder (the tests'
    // unsaved folder when they give one).
    std::string KeyFolder() const;
    // Who is there; null until the program listens (and without presence).
    CPresenceModel* Presence() const { return m_pPresence.get(); }
    // Tells presence the hosts of the address file (after the address book
    // was changed).
    void UpdatePresenceHosts();
    // The note table; null until start-up has measured the screen.
    CNoteTable* Notes() const { return m_pNotes.get(); }
    // The reminders of dated entries; null until the data file is loaded.
    CReminderClock* Reminders() const { return m_pReminders.get(); }
    std::string ReminderPath() const;
    QRect ScreenRect() const;
    quint16 ListenPort() const { return m_options.nPort; }
    int TrayWaitMs() const { return m_options.nTrayWaitMs; }
    // The port messages are sent to: the one every copy listens on, which is
    // ours (7789; a test's program takes a free port and sends to itself).
    quint16 SendPort() const;

    // Help: opens the help page's table of contents in the browser, or
    // tells the user where the page is when no browser takes it.
    void WinHelp();
    // The program that opens the help page ("xdg-open", found on PATH);
    // empty: the desktop's own way. Tests give a program of their own.
    void SetHelpOpener(const QString& program) { m_strHelpOpener = program; }
    void ShowAbout(QWidget* parent = nullptr);
    // Runs a dialog of the application. It blocks nothing else: the notes and
    // the tray menus stay usable, and it does not stay minimised. Of a kind
    // that may be open only once, asking again brings the open one forward,
    // restored and raised (the result is then Rejected).
    enum class Instances { OneAtATime, Many };
    int ExecDialog(QDialog& dialog, Instances instances = Instances::OneAtATime);

    // The compose dialog, preset by the opener, then carried out on OK. Any
    // number may be open (each forwards something else).
    int Compose(const std::function<void(CSosinDlg&)>& preset = {});
    // Forwarding a note or a board entry: its text (and date), to be sent.
    void Forward(const CMessData& rec);

    // The schedule board, one at a time; it runs like the other dialogs and
    // follows the record book itself while it is open.
    void OpenBoard();

    // Font substitutions for the Windows face names the program asks for.
    static void RegisterFontSubstitutes();

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }

    CSchDlg* m_pSchDlg = nullptr; // the schedule board while it is open

signals:
    void quitRequested();

private:
    void TellPinLoad(const CTrustStore::PinLoad& load);
    void TellKeyUnusable(const std::string& strError);
    bool CheckVersion();
    void StartPresence();
    // Reads the key's ID, and has the key made aside when there is none (a
    // first start); the contacts.
    void OpenKey();
    void OnKeyMade(const std::string& strError);
    // Whether the store holds rec already (a sender's retry).
    bool HoldsAlready(const CMessData& rec);
    void WaitForFontList();
    void ReportSaveFailure(const std::string& strPath, CRecordBook::FailureKind kind,
                           const std::string& strError);
    void KeepUnsaved();
    // The note of a record loaded as one; a note that finds no slot is
    // counted in m_nRefusedNotes, told in one box after loading.
    void RestoreNote(CMessData& rec);
    // Asks whether the files a failed run left are taken in.
    void OfferUnsaved(const RetentionWindow& window);

    void TellHelpFailed(const QString& path);
    // The pairing dialog on peer's key; true when a key was pinned.
    bool RunPairing(const CKeyId& peer, const std::string& strSeenAt, const QString& strAbout,
                    std::vector<CPairDlg::Entry> entries, int nPreset, QWidget* parent);
    // Whether the receive policy takes a plain message from the address.
    bool TakesPlainFrom(const QString& strAddress) const;
    // The records of key judged anew (after a pairing).
    void Rejudge(const CKeyId& key);

    Options m_options;
    CSettings m_settings;
    CRecordBook m_records; // before the note table, which refers to it
    CRetryIndex m_retries {m_records}; // what HoldsAlready looks in
    std::unique_ptr<CNoteTable> m_pNotes;
    std::unique_ptr<COutboxQueue> m_pOutbox;
    std::unique_ptr<CPresenceModel> m_pPresence;
    std::shared_ptr<CTlsLink> m_pKey;
    std::string m_strKeyError;
    std::unique_ptr<CSecureContacts> m_pContacts;
    std::thread m_keyMaker; // joined when the object goes
    static constexpr std::chrono::milliseconds kKeyAfterStart {1000};
    std::unique_ptr<CReminderClock> m_pReminders; // goes before the note table
    QString m_strHelpOpener = QStringLiteral("xdg-open");
    QList<QPointer<QDialog>> m_openDialogs; // running through ExecDialog
    std::unique_ptr<CMainFrame> m_pMainWnd;
    bool m_bExiting = false; // the last save: no one is left to read a box
    std::future<void> m_fontListRead; // waited for before the first note, or when the object goes
    CRecordBook::LoadResult m_loadResult; // told once receiving has started
    int m_nRefusedNotes = 0;
    QTimer* m_pFoldTimer = nullptr;    // folds the journal once changes stop for a while
    CTrustStore m_trust;
    CProfile::TrustSettings m_trustSettings;
    CAcceptList m_plainAcceptList;
    std::set<std::string> m_toldChangedKeys; // a changed key is told once a run
    unsigned m_nPlainRefused = 0;
};
