// Draws the four edition pictures of the splash window (app/resources/splash/*.png). A program
// of its own, outside the product's build; from the top of the tree:
//   cmake -S tools/splash -B /tmp/drawsplash -G Ninja && ninja -C /tmp/drawsplash
//   QT_QPA_PLATFORM=offscreen /tmp/drawsplash/drawsplash app/resources/splash
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <random>

namespace {

std::mt19937 rng(20240611);
double rnd(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
}

QPainterPath frameShape(const QSizeF& s, double margin, double radius) {
    QPainterPath p;
    p.addRoundedRect(QRectF(margin, margin, s.width() - 2 * margin, s.height() - 2 * margin),
                     radius, radius);
    return p;
}

void sky(QPainter& p, const QRectF& r, QColor top, QColor bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
}

void sun(QPainter& p, QPointF c, double radius) {
    QRadialGradient g(c, radius * 3.2);
    g.setColorAt(0, QColor(255, 250, 220, 255));
    g.setColorAt(0.25, QColor(255, 236, 170, 200));
    g.setColorAt(1, QColor(255, 220, 150, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, radius * 3.2, radius * 3.2);
    p.setBrush(QColor(255, 252, 235));
    p.drawEllipse(c, radius, radius);
}

void clouds(QPainter& p, double w, double y0, int n, int alpha) {
    p.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
        const double cx = rnd(0, w), cy = y0 + rnd(-25, 25), s = rnd(30, 70);
        p.setBrush(QColor(255, 255, 255, alpha));
        for (int k = 0; k < 5; ++k) {
            p.drawEllipse(QPointF(cx + rnd(-s, s) * 1.4, cy + rnd(-s, s) * 0.25), s * rnd(0.5, 0.9),
                          s * rnd(0.3, 0.45));
        }
    }
}

void hills(QPainter& p, double w, double base, double amp, QColor c, double phase) {
    QPainterPath h;
    h.moveTo(0, base + 200);
    for (double x = 0; x <= w; x += 8) {
        h.lineTo(x, base - amp * (0.6 * std::sin(x / 170.0 + phase) +
                                  0.4 * std::sin(x / 63.0 + 2 * phase)));
    }
    h.lineTo(w, base + 200);
    h.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(h);
}

// Furrows converging to a vanishing point, with a glint of irrigation water in every other one.
void furrows(QPainter& p, const QRectF& field, QPointF vanish, QColor soil, QColor ridge,
             bool water) {
    p.fillRect(field, soil);
    const int n = 26;
    for (int i = -n; i <= n; ++i) {
        const double xb = field.center().x() + i * field.width() / 11.0;
        QPainterPath ridgePath;
        const double t = 0.012;
        const QPointF a(vanish.x() + (xb - vanish.x()) * t, field.top());
        ridgePath.moveTo(a);
        ridgePath.lineTo(xb - 24, field.bottom());
        ridgePath.lineTo(xb + 24, field.bottom());
        ridgePath.closeSubpath();
        QLinearGradient g(0, field.top(), 0, field.bottom());
        g.setColorAt(0, ridge.darker(115));
        g.setColorAt(1, ridge);
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawPath(ridgePath);
        if (water && (i % 2 == 0)) {
            const double xw = xb + field.width() / 22.0;
            QLinearGradient wg(0, field.top(), 0, field.bottom());
            wg.setColorAt(0, QColor(170, 210, 235, 140));
            wg.setColorAt(1, QColor(120, 190, 240, 230));
            QPainterPath wp;
            wp.moveTo(vanish.x() + (xw - vanish.x()) * t, field.top());
            wp.lineTo(xw - 5, field.bottom());
            wp.lineTo(xw + 5, field.bottom());
            wp.closeSubpath();
            p.setBrush(wg);
            p.drawPath(wp);
        }
    }
}

void drop(QPainter& p, QPointF c, double s, QColor col);

// The edition's name and crop on a light panel; the panel grows to its text, anchored at its
// left or right edge.
void title(QPainter& p, QPointF anchor, double height, bool alignRight, const QString& edition,
           const QString& crop, QColor accent) {
    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(static_cast<int>(height * 0.34));
    big.setBold(true);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(static_cast<int>(height * 0.15));
    const double textWidth = std::max(QFontMetricsF(big).horizontalAdvance(edition),
                                      QFontMetricsF(small).horizontalAdvance(crop));
    const double width = 50 + textWidth + 56;
    const QRectF box(alignRight ? anchor.x() - width : anchor.x(), anchor.y(), width, height);
    QPainterPath panel;
    panel.addRoundedRect(box, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawPath(panel);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(box.left() + 22, box.top() + 22, 10, box.height() - 44), 5, 5);
    p.setFont(big);
    p.setPen(QColor(30, 55, 40));
    p.drawText(QRectF(box.left() + 48, box.top() + 10, textWidth + 10, box.height() * 0.52),
               Qt::AlignLeft | Qt::AlignBottom, edition);
    p.setFont(small);
    p.setPen(accent.darker(160));
    p.drawText(QRectF(box.left() + 50, box.top() + box.height() * 0.56, textWidth + 10,
                      box.height() * 0.4),
               Qt::AlignLeft | Qt::AlignTop, crop);
    drop(p, QPointF(box.right() - 28, box.top() + height * 0.2), height * 0.09,
         QColor(60, 140, 220));
}

void drop(QPainter& p, QPointF c, double s, QColor col) {
    QPainterPath d;
    d.moveTo(c.x(), c.y() - s * 1.6);
    d.cubicTo(c.x() + s * 0.2, c.y() - s * 0.9, c.x() + s, c.y() - s * 0.3, c.x() + s,
              c.y() + s * 0.25);
    d.arcTo(QRectF(c.x() - s, c.y() - s * 0.75, 2 * s, 2 * s), 0, -180);
    d.cubicTo(c.x() - s, c.y() - s * 0.3, c.x() - s * 0.2, c.y() - s * 0.9, c.x(), c.y() - s * 1.6);
    QLinearGradient g(c.x() - s, c.y() - s, c.x() + s, c.y() + s);
    g.setColorAt(0, col.lighter(150));
    g.setColorAt(1, col);
    p.setPen(QPen(col.darker(130), 1.5));
    p.setBrush(g);
    p.drawPath(d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(c.x() - s * 0.35, c.y() + s * 0.05), s * 0.18, s * 0.3);
}

void shadowFrame(QPainter& p, const QSizeF& s, double margin, double radius) {
    for (int i = 10; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 9));
        p.drawPath(frameShape(s, margin - i * 1.2 + 4, radius + i));
    }
}

