#pragma once
// A list of pictures of one size, addressed by index, as the ribbon's buttons take them.

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <vector>

namespace widgets {

class ImageList final {
public:
    explicit ImageList(QSize size) : m_size(size) {}

    QSize size() const { return m_size; }
    int count() const { return static_cast<int>(m_images.size()); }
    // Pictures of another size are scaled to the list's size. Returns the new index.
    int add(const QPixmap& picture);
    // A null pixmap for an index out of range.
    QPixmap pixmap(int index) const;

private:
    QSize m_size;
    std::vector<QPixmap> m_images;
};

}  // namespace widgets
