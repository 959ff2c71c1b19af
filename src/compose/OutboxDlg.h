#pragma once
// 未送信メッセージ: the messages the outbox keeps, to send again now or
// delete. A model over the outbox: it follows every change of the list and
// of each message's tries while the window is open, and every action takes
// the messages themselves (by identity) when it starts, never rows.
#include "data/AteData.h"
#include "data/MessData.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <string>
#include <vector>

class COutboxQueue;
class QPushButton;
class QTreeView;

class COutboxModel : public QAbstractTableModel {
public:
    enum Column { ColTo, ColWritten, ColText, ColState, ColReason, ColCount };

    // Names the destinations by the address book read from strAddressPath
    // (none: by their addresses).
    COutboxModel(COutboxQueue& outbox, const std::string& strAddressPath, QObject* pParent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;

    // The kept message a row shows: the model's own copy of the list, taken
    // when the outbox changes, so rows mean the same until the reset says.
    const CMessData& Message(int nRow) const;
    // The row that shows rec now; -1 when it is no longer kept.
    int RowOf(const CMessData& rec) const;
    // The address book's name of a destination, or the destination as written.
    QString NameOf(const CMessData& rec) const;

private:
    COutboxQueue& m_outbox;
    CAteSet m_book;
    std::vector<CMessData> m_rows;
};

class COutboxDlg : public QDialog {
    Q_OBJECT
public:
    explicit COutboxDlg(COutboxQueue& outbox, const std::string& strAddressPath = {}, QWidget* parent = nullptr);

    QTreeView* List() const { return m_pList; }
    COutboxModel& Model() const { return *m_pModel; }
    QPushButton* SendButton() const { return m_pSend; }
    QPushButton* SendAllButton() const { return m_pSendAll; }
    QPushButton* DeleteButton() const { return m_pDelete; }
    // The chosen messages, as they are now.
    std::vector<CMessData> Selected() const;
    void Select(const std::vector<CMessData>& recs);

private:
    void UpdateButtons();
    void SendSelected();
    void DeleteSelected();

    COutboxQueue& m_outbox;
    COutboxModel* m_pModel;
    QTreeView* m_pList;
    QPushButton* m_pSend;
    QPushButton* m_pSendAll;
    QPushButton* m_pDelete;
    // What was chosen before the list changed, chosen again after it.
    std::vector<CMessData> m_keepSelected;
};