// A picture of the rounded frame with its shadow on a transparent ground, and a painter already
// clipped inside the frame, as three of the editions draw theirs.
struct FramedPicture {
    explicit FramedPicture(QSize size) : image(size, QImage::Format_ARGB32_Premultiplied) {
        image.fill(Qt::transparent);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        shadowFrame(painter, size, 12, 28);
        painter.setClipPath(frameShape(size, 12, 28));
    }
    QImage image;
    QPainter painter;
};

// --- Grains: a field of ripe wheat and maize under a wide sky. ------------------------------
void wheatEar(QPainter& p, QPointF base, double h, double lean, QColor c) {
    const QPointF top(base.x() + lean, base.y() - h);
    p.setPen(QPen(c.darker(125), 1.6));
    QPainterPath stem;
    stem.moveTo(base);
    stem.quadTo(QPointF(base.x() + lean * 0.3, base.y() - h * 0.5), top);
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    const int grains = 9;
    for (int k = 0; k < grains; ++k) {
        const double t = k / double(grains);
        const QPointF g(top.x() - lean * 0.08 * t, top.y() + h * 0.28 * t);
        for (int side = -1; side <= 1; side += 2) {
            p.save();
            p.translate(g);
            p.rotate(side * 28 + lean * 0.3);
            p.setPen(QPen(c.darker(140), 0.8));
            p.setBrush(c);
            p.drawEllipse(QPointF(side * 2.5, 0), 3.2, 6.5);
            p.setPen(QPen(c.lighter(115), 0.7));
            p.drawLine(QPointF(side * 2.5, -6), QPointF(side * 5.5, -22));
            p.restore();
        }
    }
}

