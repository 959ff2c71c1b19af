#pragma once
// The entry dialog: the name and the address of one address-book entry. The
// opener presets the two members and reads them back after OK.
#include <QDialog>
#include <QHash>
#include <string>

class QLineEdit;

class CAteEditDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_NAME = 1010,
        IDC_ADDRESS = 1011,
    };

    explicit CAteEditDlg(QWidget* parent = nullptr);

    QWidget* Control(int nId) const { return m_controls.value(nId); }

    // Fields <-> members. Taking the fields refuses a character that the
    // file cannot hold, after telling the user and focusing its field.
    bool UpdateData(bool bSaveAndValidate);

    void accept() override; // OK: ends the dialog only when both fields can be stored

    std::string m_strAddress; // CP932; empty for a group (edit 1011)
    std::string m_strName;    // CP932; the label in the tree (edit 1010)

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* Edit(int nId) const;

    QHash<int, QWidget*> m_controls;
    bool m_bInitialised = false;
};
