#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so the
// program ends the normal way and writes its data file. The handler only
// writes one byte to a pipe; everything else runs in the loop.
#include <QObject>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

class CSignalWatcher : public QObject {
    Q_OBJECT
public:
    // One watcher per process; installing a second one fails.
    explicit CSignalWatcher(std::initializer_list<int> unixSignals, QObject* parent = nullptr);
    ~CSignalWatcher() override;

    bool IsInstalled() const { return m_pNotifier != nullptr; }

signals:
    void signalled(int nSignal);

private:
    void OnReadable();

    int m_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
