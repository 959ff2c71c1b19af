#pragma once
// 未送信メッセージ: the messages the outbox keeps, to send again now or
// delete. Follows the outbox while it is open (a message delivered in the
// meantime leaves the list).
#include <QDialog>

class COutboxQueue;
class QPushButton;
class QTreeWidget;

class COutboxDlg : public QDialog {
    Q_OBJECT
public:
    explicit COutboxDlg(COutboxQueue& outbox, QWidget* parent = nullptr);

    QTreeWidget* List() const { return m_pList; }
    QPushButton* SendButton() const { return m_pSend; }
    QPushButton* SendAllButton() const { return m_pSendAll; }
    QPushButton* DeleteButton() const { return m_pDelete; }

private:
    void Fill();
    void SendSelected();
    void DeleteSelected();

    COutboxQueue& m_outbox;
    QTreeWidget* m_pList;
    QPushButton* m_pSend;
    QPushButton* m_pSendAll;
    QPushButton* m_pDelete;
};
