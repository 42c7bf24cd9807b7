/*
 * Paints the table cells' rounded backgrounds. Each cell's paintEvent fills an antialiased rounded
 * rectangle, and its child labels are then drawn on top. The fill colour comes from the palette's
 * WindowText colour at reduced alpha. TLKConnectingTableCellView nests a padded bgView that holds
 * the name and status labels, and fills exactly bgView's geometry. HighlightableTableCellView
 * fills its whole rect with bgColor, which mouseEntered and mouseExited switch between
 * highlightColor and normalColor. Normal and current-printer cells let the mouse through, so the
 * table does the selecting and reports hover to them.
 */
#include "table_cells.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "localization.h"

namespace {
// White on a dark theme as designed; the text colour keeps it visible on a light one.
QColor shade(const QWidget *widget, double alpha)
{
    // A dark theme has light text, so alpha 0.1 gives a faint light wash there and a faint dark
    // one on a light theme.
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    return c;
}

// Fills a rounded rectangle, clipped to it, over what the widget drew.
void fillRounded(QWidget *widget, const QRect &rect, qreal radius, const QColor &color)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    painter.setClipPath(path);
    painter.fillPath(path, color);
}
} // namespace

TLKConnectingTableCellView::TLKConnectingTableCellView(QWidget *parent) : QWidget(parent)
{
    // The colour is taken from the palette once, at construction; a later palette change does not
    // update it.
    bgColor = shade(this, 0.1);
    // Clicks belong to the table, which selects the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *outer = new QVBoxLayout(this);
    // These margins inset bgView inside the row, 10 px at each side and 6 px at top and bottom, so
    // the rounded fill has a gap around it.
    outer->setContentsMargins(10, 6, 10, 6);
    bgView = new QWidget(this);
    outer->addWidget(bgView);
    auto *inner = new QVBoxLayout(bgView);
    inner->setContentsMargins(16, 12, 16, 12);
    nameTextField = new QLabel(bgView);
    QFont nameFont = nameTextField->font();
    nameFont.setPointSize(15);
    nameFont.setBold(true);
    nameTextField->setFont(nameFont);
    statusTextField = new QLabel(bgView);
    inner->addWidget(nameTextField);
    inner->addWidget(statusTextField);
}

void TLKConnectingTableCellView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // bgView is a QPointer, so it is null once that widget is deleted, and then nothing is filled.
    if (!bgView)
        return;
    fillRounded(this, bgView->geometry(), 10, bgColor);
}

HighlightableTableCellView::HighlightableTableCellView(Kind kind, QWidget *parent) : QWidget(parent)
{
    // This uses three times the alpha of the current-printer cell, so a hovered row stands out
    // more.
    highlightColor = shade(this, 0.3);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    textField_ = new QLabel(this);
    layout->addWidget(textField_, 1);
    // Only header cells take clicks, for their add button; normal cells pass the mouse through to
    // the table, which selects the row and reports hover via cellEntered.
    if (kind == Kind::header) {
        moreHelpButton = new HighlightableView(this);
        auto *helpLayout = new QHBoxLayout(moreHelpButton);
        helpLayout->setContentsMargins(0, 0, 0, 0);
        addBtn = new QPushButton(moreHelpButton);
        addBtn->setText(localized(QStringLiteral("添加打印机")));
        addBtn->setObjectName(QStringLiteral("addBtn"));
        helpLayout->addWidget(addBtn);
        layout->addWidget(moreHelpButton);
    } else {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void HighlightableTableCellView::mouseEntered()
{
    // Cells with the highlight disabled never take highlightColor; mouseExited still resets
    // bgColor to normalColor.
    if (!hightlightEnable)
        return;
    bgColor = highlightColor;
    update();
}

void HighlightableTableCellView::mouseExited()
{
    bgColor = normalColor;
    update();
}

void HighlightableTableCellView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Disabled cells paint nothing of their own, whatever bgColor holds.
    if (!hightlightEnable)
        return;
    fillRounded(this, rect(), 3, bgColor);
}
