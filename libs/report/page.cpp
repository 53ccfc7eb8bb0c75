#include "report/page.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace report {

const PageItem* PreparedPage::find(const QString& name) const {
    for (const PageItem& item : items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

QFont makeFont(const FontSpec& spec) {
    QFont font(spec.name);
    font.setPixelSize(spec.pixelSize());
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    // Hinted outlines change with the device resolution; the layout must not.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

namespace {

QString withLineSeparators(QString text) {
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    return text;
}

struct RawLine {
    QString text;
    double width;
    double ascent;
    double height;
};

std::vector<RawLine> breakLines(const QString& text, const QFont& font, double width, bool wrap) {
    const QString prepared = withLineSeparators(text);
    QTextLayout layout(prepared, font);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    layout.setTextOption(option);
    std::vector<RawLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(wrap ? std::max(width, 1.0) : 1e9);
        QString part = prepared.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator)) {
            part.chop(1);
        }
        lines.push_back({part, line.naturalTextWidth(), line.ascent(), line.height()});
    }
    layout.endLayout();
    return lines;
}

}  // namespace

std::vector<TextLine> layoutText(const QString& text, const QFont& font, const QSizeF& box,
                                 const ReportObject& o) {
    if (text.isEmpty()) {
        return {};
    }
    std::vector<RawLine> raw = breakLines(text, font, box.width() - 2 * o.gapX, o.wordWrap);
    double used = o.gapY;
    std::size_t kept = 0;
    double total = 0;
    for (const RawLine& line : raw) {
        if (o.clipped && kept > 0 && used + line.height > box.height() + 1e-9) {
            break;
        }
        used += line.height;
        total += line.height;
        ++kept;
    }
    raw.resize(kept);
    double y = o.gapY;
    if (o.vAlign == VAlign::Center) {
        y = (box.height() - total) / 2;
    } else if (o.vAlign == VAlign::Bottom) {
        y = box.height() - o.gapY - total;
    }
    std::vector<TextLine> lines;
    for (const RawLine& line : raw) {
        double x = o.gapX;
        if (o.hAlign == HAlign::Center) {
            x = (box.width() - line.width) / 2;
        } else if (o.hAlign == HAlign::Right) {
            x = box.width() - o.gapX - line.width;
        }
        lines.push_back({line.text, QPointF(x, y + line.ascent)});
        y += line.height;
    }
    return lines;
}

double textWidth(const QString& text, const QFont& font, const ReportObject& o) {
    double widest = 0;
    for (const RawLine& line : breakLines(text, font, 0, false)) {
        widest = std::max(widest, line.width);
    }
    return widest + 2 * o.gapX;
}

QRectF pictureRect(const ReportObject& o, const QRectF& box) {
    const QSizeF natural = o.image.size();
    QSizeF size = natural;
    if (o.stretched) {
        size = box.size();
        if (o.keepAspectRatio && !natural.isEmpty()) {
            size = natural.scaled(box.size(), Qt::KeepAspectRatio);
        }
    }
    QPointF at = box.topLeft();
    if (o.center) {
        at += QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2);
    }
    return QRectF(at, size);
}

namespace {

void paintFrame(const PageItem& item, QPainter& p) {
    const FrameSpec& f = item.frame;
    if (!f.any() || f.width <= 0) {
        return;
    }
    QPen pen(QColor::fromString(f.color));
    pen.setWidthF(f.width);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    const QRectF& r = item.rect;
    if (f.top) {
        p.drawLine(r.topLeft(), r.topRight());
    }
    if (f.bottom) {
        p.drawLine(r.bottomLeft(), r.bottomRight());
    }
    if (f.left) {
        p.drawLine(r.topLeft(), r.bottomLeft());
    }
    if (f.right) {
        p.drawLine(r.topRight(), r.bottomRight());
    }
}

void paintText(const PageItem& item, QPainter& p) {
    if (item.lines.empty()) {
        return;
    }
    p.save();
    if (item.clipped) {
        p.setClipRect(item.rect, Qt::IntersectClip);
    }
    p.setFont(item.font);
    p.setPen(item.color);
    for (const TextLine& line : item.lines) {
        p.drawText(item.rect.topLeft() + line.origin, line.text);
    }
    p.restore();
}

}  // namespace

void paintPage(const PreparedPage& page, QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Logos shrink a lot on screen; without smoothing they break up.
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const PageItem& item : page.items) {
        if (item.kind == PageItem::Kind::Picture) {
            p.save();
            p.setClipRect(item.rect, Qt::IntersectClip);
            p.drawImage(item.imageRect, item.image);
            p.restore();
        } else {
            paintText(item, p);
        }
        paintFrame(item, p);
    }
    p.restore();
}

}  // namespace report