QImage drawGranos() {
    FramedPicture picture(QSize(1147, 469));
    const QSize size = picture.image.size();
    QImage& img = picture.image;
    QPainter& p = picture.painter;
    sky(p, QRectF(0, 0, size.width(), 300), QColor(92, 160, 222), QColor(250, 226, 170));
    sun(p, QPointF(900, 120), 34);
    clouds(p, size.width(), 80, 6, 120);
    hills(p, size.width(), 250, 18, QColor(150, 160, 110), 0.3);
    hills(p, size.width(), 272, 10, QColor(200, 170, 90), 1.7);
    QLinearGradient fieldG(0, 265, 0, size.height());
    fieldG.setColorAt(0, QColor(222, 180, 90));
    fieldG.setColorAt(1, QColor(196, 140, 50));
    p.fillRect(QRectF(0, 265, size.width(), size.height() - 265), fieldG);
    // Rows of distant grain, as soft stripes.
    for (int r = 0; r < 14; ++r) {
        const double y = 270 + r * r * 1.1 + r * 3;
        p.setPen(QPen(QColor(170, 120, 40, 90), 1 + r * 0.25));
        p.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    // Maize plants in the middle distance.
    for (int i = 0; i < 30; ++i) {
        const double x = i * 40 + rnd(-8, 8), b = 330 + rnd(-6, 6), h = rnd(70, 95);
        p.setPen(QPen(QColor(120, 130, 50), 3));
        p.drawLine(QPointF(x, b), QPointF(x + rnd(-3, 3), b - h));
        for (int l = 0; l < 4; ++l) {
            QPainterPath leaf;
            const double ly = b - h * (0.25 + 0.18 * l), dir = (l % 2 ? 1 : -1);
            leaf.moveTo(x, ly);
            leaf.quadTo(QPointF(x + dir * 22, ly - 14), QPointF(x + dir * 34, ly + 6));
            p.setPen(QPen(QColor(140, 150, 60), 2.4));
            p.drawPath(leaf);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 200, 80));
        p.drawEllipse(QPointF(x + 5, b - h * 0.55), 4, 10);
    }
    // Wheat in the foreground.
    for (int i = 0; i < 150; ++i) {
        const double x = rnd(-20, size.width() + 20), b = size.height() + 10, h = rnd(90, 170);
        const int tone = static_cast<int>(rnd(-20, 20));
        wheatEar(p, QPointF(x, b), h, rnd(-25, 25), QColor(226 + tone / 2, 178 + tone, 70 + tone));
    }
    title(p, QPointF(60, 60), 150, false, QStringLiteral("Tovenal Granos"),
          QStringLiteral("Maíz, trigo y sorgo · calendario de riego"), QColor(196, 130, 30));
    return img;
}

// --- Pecan: an orchard of walnut trees in rows, nuts on a branch. ---------------------------
void tree(QPainter& p, QPointF base, double s, QColor leaf) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 65, 45));
    p.drawRect(QRectF(base.x() - s * 0.06, base.y() - s * 0.55, s * 0.12, s * 0.55));
    for (int k = 0; k < 7; ++k) {
        const QPointF c(base.x() + rnd(-0.3, 0.3) * s, base.y() - s * (0.75 + rnd(0, 0.3)));
        QRadialGradient g(c - QPointF(s * 0.1, s * 0.15), s * 0.45);
        g.setColorAt(0, leaf.lighter(135));
        g.setColorAt(1, leaf.darker(115));
        p.setBrush(g);
        p.drawEllipse(c, s * rnd(0.25, 0.38), s * rnd(0.22, 0.32));
    }
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QPointF(base.x() + s * 0.15, base.y() + s * 0.02), s * 0.35, s * 0.06);
}

void pecan(QPainter& p, QPointF c, double s, double angle) {
    p.save();
    p.translate(c);
    p.rotate(angle);
    QLinearGradient g(-s, -s, s, s);
    g.setColorAt(0, QColor(196, 130, 70));
    g.setColorAt(1, QColor(110, 60, 30));
    p.setPen(QPen(QColor(80, 45, 20), 1.2));
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), s * 1.5, s);
    p.setPen(QPen(QColor(70, 35, 15, 180), 1.6));
    for (int k = -1; k <= 1; ++k) {
        p.drawLine(QPointF(-s * 1.2, k * s * 0.35), QPointF(s * 1.2, k * s * 0.35));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(QPointF(-s * 0.5, -s * 0.45), s * 0.5, s * 0.2);
    p.restore();
}

