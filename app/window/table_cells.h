#pragma once
// The main window's table cells: the current-printer cell with its rounded status
// background, and the header/printer cell that can highlight under the mouse.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

// A plain view; in the header cell it holds the add-printer button.
class HighlightableView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

class TLKConnectingTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit TLKConnectingTableCellView(QWidget *parent = nullptr);

    QPointer<QLabel> statusTextField;
    QPointer<QLabel> nameTextField;
    QPointer<QWidget> bgView;
    QColor bgColor; // the text colour at alpha 0.1 (white on a dark theme)

protected:
    void paintEvent(QPaintEvent *event) override;
};

class HighlightableTableCellView : public QWidget {
    Q_OBJECT
public:
    // "header" cells carry moreHelpButton with addBtn in it; "normal" cells a name only.
    enum class Kind { header, normal };
    explicit HighlightableTableCellView(Kind kind, QWidget *parent = nullptr);

    QLabel *textField() const { return textField_; }

    QColor highlightColor; // the text colour at alpha 0.3
    QColor normalColor = Qt::transparent;
    QColor bgColor = Qt::transparent;
    bool hightlightEnable = false;
    QPointer<HighlightableView> moreHelpButton;
    QPointer<QPushButton> addBtn;

    // The table reports the mouse: the cell itself lets clicks through to the table.
    void mouseEntered();
    void mouseExited();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *textField_;
};
