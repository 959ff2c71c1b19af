#pragma once
// The settings dialog: sender name, how long before a dated entry it comes
// up as a note, the three file paths, the months kept before and after the
// current month, the sticky notes' font, and where and
// from whom messages are received; this installation's ID, the office
// roster and whether plain messages are taken. It edits its members only; the caller
// presets them and acts on OK.
#include "app/Profile.h"
#include "data/Settings.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <string>

class QComboBox;
class QLineEdit;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_SENDER = 1001,
        IDC_DATAPATH = 1016,
        IDC_DATAREF = 1028,
        IDC_PREHOJI = 1033,
        IDC_LASTHOJI = 1034,
        IDC_ADDRESSPATH = 1010,
        IDC_ADDRESSREF = 1029,
        IDC_CSVPATH = 1011,
        IDC_CSVREF = 1032,
        IDC_SAMPLE = 1030,
        IDC_FONTREF = 1031,
        IDC_LISTENADDRESS = 1040,
        IDC_ACCEPTFROM = 1041,
        IDC_REMIND = 1050,
        IDC_OWNID = 1060,
        IDC_COPYID = 1061,
        IDC_ROSTERPATH = 1062,
        IDC_ROSTERREF = 1063,
        IDC_REQUIRETRUSTED = 1064,
    };
    static constexpr const char* kSampleText = "あいうＡＢＣ123abc";

    explicit CSettingsDlg(QWidget* parent = nullptr);

    QWidget* Control(int nId) const { return m_controls.value(nId); }

    // Fields <-> members. Taking the fields checks them in order and stops at
    // the first that fails, after telling the user and focusing the field.
    bool UpdateData(bool bSaveAndValidate);

    void accept() override; // OK: ends the dialog only when every field passes

    CSettings m_settings; // preset by the caller and read back after OK
    CProfile::ReceiveSettings m_receive; // the same, for the two receive fields
    CProfile::TrustSettings m_trust;     // the same, for the roster and the plain-message policy
    QString m_strOwnId;                  // this installation's ID, shown with a copy button

    QFont m_font; // the sample's font, made from the two font members

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void ChoosePath(std::string& strPath, const char* pszSuffix, const char* pszInitialName,
                    const std::string& strDefaultPath);
    void OnFontRef();
    void ApplyFont();
    QLineEdit* Edit(int nId) const;
    QComboBox* RemindBox() const;
    bool TakeMonths(int nId, int& nValue);
    bool TakeReceive();
    void FailOn(int nId, const QString& text);

    QHash<int, QWidget*> m_controls;
    bool m_bInitialised = false;
};
