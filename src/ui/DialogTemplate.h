#pragma once
// Dialog templates as tables: each control with its id, kind, text and
// rectangle in dialog units. Dialog units become pixels from the dialog
// font: x * (average character width) / 4, y * (character height) / 8.
// Edit is a QLineEdit, MultiEdit a QPlainTextEdit (Enter breaks the line),
// CheckBox a QCheckBox, GroupBox a QGroupBox, Tree a QTreeWidget of one
// column without header, UpDown a horizontal CUpDown; a Custom control is
// made by the dialog itself (its own list or button classes).
#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <functional>
#include <span>

class QDialog;
class QWidget;

struct ControlTemplate {
    enum Kind { Static, Edit, MultiEdit, Button, DefButton, CheckBox, GroupBox, Tree, Icon, UpDown, Custom };
    enum Flag : unsigned { None = 0, ReadOnly = 1, Centered = 2 };

    Kind kind;
    int nId;             // 0: no id (static texts, icons)
    const char* pszText; // UTF-8; for an icon, the resource path
    int x, y, cx, cy;    // dialog units
    unsigned flags = None;
};

class CDialogTemplate {
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    // The dialogs' font: "ＭＳ Ｐゴシック" 9 pt (substituted by an installed face).
    static QFont DialogFont();
    // Average character width and character height of the font, in pixels.
    static QSize BaseUnits(const QFont& font);
    static QRect ToPixels(const QFont& font, const QRect& rcUnits);

    // Sets the dialog's font, caption and fixed size and creates the controls
    // in table order (which is also the tab order). OK and Cancel buttons end
    // the dialog through accept() and reject(). Custom controls come from
    // makeCustom, made with the dialog as parent. Returns the controls by id.
    using CustomMaker = std::function<QWidget*(const ControlTemplate&, QDialog*)>;
    static QHash<int, QWidget*> Build(QDialog* dialog, const char* pszCaption, QSize sizeUnits,
                                      std::span<const ControlTemplate> controls,
                                      const CustomMaker& makeCustom = {});
};

// The old platform's integer scan of a field: blanks around an optional sign
// and digits, nothing else; a value beyond int does not count as an integer.
bool ScanInt(const QString& text, int& nValue);
