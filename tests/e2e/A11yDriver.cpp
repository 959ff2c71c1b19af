// A real Korvid that opens its windows one after the other for the
// accessibility test: a note, the schedule board (with rows in both lists),
// the compose dialog, the settings dialog, the address book and the outbox.
// For each it prints "window KIND TITLE" once the window shows, then waits
// for a line on stdin before it closes it and opens the next; "done" ends.
#include "app/Korvid.h"
#include "app/MainFrm.h"
#include "data/MessData.h"
#include "notes/NoteTable.h"
#include "platform/CodePage.h"
#include "platform/TimeValue.h"
#include "ui/Prompts.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Every box is printed and answered; none waits for a user.
class CPrintingPrompts : public CPrompts {
public:
    QMessageBox::StandardButton Ask(QWidget*, const QString& text, Icon, QMessageBox::StandardButtons) override
    {
        std::printf("box: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        return QMessageBox::Cancel;
    }
    void Notify(const QString& text, Icon) override
    {
        std::printf("box: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }
    void NotifyWithChoice(const QString& text, Icon icon, const QString&, std::function<void()>) override
    {
        Notify(text, icon);
    }
    void Inform(const QString& text) override { Notify(text, Icon::Information); }
};

std::string Cp932(const char* text)
{
    return korvid::Utf8ToCp932(text).value_or(std::string());
}

// Tells which window shows and waits for the test's line.
void Shown(const char* kind, const QString& title)
{
    std::printf("window %s %s\n", kind, title.toUtf8().constData());
    std::fflush(stdout);
    QEventLoop loop;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        std::string line;
        std::getline(std::cin, line);
        loop.quit();
    });
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Plovantis"));
    QApplication::setApplicationName(QStringLiteral("Korvid"));
    QApplication::setQuitOnLastWindowClosed(false);
    CKorvidApp::RegisterFontSubstitutes();
    CPrintingPrompts prompts;
    CPrompts::SetCurrent(&prompts);

    const char* kind = "";
    CKorvidApp korvid(CKorvidApp::Options {
        .nPort = CKorvidApp::kDefaultPort, .sizeScreen = {}, .fnExecDialog = [&](QDialog& dialog) {
            dialog.show();
            Shown(kind, dialog.windowTitle());
            return int(QDialog::Rejected);
        },
        .outboxWaits = {},
        .strUnsavedFolder = {},
        .strLockPath = {},
        .strReminderPath = {},
        .strKeyMaker = {}});
    if (!korvid.InitInstance())
        return 1;

    const korvid::TimeValue now = korvid::Now();
    const korvid::LocalTime today = korvid::ToLocal(now);
    const korvid::TimeValue ten = korvid::MakeLocalTime(today.year, today.month, today.day, 10, 0).value_or(now);
    korvid.Records().Add(CMessData(now - 3600, Cp932("佐藤"), "127.0.0.1", Cp932("会議の資料を用意する"), ten,
                                   ten + 3600, CMessData::StateBoard, 0));
    korvid.Records().Add(CMessData(now - 7200, Cp932("佐藤"), "127.0.0.1", Cp932("電話をかける"), 0, 0,
                                   CMessData::StateBoard, 0));
    korvid.Notes()->AddNoteRecord(CMessData(now, Cp932("鈴木"), "127.0.0.1", Cp932("お昼に電話をください"), 0, 0,
                                            CMessData::StateNote, 0));

    QTimer::singleShot(500, &korvid, [&] {
        QWidget* note = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !qobject_cast<QDialog*>(w) && w->inherits("CFusenEx"))
                note = w;
        if (note)
            Shown("note", note->windowTitle());
        CMainFrame& frame = *korvid.MainFrame();
        kind = "board";
        frame.Action(CMainFrame::ID_SCHEDULE)->trigger();
        kind = "compose";
        frame.Action(CMainFrame::ID_SEND)->trigger();
        kind = "settings";
        frame.Action(CMainFrame::ID_SETTINGS)->trigger();
        kind = "addressbook";
        frame.Action(CMainFrame::ID_EDIT_ATESAKI)->trigger();
        kind = "outbox";
        frame.OnOutbox();
        std::printf("done\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    const int nLoop = app.exec();
    korvid.ExitInstance();
    CPrompts::SetCurrent(nullptr);
    (void)argv;
    return nLoop;
}
