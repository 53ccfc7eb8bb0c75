#pragma once
// A captioned group of radio buttons, one item checked at a time, addressed by item index.

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace widgets {

class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit RadioGroup(const QString& caption, QWidget* parent = nullptr);

    void setItems(const QStringList& items);
    int count() const;
    QRadioButton* button(int index) const;
    // -1 when no item is checked.
    int itemIndex() const;
    void setItemIndex(int index);

signals:
    // The checked item changed, by the user or by setItemIndex.
    void itemIndexChanged(int index);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QButtonGroup* m_group;
};

}  // namespace widgets
