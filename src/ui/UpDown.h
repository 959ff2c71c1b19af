#pragma once
// A horizontal up-down control: a left and a right arrow that step a
// position within a range, by click (repeating while held) or by the arrow
// keys while it has the focus. An arrow is greyed at its end of the range.
#include <QWidget>

class QToolButton;

class CUpDown : public QWidget {
    Q_OBJECT
public:
    explicit CUpDown(QWidget* parent = nullptr);

    void SetRange(int nMin, int nMax);
    void SetPos(int nPos); // clamped to the range; tells nobody
    int Pos() const { return m_nPos; }
    int Min() const { return m_nMin; }
    int Max() const { return m_nMax; }

    // One step, as a click on an arrow does: -1 left, +1 right.
    void Step(int nDelta);

    QToolButton* LeftArrow() const { return m_pLeft; }
    QToolButton* RightArrow() const { return m_pRight; }

signals:
    // The position changed by a step of the user.
    void scrolled(int nPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateArrows();

    QToolButton* m_pLeft;
    QToolButton* m_pRight;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nPos = 0;
};
