#include "widgets/readyimage.h"

#include <QFile>
#include <QResource>

#include <cstdint>
#include <cstring>

namespace widgets {

namespace {

struct Header {
    char magic[8];
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;  // QImage::Format
    std::uint32_t bytesPerLine;
};
constexpr char kMagic[8] = {'T', 'V', 'R', 'E', 'A', 'D', 'Y', '1'};

bool validHeader(const Header& h) {
    return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.width > 0 && h.height > 0 &&
           h.width <= 16384 && h.height <= 16384 && h.format > QImage::Format_Invalid &&
           h.format < QImage::NImageFormats;
}

bool readHeader(QFile& file, Header& h) {
    if (!file.open(QIODevice::ReadOnly) ||
        file.read(reinterpret_cast<char*>(&h), sizeof h) != static_cast<qint64>(sizeof h)) {
        return false;
    }
    return validHeader(h);
}

// A picture stored uncompressed in the program's resources, as the pixels lie there: no copy
// (an edition picture is 2 MB). The image is read-only; drawing it reads the resource's memory,
// and whoever writes into it writes into a copy of their own. A null image where the resource is
// not such a picture.
QImage resourceImage(const QString& path) {
    const QResource resource(path);
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression ||
        resource.size() < static_cast<qint64>(sizeof(Header))) {
        return {};
    }
    Header h{};
    std::memcpy(&h, resource.data(), sizeof h);
    if (!validHeader(h)) {
        return {};
    }
    const uchar* bits = resource.data() + sizeof h;
    QImage image(bits, static_cast<int>(h.width), static_cast<int>(h.height),
                 static_cast<qsizetype>(h.bytesPerLine), static_cast<QImage::Format>(h.format));
    // The rows as QImage lays them out, whole, on the alignment it needs.
    if (image.isNull() || static_cast<std::uint32_t>(image.bytesPerLine()) != h.bytesPerLine ||
        resource.size() - static_cast<qint64>(sizeof h) != image.sizeInBytes() ||
        reinterpret_cast<quintptr>(bits) % alignof(std::uint32_t) != 0) {
        return {};
    }
    return image;
}

}  // namespace

QByteArray encodeReadyImage(const QImage& source) {
    // The file holds no colour table: a picture with one is stored with its colours spelled out,
    // as it would be drawn.
    const QImage image =
        source.colorCount() > 0
            ? source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32)
            : source;
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.width = static_cast<std::uint32_t>(image.width());
    h.height = static_cast<std::uint32_t>(image.height());
    h.format = static_cast<std::uint32_t>(image.format());
    h.bytesPerLine = static_cast<std::uint32_t>(image.bytesPerLine());
    QByteArray out(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return out;
}

bool isReadyImage(const QString& path) {
    return readyImageSize(path).isValid();
}

QSize readyImageSize(const QString& path) {
    QFile file(path);
    Header h{};
    if (!readHeader(file, h)) {
        return {};
    }
    return {static_cast<int>(h.width), static_cast<int>(h.height)};
}

QImage readReadyImage(const QString& path) {
    if (QImage image = resourceImage(path); !image.isNull()) {
        return image;
    }
    QFile file(path);
    Header h{};
    if (!readHeader(file, h)) {
        return {};
    }
    QImage image(static_cast<int>(h.width), static_cast<int>(h.height),
                 static_cast<QImage::Format>(h.format));
    if (image.isNull() || static_cast<std::uint32_t>(image.bytesPerLine()) != h.bytesPerLine ||
        file.read(reinterpret_cast<char*>(image.bits()), image.sizeInBytes()) !=
            image.sizeInBytes()) {
        return {};
    }
    return image;
}

}  // namespace widgets
