/*
 * Keeps one integer position inside a range and moves it by a click on either arrow or by the Left
 * and Right keys. Both inputs go through Step, the one place here that emits scrolled; SetRange
 * and SetPos change the position silently. Each change ends in UpdateArrows, so the arrows'
 * enabled state follows the position.
 */
#include "ui/UpDown.h"

#include <QKeyEvent>
#include <QToolButton>
#include <algorithm>

CUpDown::CUpDown(QWidget* parent)
    : QWidget(parent)
    , m_pLeft(new QToolButton(this))
    , m_pRight(new QToolButton(this))
{
    setFocusPolicy(Qt::StrongFocus);
    for (QToolButton* arrow : {m_pLeft, m_pRight}) {
        arrow->setAutoRepeat(true);
        // The arrows take no focus, so it stays on this widget and the arrow keys reach
        // keyPressEvent.
        arrow->setFocusPolicy(Qt::NoFocus);
    }
    m_pLeft->setArrowType(Qt::LeftArrow);
    m_pRight->setArrowType(Qt::RightArrow);
    m_pLeft->setAccessibleName(QStringLiteral("前へ"));
    m_pRight->setAccessibleName(QStringLiteral("次へ"));
    connect(m_pLeft, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(m_pRight, &QToolButton::clicked, this, [this] { Step(1); });
    UpdateArrows();
}

void CUpDown::SetRange(int nMin, int nMax)
{
    m_nMin = nMin;
    // A maximum below the minimum shrinks the range to one value, which std::clamp needs:
    // SetRange(5, 2) gives 5 to 5.
    m_nMax = std::max(nMin, nMax);
    m_nPos = std::clamp(m_nPos, m_nMin, m_nMax);
    UpdateArrows();
}

void CUpDown::SetPos(int nPos)
{
    m_nPos = std::clamp(nPos, m_nMin, m_nMax);
    UpdateArrows();
}

void CUpDown::Step(int nDelta)
{
    const int nPos = std::clamp(m_nPos + nDelta, m_nMin, m_nMax);
    // At an end the clamp gives back the old position, and listeners hear nothing.
    if (nPos == m_nPos)
        return;
    m_nPos = nPos;
    UpdateArrows();
    emit scrolled(m_nPos);
}

void CUpDown::UpdateArrows()
{
    m_pLeft->setEnabled(m_nPos > m_nMin);
    m_pRight->setEnabled(m_nPos < m_nMax);
}

void CUpDown::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: Step(-1); break;
    case Qt::Key_Right: Step(1); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CUpDown::resizeEvent(QResizeEvent* event)
{
    // Two arrows side by side, each half of the control.
    const int nHalf = width() / 2;
    m_pLeft->setGeometry(0, 0, nHalf, height());
    // The right arrow takes an odd pixel: a width of 25 is split into 12 and 13.
    m_pRight->setGeometry(nHalf, 0, width() - nHalf, height());
    QWidget::resizeEvent(event);
}
