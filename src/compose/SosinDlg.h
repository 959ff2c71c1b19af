#pragma once
// The compose dialog: one text, and any of three things done with it: send
// it to an address-book destination, make a sticky note of it, register it on
// the schedule board (under its date, or as a TODO entry without one). Also
// the forward dialog of notes and board entries: the opener presets it from
// a record with SetMessData.
#include "compose/AbsentSend.h"
#include "data/AteData.h"
#include "data/MessData.h"
#include "net/PeerTrust.h"
#include "platform/TimeValue.h"

#include <QDialog>
#include <QHash>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class CNoteTable;
class COutboxQueue;
class CPresenceModel;
class CRecordBook;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

class CSosinDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_TREE = 1003,
        IDC_MESSAGE = 1008,
        IDC_DATE = 1025,
        IDC_FROMHOUR = 1016,
        IDC_FROMMINUTE = 1022,
        IDC_TOHOUR = 1023,
        IDC_TOMINUTE = 1024,
        IDC_SEND = 1019,
        IDC_FUSEN = 1020,
        IDC_SCHEDULE = 1021,
        IDC_BYTESLEFT = 1026,
    };

    // What carrying out the dialog needs from the program.
    struct Services {
        CRecordBook& records;
        CNoteTable& notes;
        std::string strSender;      // CP932, the From of what is sent
        std::string strAddressPath; // the address book read into the tree
        quint16 nPort = 7789;       // of the destination
        // Where a message that found nobody may be kept to be sent again;
        // none: the user is only told.
        COutboxQueue* pOutbox = nullptr;
        // Who is there, shown in the tree; none: no marks.
        const CPresenceModel* pPresence = nullptr;
        // Who gets TLS and with which key (see CSockClt::SetPeerTrust); none: plain.
        IPeerTrust* pTrust = nullptr;
        // What a send to a colleague shown 不在 does (with an outbox and
        // presence), read when it is sent; none: the user is asked. The
        // answer the user asks to keep goes to rememberAbsentSend.
        std::function<AbsentSend()> absentSend;
        std::function<void(AbsentSend)> rememberAbsentSend;
    };

    explicit CSosinDlg(Services services, QWidget* parent = nullptr);

    QWidget* Control(int nId) const { return m_controls.value(nId); }
    QTreeWidget* Tree() const;

    // Presets the text and, for a record with a start, the date and the hours.
    void SetMessData(const CMessData& rec);
    // A record of the dialog's values: times on the schedule date (zero
    // without one), m_strTo the chosen entry's address, no sender, sent now.
    CMessData MakeMessData() const;
    // Carries out the confirmed dialog: sends, makes the note, registers on
    // the board, as ticked; the send's outcome is shown when it comes.
    void Execute();

    // Fields <-> members. Taking the fields checks the four numbers in order
    // and stops at the first that fails, telling the user and selecting it.
    bool UpdateData(bool bSaveAndValidate);
    // OK: the fields pass, and the text is there, can be stored and, when it
    // is to be sent, has a destination; otherwise the dialog stays open.
    void accept() override;

    std::optional<std::string> m_pSelectedId; // the chosen entry's id
    CAteSet m_setAtesaki;
    std::string m_strMessage;          // CP932
    korvid::TimeValue m_timeSchedule = 0; // the schedule date; 0: none
    bool m_bFusen = false;
    bool m_bSchedule = true;
    bool m_bSend = true;
    int m_nFromHour = 0;
    int m_nFromMinute = 0;
    int m_nToHour = 0;
    int m_nToMinute = 0;

protected:
    void showEvent(QShowEvent* event) override;
    // Enter on a check box presses OK, as from any field but the text; some
    // desktops' themes would tick the box instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void SerializeAtesaki();
    void OnSelectionChanged();
    QLineEdit* Edit(int nId) const;
    QPlainTextEdit* MessageEdit() const;
    bool TakeNumber(int nId, int nMax, int& nValue);
    // The checks Execute makes, run while the dialog can still be fixed.
    bool CheckBeforeClosing();
    // Sends to the chosen destination, or to every member of the chosen
    // group; the outcome is reported when it comes.
    bool SendToSelected();
    // The text's room on the wire for the chosen destination, and its label.
    int BytesLeft() const;
    void UpdateBytesLeft();

    Services m_services;
    QHash<int, QWidget*> m_controls;
    bool m_bInitialised = false;
    std::size_t m_nAddressBytes = 0; // of the chosen destination (a group's longest)
};

// The bytes the text may still take in a message whose sender and address
// take these CP932 bytes, as it goes on the wire; negative when it is too
// long. A character CP932 cannot hold (refused on OK) counts two bytes.
int WireTextBytesLeft(const QString& text, std::size_t nSenderBytes, std::size_t nAddressBytes);

// How a box names a message it speaks of: "山田さんへの「会議の件…」"; the
// name is the address book's, else the destination as written.
QString MessageSubject(const QString& strName, const CMessData& rec);
// The address book's name of a person at strAddress (CP932); empty when none.
QString NameInBook(const std::string& strAddressPath, const std::string& strAddress);
