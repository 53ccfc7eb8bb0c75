#pragma once
// A picture stored ready to draw: its pixels as a QImage holds them in memory, behind a small
// header, so that reading it costs a copy and no decoding (a large PNG takes tens of millions of
// instructions to decode). The build makes them from PNG files (tools/readyimage.cpp), already
// scaled to the size they are drawn at; the file is read by the build that wrote it, so its
// numbers are in the machine's own byte order.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace widgets {

// The picture as a ready-to-draw file's content (a picture with a colour table is stored in 32
// bits a pixel, with the same colours).
QByteArray encodeReadyImage(const QImage& image);
// True when the file or resource at path is a ready-to-draw picture.
bool isReadyImage(const QString& path);
// Its size, from the header alone; invalid when path is not such a picture.
QSize readyImageSize(const QString& path);
// The picture; null when path is not such a picture or is cut short. A picture stored
// uncompressed in the program's resources is not copied: the image is read-only over the
// resource's memory.
QImage readReadyImage(const QString& path);

}  // namespace widgets
