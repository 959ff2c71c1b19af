#pragma once
// Confirming a colleague's key once: both screens show the same code, made
// from the two keys; the two read it to each other (by phone, or standing
// side by side) and the user says what they found. Nothing is preset to
// yes: the button that pins the key stays greyed until the user has
// chosen "the same" and an address-book entry, and no button takes Enter.
#include "net/KeyId.h"

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class CPairDlg : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        std::string strId;      // CAteData::m_strId
        std::string strName;    // CP932
        std::string strAddress; // CP932, as the book writes it
    };

    // entries: the destinations the key may be pinned to; nPreset the one
    // chosen at first (-1: none). strFrom: the name the message claimed, shown.
    CPairDlg(const CKeyId& own, const CKeyId& peer, std::vector<Entry> entries, int nPreset,
             const QString& strAbout, QWidget* parent = nullptr);

    QString Code() const { return m_code; }
    // The entry chosen, after OK.
    const Entry* ChosenEntry() const;

    QComboBox* EntryBox() const { return m_pEntries; }
    QRadioButton* SameButton() const { return m_pSame; }
    QRadioButton* DifferentButton() const { return m_pDifferent; }
    QPushButton* OkButton() const { return m_pOk; }
    QLabel* CodeLabel() const { return m_pCode; }
    QLabel* WarningLabel() const { return m_pWarning; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateButtons();

    std::vector<Entry> m_entries;
    QString m_code;
    QComboBox* m_pEntries = nullptr;
    QRadioButton* m_pSame = nullptr;
    QRadioButton* m_pDifferent = nullptr;
    QPushButton* m_pOk = nullptr;
    QLabel* m_pCode = nullptr;
    QLabel* m_pWarning = nullptr;
};
