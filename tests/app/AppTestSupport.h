#pragma once
// Shared by the application tests: a private profile and data folder for each
// test, prompts answered in advance, and waiting on the event loop.
#include "app/Korvid.h"
#include "data/Journal.h"
#include "net/SendBatch.h"
#include "net/SockClt.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "support/TestPrompts.h"
#include "support/TextAndTime.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

using testsupport::Cp932;

using testsupport::WaitUntil;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The profile file of this test alone: <dir>/config/Plovantis/Korvid.conf.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        // And the machine's defaults: <dir>/system/Plovantis/Korvid.conf.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir.filePath("system"));
        CKorvidApp::RegisterFontSubstitutes();
    }

    void TearDown() override
    {
        m_pApp.reset();
        // A send a test started and did not wait for ends with the test: its
        // outcome box must not turn up in the next one.
        qDeleteAll(QCoreApplication::instance()->findChildren<CSendBatch*>(Qt::FindDirectChildrenOnly));
        qDeleteAll(QCoreApplication::instance()->findChildren<CSockClt*>(Qt::FindDirectChildrenOnly));
    }

    QString ProfilePath() const { return m_dir.filePath("config/Plovantis/Korvid.conf"); }
    std::string DataPath() const { return m_dir.filePath("MessData.dat").toStdString(); }
    std::string UnsavedFolder() const { return m_dir.filePath("data").toStdString(); }
    std::string LockPath() const { return m_dir.filePath("korvid.lock").toStdString(); }
    std::string ReminderPath() const { return m_dir.filePath("data/Reminders.txt").toStdString(); }

    // A profile as a returning user has it: sender set, version confirmed.
    void WriteProfile()
    {
        WriteProfileText(QStringLiteral("[DataProfile]\nSender=山田\nDataDir=%1\n"
                                        "[VersionProfile]\nVerNo=1.20\n")
                             .arg(QString::fromStdString(DataPath())));
    }

    // Written by hand, as a user or an older program would leave it.
    void WriteProfileText(const QString& text)
    {
        QDir().mkpath(m_dir.filePath("config/Plovantis"));
        QFile file(ProfilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // What an admin puts in the system's profile.
    void WriteSystemProfileText(const QString& text)
    {
        QDir().mkpath(m_dir.filePath("system/Plovantis"));
        QFile file(m_dir.filePath("system/Plovantis/Korvid.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString ProfileText() const
    {
        QFile file(ProfilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    CKorvidApp& MakeApp(QSize screen = QSize(1024, 768),
                        std::function<int(QDialog&)> fnExecDialog = {})
    {
        m_pApp.reset();
        m_pApp = std::make_unique<CKorvidApp>(
            CKorvidApp::Options {.nPort = 0,
                                 .sizeScreen = screen,
                                 .fnExecDialog = std::move(fnExecDialog),
                                 .outboxWaits = {},
                                 .strUnsavedFolder = UnsavedFolder(),
                                 .strLockPath = LockPath(),
                                 .strReminderPath = ReminderPath(),
                                 .strKeyMaker = {}});
        return *m_pApp;
    }

    // The records the data file and its journal hold now, once the writes
    // asked for have ended; empty when there is no file.
    std::vector<CMessData> FileRecords() const
    {
        if (CRecordBook* book = m_pBookUnderTest ? m_pBookUnderTest : m_pApp ? &m_pApp->Records() : nullptr)
            book->Flush();
        std::string bytes;
        if (korvid::ReadWholeFile(DataPath(), bytes) == korvid::ReadResult::Error)
            return {};
        CMessStore store;
        journal::LoadReadOnly(DataPath(), bytes, store);
        return std::vector<CMessData>(store.begin(), store.end());
    }
    // The book FileRecords waits for, when it is not the application's.
    CRecordBook* m_pBookUnderTest = nullptr;

    bool DataFileExists() const { return QFile::exists(QString::fromStdString(DataPath())); }

    QTemporaryDir m_dir;
    CTestPrompts m_prompts;
    std::unique_ptr<CKorvidApp> m_pApp;
};

} // namespace apptest
