#pragma once
// The application object: owns the settings, the message store, the note
// table and the open schedule board for the whole run.
#include "data/MessStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class CFusenEx;
class CMainFrame;
class QDialog;
class QWidget;

class CKorvidApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kFusenTableSize = 100;
    static constexpr int kFusenWidth = 230;
    static constexpr int kFusenHeight = 80;
    static constexpr quint16 kDefaultPort = 7789;

    // Seams for tests; the program uses the defaults.
    struct Options {
        quint16 nPort = kDefaultPort; // 0: any free port (tests)
        QSize sizeScreen;             // empty: the primary screen
        // Runs a modal dialog of the application (settings, about box) and
        // returns its result; empty: QDialog::exec.
        std::function<int(QDialog&)> fnExecDialog;
    };

    explicit CKorvidApp(QObject* parent = nullptr);
    explicit CKorvidApp(Options options, QObject* parent = nullptr);
    ~CKorvidApp() override; // closes the notes still open

    static CKorvidApp* Instance(); // the one living application object, or null

    // Start-up in the fixed order; false ends the program at once (first-run
    // settings cancelled, port taken, version warning cancelled).
    bool InitInstance();
    // Shutdown: writes the message store while the notes still exist.
    int ExitInstance();
    // Ends the event loop without closing the windows first (as
    // QApplication::quit() would), so the notes are still there for
    // ExitInstance to save their places.
    static void EndRun();

    // The message data file: true writes the store, false reads it with the
    // retention window (making the notes of state-1 records). A failed write
    // is reported once per failure; the data stays in memory.
    void SerializeData(bool bStoring);
    CMessStore::iterator FindRecord(int nState, korvid::TimeValue tmDate, int nNo);
    void RemoveRecord(CMessStore::iterator it); // erase, then write the file

    // A record that should appear as a note (received, or made locally):
    // opens its note and stores it in state 1; with no free slot the note is
    // refused and the record goes on the board (state 2). Saves the file.
    void AddNoteRecord(CMessData rec);

    // The files actually used: an empty path setting means the default file
    // in the user's data folder.
    std::string DataFilePath() const;
    std::string AddressFilePath() const;
    std::string CsvFilePath() const;

    // Note table.
    int UsableFusenSlots() const; // min(cols * rows, 100)
    QRect FusenSlotRect(int nSlot) const; // the slot's 230x80 rectangle on the screen
    QSize ScreenSize() const;
    quint16 ListenPort() const { return m_options.nPort; }

    // Help: opens the help page's table of contents in the browser, or
    // tells the user where the page is when no browser takes it.
    void WinHelp();
    // The program that opens the help page ("xdg-open", found on PATH);
    // empty: the desktop's own way. Tests give a program of their own.
    void SetHelpOpener(const QString& program) { m_strHelpOpener = program; }
    void ShowAbout(QWidget* parent = nullptr);
    // Runs a dialog of the application. It blocks nothing else: the notes and
    // the tray menus stay usable, and asking for a dialog of a kind that is
    // already open brings that one forward (the result is then Rejected).
    int ExecDialog(QDialog& dialog);

    // Refreshes an open schedule board: emits boardRefreshRequested while
    // m_pSchDlg is set.
    void RefreshBoard();

    // Font substitutions for the Windows face names the program asks for.
    static void RegisterFontSubstitutes();

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }

    QObject* m_pSchDlg = nullptr; // the schedule board while it is open
    std::string m_strAddressPath; // paths are file-system strings (UTF-8), not CP932
    std::string m_strDataPath;
    std::string m_strCsvPath;
    int m_nFusenCols = 0;
    int m_nFusenRows = 0;
    int m_nPreHoji = 25;
    int m_nLastHoji = 25;
    CFusenEx* m_pFusen[kFusenTableSize] = {};
    CMessStore m_setMessData;
    int m_nPort = kDefaultPort;
    std::string m_strSender;   // CP932
    int m_nFontSize = 100;     // tenths of a point
    std::string m_strFontName; // CP932

    // Set once start-up reaches the data load: before that, and for the whole
    // run when start-up ended early (version warning cancelled, say), the
    // data file is neither read nor written.
    bool m_bDataEnabled = false;

signals:
    void quitRequested();
    void boardRefreshRequested();

private:
    bool CheckVersion();
    void ReportSaveFailure(const std::string& strPath, const std::string& strError);

    void TellHelpFailed(const QString& path);

    Options m_options;
    QString m_strHelpOpener = QStringLiteral("xdg-open");
    QList<QPointer<QDialog>> m_openDialogs; // running through ExecDialog
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::string m_strLastSaveError; // the failure already reported
    bool m_bExiting = false;        // the last save: no one is left to read a box
    std::string m_strUnreadablePath; // a data file that exists but could not be read
};
