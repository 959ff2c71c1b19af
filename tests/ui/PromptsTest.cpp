// The real prompts: what the user gets when no test answers in advance.
#include "ui/Prompts.h"

#include "support/WaitUntil.h"


#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs fn on the modal window that the prompt opens, once it is up. The
// timer goes with the returned object: a prompt that never opened leaves
// nothing behind to fire into the next test.
template <class Dialog>
[[nodiscard]] std::unique_ptr<QObject> OnceOpen(std::function<void(Dialog&)> fn)
{
    auto context = std::make_unique<QObject>();
    QTimer::singleShot(0, context.get(), [fn] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        fn(*dialog);
    });
    return context;
}

// The file chooser stores its own state (QtProject.conf) through QSettings:
// into a folder of this test's, not one an earlier test left behind. The
// boxes a test closed go with it: a box deletes itself only once the event
// loop runs, and the next test may count the windows before that.
class PromptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    QTemporaryDir m_settings;
};

TEST_F(PromptsTest, MessageBoxStandsAboveTheNotesWithJapaneseButtonsOnly)
{
    bool bOnTop = false;
    Qt::WindowModality modality = Qt::ApplicationModal;
    QStringList buttons;
    bool bIcons = true;
    const auto open = OnceOpen<QMessageBox>([&](QMessageBox& box) {
        bOnTop = box.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        modality = box.windowModality();
        bIcons = false;
        for (QAbstractButton* button : box.buttons()) {
            buttons << button->text();
            bIcons = bIcons || !button->icon().isNull();
        }
        box.button(QMessageBox::Cancel)->click();
    });
    const auto answer = CPrompts::Current().Ask(nullptr, QStringLiteral("よろしいですか"),
                                                CPrompts::Icon::Error,
                                                QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(answer, QMessageBox::Cancel);
    EXPECT_TRUE(bOnTop);
    EXPECT_EQ(modality, Qt::WindowModal); // blocks its parent only, never the notes
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList {"OK", "キャンセル"}));
    EXPECT_FALSE(bIcons);
}

TEST_F(PromptsTest, AKeyedNoticeStaysOneBoxWhileOpen)
{
    const auto boxes = [] {
        QList<QMessageBox*> open;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                open << box;
        return open;
    };
    CPrompts& prompts = CPrompts::Current();
    prompts.NotifyKeyed("flood", "1", CPrompts::Icon::Error);
    prompts.NotifyKeyed("flood", "2", CPrompts::Icon::Error);
    prompts.NotifyKeyed("other", "x", CPrompts::Icon::Error);
    ASSERT_EQ(boxes().size(), 2);
    EXPECT_TRUE(prompts.IsNoticeOpen("flood"));
    QStringList texts;
    for (QMessageBox* box : boxes())
        texts << box->text();
    texts.sort();
    EXPECT_EQ(texts, (QStringList {"2", "x"}));

    for (QMessageBox* box : boxes())
        box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(prompts.IsNoticeOpen("flood"));
    prompts.NotifyKeyed("flood", "3", CPrompts::Icon::Error);
    ASSERT_EQ(boxes().size(), 1);
    boxes().front()->close();
}

TEST_F(PromptsTest, AFloodOfKeyedNoticesLaysTheBoxOutAFewTimesAndEndsOnTheNewest)
{
    // A text laid out anew for each of a flood of messages was most of what
    // each one cost: the box takes texts at a pace of its own.
    CPrompts& prompts = CPrompts::Current();
    prompts.NotifyKeyed("flood", "0", CPrompts::Icon::Error);
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<QMessageBox*>(widget); open && open->isVisible())
            box = open;
    ASSERT_NE(box, nullptr);
    QSet<QString> shown {box->text()};
    for (int i = 1; i <= 200; ++i) {
        prompts.NotifyKeyed("flood", QString::number(i), CPrompts::Icon::Error);
        shown.insert(box->text());
    }
    EXPECT_LE(shown.size(), 3);
    QDeadlineTimer deadline(10000);
    while (box->text() != "200" && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(box->text(), "200");
    box->close();
}

