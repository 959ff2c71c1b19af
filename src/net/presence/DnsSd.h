#pragma once
// DNS-SD through the system's Avahi daemon, as printers are found: this PC
// published as a _korvid._tcp service on its port, with TXT entries name
// (UTF-8), version and caps, and the others browsed for. Avahi's poll API
// is driven from Qt's event loop (a QSocketNotifier per watch, a QTimer per
// timeout): nothing blocks. Without a daemon, Start says why and the
// datagram channel works alone.
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

class CDnsSd : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceType = "_korvid._tcp";

    explicit CDnsSd(QObject* parent = nullptr);
    ~CDnsSd() override;

    // Whether this build speaks to Avahi at all.
    static bool Built();
    // Connects to the daemon; publishes (bAnnounce) and browses (bBrowse)
    // once it runs. False, with ErrorString, when there is no system bus to
    // find a daemon on; true but with ErrorString while no daemon runs
    // (it is used once one comes).
    // nCapabilities: the TXT caps (the datagram's bits, in decimal).
    bool Start(const std::string& strName, const std::string& strVersion, quint16 nPort, bool bAnnounce,
               bool bBrowse, quint32 nCapabilities = 1);
    void Stop();
    bool IsRunning() const;
    QString ErrorString() const { return m_strError; }

signals:
    // A colleague's service resolved: its address, announced name and caps.
    void serviceFound(const QString& strAddress, const QString& strName, quint32 nCapabilities);
    // Its service went away (the program ended, the PC left the network).
    void serviceGone(const QString& strAddress);
    // The connection failed for good.
    void failed(const QString& strWhy);
    // No daemon runs (at the start, or it stopped); and one runs again.
    void unavailable(const QString& strWhy);
    void available();

public:
    // Avahi's callbacks reach the object through these (C linkage there).
    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
    QString m_strError;
};