QImage drawNogal() {
    // In the same rounded frame as the other editions. The orchard is drawn at the scale of its
    // first picture (399 pixels high), widened to the frame's proportions.
    FramedPicture picture(QSize(1147, 469));
    QImage& img = picture.image;
    QPainter& p = picture.painter;
    const double scale = 469.0 / 399.0;
    p.scale(scale, scale);
    const QSizeF size(1147 / scale, 399);
    const double shift = size.width() - 650;  // the branch and the sun keep to the right edge
    sky(p, QRectF(0, 0, size.width(), 200), QColor(110, 170, 225), QColor(225, 238, 240));
    sun(p, QPointF(560 + shift, 50), 22);
    clouds(p, size.width(), 55, 4, 110);
    hills(p, size.width(), 175, 12, QColor(120, 150, 120), 0.9);
    QLinearGradient ground(0, 170, 0, size.height());
    ground.setColorAt(0, QColor(130, 160, 80));
    ground.setColorAt(1, QColor(205, 215, 150));
    p.fillRect(QRectF(0, 170, size.width(), size.height() - 170), ground);
    // A furrow of water between the two central rows.
    const QPointF vanish(420 + shift * 0.6, 168);
    QPainterPath canal;
    canal.moveTo(vanish);
    canal.lineTo(vanish.x() - 30, size.height());
    canal.lineTo(vanish.x() + 30, size.height());
    canal.closeSubpath();
    QLinearGradient wg(0, vanish.y(), 0, size.height());
    wg.setColorAt(0, QColor(160, 200, 230, 120));
    wg.setColorAt(1, QColor(90, 160, 220, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(wg);
    p.drawPath(canal);
    // Orchard rows running to the horizon, drawn back to front.
    for (int depth = 14; depth >= 0; --depth) {
        const double t = std::pow(depth / 14.0, 1.6);
        const double y = vanish.y() + (1 - t) * 190 + 4;
        const double s = 12 + (1 - t) * 105;
        for (int row = -4; row <= 3; ++row) {
            const double x = vanish.x() + (row + 0.5) * (40 + (1 - t) * 260);
            if (x < -60 || x > size.width() + 60) {
                continue;
            }
            tree(p, QPointF(x, y), s, QColor(70, 125, 55));
        }
    }
    // Branch with pecans in the lower right corner.
    p.translate(shift, 0);
    QPainterPath branch;
    branch.moveTo(650, 215);
    branch.cubicTo(590, 240, 560, 250, 500, 300);
    p.setPen(QPen(QColor(85, 60, 40), 9, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(branch);
    for (int k = 0; k < 6; ++k) {
        QPainterPath leaf;
        const QPointF a(640 - k * 24, 222 + k * 13);
        leaf.moveTo(a);
        leaf.quadTo(a + QPointF(-30, -34 + k * 4), a + QPointF(-8, -58));
        leaf.quadTo(a + QPointF(14, -30), a);
        p.setPen(QPen(QColor(40, 90, 35), 1));
        p.setBrush(QColor(75, 140, 60));
        p.drawPath(leaf);
    }
    pecan(p, QPointF(545, 300), 13, 25);
    pecan(p, QPointF(575, 292), 12, -15);
    pecan(p, QPointF(560, 318), 12, 60);
    p.translate(-shift, 0);
    title(p, QPointF(51, 51), 104, false, QStringLiteral("Tovenal Nogal"),
          QStringLiteral("Nogal pecanero · calendario de riego"), QColor(120, 75, 35));
    return img;
}

// --- Potato: ridged rows of potato plants, tubers in the cut soil. --------------------------
void potatoPlant(QPainter& p, QPointF base, double s) {
    p.setPen(Qt::NoPen);
    for (int k = 0; k < 9; ++k) {
        const QPointF c(base.x() + rnd(-0.5, 0.5) * s, base.y() - s * rnd(0.15, 0.6));
        QRadialGradient g(c - QPointF(s * 0.1, s * 0.1), s * 0.35);
        g.setColorAt(0, QColor(120, 180, 80));
        g.setColorAt(1, QColor(50, 110, 45));
        p.setBrush(g);
        p.drawEllipse(c, s * rnd(0.18, 0.28), s * rnd(0.14, 0.22));
    }
    for (int k = 0; k < 3; ++k) {
        p.setBrush(QColor(245, 245, 255));
        const QPointF f(base.x() + rnd(-0.3, 0.3) * s, base.y() - s * rnd(0.55, 0.75));
        for (int pt = 0; pt < 5; ++pt) {
            const double a = pt * 2 * M_PI / 5;
            p.drawEllipse(f + QPointF(std::cos(a), std::sin(a)) * s * 0.05, s * 0.04, s * 0.04);
        }
        p.setBrush(QColor(250, 210, 40));
        p.drawEllipse(f, s * 0.03, s * 0.03);
    }
}

void tuber(QPainter& p, QPointF c, double s, double angle) {
    p.save();
    p.translate(c);
    p.rotate(angle);
    QRadialGradient g(QPointF(-s * 0.4, -s * 0.3), s * 1.8);
    g.setColorAt(0, QColor(238, 205, 150));
    g.setColorAt(1, QColor(170, 120, 70));
    p.setPen(QPen(QColor(120, 80, 45), 1.2));
    p.setBrush(g);
    QPainterPath t;
    t.addEllipse(QPointF(0, 0), s * 1.4, s);
    p.drawPath(t);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 80, 45));
    for (int k = 0; k < 4; ++k) {
        p.drawEllipse(QPointF(rnd(-s, s), rnd(-s * 0.6, s * 0.6)), 1.6, 1.2);
    }
    p.restore();
}

QImage drawPapa() {
    FramedPicture picture(QSize(1147, 469));
    const QSize size = picture.image.size();
    QImage& img = picture.image;
    QPainter& p = picture.painter;
    sky(p, QRectF(0, 0, size.width(), 240), QColor(70, 140, 210), QColor(215, 232, 240));
    sun(p, QPointF(180, 70), 28);
    clouds(p, size.width(), 70, 7, 130);
    hills(p, size.width(), 200, 24, QColor(90, 130, 100), 2.2);
    hills(p, size.width(), 215, 12, QColor(110, 150, 90), 0.4);
    furrows(p, QRectF(0, 212, size.width(), 180), QPointF(573, 212), QColor(120, 85, 55),
            QColor(150, 110, 70), true);
    // Plants on the ridges, back to front.
    for (int depth = 10; depth >= 0; --depth) {
        const double t = depth / 10.0;
        const double y = 215 + (1 - t) * (1 - t) * 175;
        const double s = 10 + (1 - t) * 70;
        for (int i = -24; i <= 24; i += 2) {
            const double xb = 573 + i * 1147 / 11.0;
            const double x = 573 + (xb - 573) * (0.012 + (1 - 0.012) * (y - 212) / 180);
            if (x < -50 || x > 1200) {
                continue;
            }
            potatoPlant(p, QPointF(x, y), s);
        }
    }
    // The soil cut open at the front, with potatoes.
    QLinearGradient soil(0, 392, 0, size.height());
    soil.setColorAt(0, QColor(110, 75, 45));
    soil.setColorAt(1, QColor(70, 45, 28));
    p.fillRect(QRectF(0, 392, size.width(), 80), soil);
    p.setPen(QPen(QColor(60, 40, 25), 2));
    p.drawLine(QPointF(0, 392), QPointF(size.width(), 392));
    for (int i = 0; i < 34; ++i) {
        tuber(p, QPointF(20 + i * 34 + rnd(-8, 8), 425 + rnd(-10, 18)), rnd(10, 15), rnd(-40, 40));
    }
    title(p, QPointF(1085, 46), 140, true, QStringLiteral("Tovenal Papa"),
          QStringLiteral("Papa · calendario de riego"), QColor(150, 95, 45));
    return img;
}

// --- Sugarcane: tall segmented stalks with long arching leaves. -----------------------------
void cane(QPainter& p, double x, double bottom, double h, double w) {
    const double top = bottom - h;
    QLinearGradient g(x - w, 0, x + w, 0);
    g.setColorAt(0, QColor(120, 150, 50));
    g.setColorAt(0.5, QColor(200, 210, 110));
    g.setColorAt(1, QColor(100, 130, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(x - w / 2, top, w, h), w / 2, w / 2);
    p.setPen(QPen(QColor(90, 100, 40), 1.4));
    for (double y = bottom - 30; y > top + 20; y -= rnd(28, 38)) {
        p.drawLine(QPointF(x - w / 2, y), QPointF(x + w / 2, y));
    }
    for (int k = 0; k < 5; ++k) {
        QPainterPath leaf;
        const double dir = k % 2 ? 1 : -1;
        const QPointF a(x, top + k * 16);
        leaf.moveTo(a);
        leaf.cubicTo(a + QPointF(dir * 40, -50), a + QPointF(dir * 110, -20),
                     a + QPointF(dir * 150, 60 + k * 10));
        leaf.cubicTo(a + QPointF(dir * 100, -8), a + QPointF(dir * 40, -35), a + QPointF(0, 6));
        QLinearGradient lg(a, a + QPointF(dir * 150, 60));
        lg.setColorAt(0, QColor(70, 140, 50));
        lg.setColorAt(1, QColor(150, 190, 70));
        p.setPen(QPen(QColor(40, 90, 30, 160), 0.8));
        p.setBrush(lg);
        p.drawPath(leaf);
    }
}

QImage drawCana() {
    FramedPicture picture(QSize(1147, 469));
    const QSize size = picture.image.size();
    QImage& img = picture.image;
    QPainter& p = picture.painter;
    sky(p, QRectF(0, 0, size.width(), 300), QColor(60, 130, 205), QColor(240, 220, 180));
    sun(p, QPointF(600, 190), 30);
    clouds(p, size.width(), 60, 5, 110);
    hills(p, size.width(), 250, 30, QColor(80, 120, 90), 1.1);
    // A distant cane field as a green band.
    QLinearGradient band(0, 235, 0, 300);
    band.setColorAt(0, QColor(110, 160, 70));
    band.setColorAt(1, QColor(70, 120, 50));
    p.fillRect(QRectF(0, 240, size.width(), 80), band);
    for (int i = 0; i < 180; ++i) {
        const double x = rnd(0, size.width());
        p.setPen(QPen(QColor(140, 190, 80, 160), 1.2));
        p.drawLine(QPointF(x, 245 + rnd(0, 10)), QPointF(x + rnd(-12, 12), 228 + rnd(0, 12)));
    }
    furrows(p, QRectF(0, 318, size.width(), 160), QPointF(573, 318), QColor(115, 85, 55),
            QColor(140, 105, 70), true);
    // Stalks at the sides, framing the title and the furrows.
    for (int i = 0; i < 16; ++i) {
        cane(p, 20 + i * 26 + rnd(-6, 6), size.height() + 5, rnd(300, 430), rnd(11, 15));
    }
    for (int i = 0; i < 9; ++i) {
        cane(p, 900 + i * 30 + rnd(-6, 6), size.height() + 5, rnd(320, 440), rnd(11, 15));
    }
    title(p, QPointF(430, 40), 140, false, QStringLiteral("Tovenal Caña"),
          QStringLiteral("Caña de azúcar · calendario de riego"), QColor(90, 140, 40));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    drawGranos()
        .convertToFormat(QImage::Format_ARGB32)
        .save(dir + QStringLiteral("/ToveGranos.png"));
    // The pictures after it draw from where the orchard's first, unframed drawing left the random
    // numbers (1940 of them), so that they stay as they were.
    const std::mt19937 beforeNogal = rng;
    drawNogal().convertToFormat(QImage::Format_ARGB32).save(dir + QStringLiteral("/ToveNogal.png"));
    rng = beforeNogal;
    for (int i = 0; i < 1940; ++i) {
        rnd(0, 1);
    }
    drawPapa().convertToFormat(QImage::Format_ARGB32).save(dir + QStringLiteral("/TovePapa.png"));
    drawCana().convertToFormat(QImage::Format_ARGB32).save(dir + QStringLiteral("/ToveCana.png"));
    return 0;
}