TEST_F(PromptsTest, FileChooserTakesAnExistingFileWithoutAskingAndAddsTheSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("MessData.dat");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct {
        QString typed;
        QString chosen;
    } cases[] = {{existing, existing}, {dir.filePath("Other"), dir.filePath("Other.dat")}};
    for (const auto& c : cases) {
        QString question;
        const auto open = OnceOpen<QFileDialog>([&](QFileDialog& dialog) {
            // A question about replacing the file would come up over the
            // chooser. Without one the check goes with the dialog unrun.
            QTimer::singleShot(0, &dialog, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    question = box->text();
                    box->reject();
                    dialog.reject();
                }
            });
            dialog.selectFile(c.typed);
            static_cast<QDialog&>(dialog).accept(); // as the accept button does
        });
        const QString chosen = CPrompts::Current().ChooseFile(nullptr, "dat", existing);
        EXPECT_EQ(question, QString());
        EXPECT_EQ(chosen, c.chosen);
    }
}

} // namespace

TEST_F(PromptsTest, AnOutcomeWithAChoiceStopsNothingAndItsChoiceRunsOnce)
{
    CPrompts prompts;
    int nChosen = 0;
    prompts.NotifyWithChoice(QStringLiteral("相手方が応答しません。"), CPrompts::Icon::Error,
                             QStringLiteral("後で再送"), [&] { ++nChosen; });
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    // The tray menus, the notes and the next compose go on meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    QAbstractButton* choice = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("後で再送"))
            choice = button;
    ASSERT_NE(choice, nullptr);
    choice->click();
    EXPECT_EQ(nChosen, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Without a tray, a passing notice is a box that stops nothing either.
    prompts.Inform(QStringLiteral("送信しました"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            b->close();
}

TEST_F(PromptsTest, AFailureBoxStandsAboveTheWindowInFrontAndEnterTakesItsChoice)
{
    // The user opened a window (the board, say) right after OK; then the send fails.
    QDialog front;
    front.setWindowModality(Qt::WindowModal);
    front.show();
    front.activateWindow();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QApplication::activeWindow() == &front; }, 2000));
    CPrompts prompts;
    int nChosen = 0;
    prompts.NotifyWithChoice(QStringLiteral("山田さんへの「会議の件」を送れませんでした。"), CPrompts::Icon::Error,
                             QStringLiteral("後で再送"), [&] { ++nChosen; });
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), front.windowHandle()) << "kept above the window in front";
    EXPECT_EQ(box->parentWidget(), nullptr) << "not closed with it";
    // Enter keeps the text: the choice is the default button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    EXPECT_EQ(nChosen, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Esc closes without the choice.
    prompts.NotifyWithChoice(QStringLiteral("x"), CPrompts::Icon::Error, QStringLiteral("後で再送"), [&] { ++nChosen; });
    QPointer<QMessageBox> second;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            second = b;
    ASSERT_FALSE(second.isNull());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(second, &escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull() || !second->isVisible()) << "closed";
    EXPECT_EQ(nChosen, 1);
}

TEST_F(PromptsTest, AQuestionWithACheckBoxStopsNothingAndTellsTheAnswerAndTheTick)
{
    CPrompts prompts;
    const auto open = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                return b;
        return static_cast<QMessageBox*>(nullptr);
    };
    // How the user closes it, whether the box is ticked, what is told.
    const struct {
        const char* how;
        bool bTick;
        bool bYes;
    } cases[] = {{"yes", false, true}, {"no", true, false}, {"enter", true, true}, {"escape", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::vector<std::pair<bool, bool>> answers;
        prompts.AskWithCheck(QStringLiteral("田中さんは不在です。"), CPrompts::Icon::None, QStringLiteral("次から確認しない"),
                             [&](bool bYes, bool bChecked) { answers.emplace_back(bYes, bChecked); });
        QMessageBox* box = open();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), QStringLiteral("次から確認しない"));
        EXPECT_FALSE(box->checkBox()->isChecked()) << "asks until the user says otherwise";
        box->checkBox()->setChecked(c.bTick);
        const std::string how = c.how;
        if (how == "yes" || how == "no") {
            box->button(how == "yes" ? QMessageBox::Yes : QMessageBox::No)->click();
        } else {
            QKeyEvent key(QEvent::KeyPress, how == "enter" ? Qt::Key_Return : Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &key);
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], std::pair(c.bYes, c.bTick));
        EXPECT_EQ(open(), nullptr);
    }
}
