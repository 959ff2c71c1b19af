#pragma once
// Dialog templates as tables: each control with its id, kind, text and
// rectangle in dialog units. Dialog units become pixels from the dialog
// font: x * (average character width) / 4, y * (character height) / 8.
#include <QFont>
#include <QHash>
#include <QRect>
#include <QSize>
#include <span>

class QDialog;
class QWidget;

struct ControlTemplate {
    enum Kind { Static, Edit, Button, DefButton, Icon, Tree };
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
    // the dialog through accept() and reject(). Returns the controls by id.
    static QHash<int, QWidget*> Build(QDialog* dialog, const char* pszCaption, QSize sizeUnits,
                                      std::span<const ControlTemplate> controls);
};
