#pragma once
// A picture browser: shows one picture of its collection at a time, scaled to the control with its
// proportions kept and centred, on a transparent background (the parent shows around it). Two arrow
// buttons at the left and right edges move to the previous and next picture; moving stops at the
// first and the last picture (no wrap-around), and an arrow that cannot move is disabled. The
// Left/Right keys do the same. A double-click on the picture sends doubleClicked().

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace widgets {

// One picture of a collection, with the name its owner knows it by.
struct ImageCollectionItem {
    QString name;
    QImage picture;
};
using ImageCollection = QList<ImageCollectionItem>;

class ImageSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)

public:
    explicit ImageSlider(QWidget* parent = nullptr);

    // Replaces the pictures; the slider then stands on the first one (-1 when there are none).
    void setImages(const ImageCollection& images);
    const ImageCollection& images() const { return m_images; }
    int count() const { return static_cast<int>(m_images.size()); }

    // The current picture's position; setting it clamps to the pictures.
    int itemIndex() const { return m_index; }
    void setItemIndex(int index);

    // One step back or forward; nothing happens at the first or last picture.
    void goToPrevious();
    void goToNext();

    QAbstractButton* previousButton() const { return m_previous; }
    QAbstractButton* nextButton() const { return m_next; }

    // Where the current picture is drawn (empty when there is none).
    QRect pictureRect() const;

    QSize sizeHint() const override;

signals:
    void itemIndexChanged(int index);
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeButtons();
    void updateButtons();
    void rescale();

    ImageCollection m_images;
    int m_index = -1;
    QPixmap m_scaled;  // the current picture at its drawn size
    QAbstractButton* m_previous = nullptr;
    QAbstractButton* m_next = nullptr;
};

}  // namespace widgets
