#include "report/balancechart.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "data/dataset.h"

namespace report {

const char* const kBalanceFields[15] = {
    "FECHA",           "DDS",  "GD",  "DGCA", "ET0",         "KC",    "ETC",  "LLUVIA",
    "LLUVIA_EFECTIVA", "RAIZ", "ADT", "AFA",  "AGOTAMIENTO", "RIEGO", "ETAPA"};

std::vector<StageSpan> BalanceSeries::stages() const {
    std::vector<StageSpan> out;
    for (int i = 0; i < static_cast<int>(days.size()); ++i) {
        const QString& name = days[static_cast<std::size_t>(i)].etapa;
        if (out.empty() || out.back().name != name) {
            out.push_back({name, i, i});
        } else {
            out.back().last = i;
        }
    }
    return out;
}

double BalanceSeries::deepest() const {
    double m = 0;
    for (const BalanceDay& d : days) {
        m = std::max({m, d.adt, d.agotamiento});
    }
    return m;
}

double BalanceSeries::largestInput() const {
    double m = 0;
    for (const BalanceDay& d : days) {
        m = std::max({m, d.riego, d.lluviaEfectiva});
    }
    return m;
}

namespace {

double number(const values::Value& v) {
    if (const auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    if (const auto* i = std::get_if<std::int32_t>(&v)) {
        return *i;
    }
    return 0;
}

}  // namespace

BalanceSeries readBalance(const data::Dataset& ds) {
    BalanceSeries out;
    if (!ds.active()) {
        return out;
    }
    int index[15];
    for (int c = 0; c < 15; ++c) {
        index[c] = ds.fieldByName(kBalanceFields[c]).index();
    }
    const int n = ds.recordCount();
    out.days.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        auto at = [&](int c) { return number(ds.valueAt(r, index[c])); };
        BalanceDay d;
        d.fecha = at(0);
        d.dds = static_cast<int>(at(1));
        d.gd = at(2);
        d.dgca = at(3);
        d.et0 = at(4);
        d.kc = at(5);
        d.etc = at(6);
        d.lluvia = at(7);
        d.lluviaEfectiva = at(8);
        d.raiz = at(9);
        d.adt = at(10);
        d.afa = at(11);
        d.agotamiento = at(12);
        d.riego = at(13);
        const values::Value& stage = ds.valueAt(r, index[14]);
        if (const auto* s = std::get_if<std::string>(&stage)) {
            d.etapa = QString::fromStdString(*s);
        }
        out.days.push_back(std::move(d));
    }
    return out;
}

QDate dateOfSerial(double days) {
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(days)));
}

QString spanishShortDate(const QDate& date) {
    static const QLocale spanish(QLocale::Spanish, QLocale::Mexico);
    QString month = spanish.monthName(date.month(), QLocale::ShortFormat);
    if (month.endsWith(u'.')) {
        month.chop(1);
    }
    return QString::number(date.day()) + u' ' + month;
}

namespace {

QFont chartFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

// A step of 1, 2 or 5 times a power of ten that gives about `wanted` intervals up to `top`.
double niceStep(double top, int wanted) {
    if (top <= 0) {
        return 1;
    }
    const double raw = top / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * power) {
            return m * power;
        }
    }
    return 10 * power;
}

QString axisNumber(double v) {
    return QString::number(v, 'f', v == std::floor(v) ? 0 : 1);
}

struct Frame {
    QRectF plot;
    int n = 0;
    double depthTop = 1;  // mm at the bottom of the left axis
    double inputTop = 1;  // mm at the top of the right axis

    double x(double dayIndex) const { return plot.left() + (dayIndex + 0.5) * plot.width() / n; }
    double dayWidth() const { return plot.width() / n; }
    double depthY(double mm) const { return plot.top() + mm / depthTop * plot.height(); }
    double inputY(double mm) const { return plot.bottom() - mm / inputTop * plot.height(); }
};

void paintStages(QPainter& p, const Frame& f, const BalanceSeries& b) {
    bool shaded = false;
    for (const StageSpan& s : b.stages()) {
        const double left = f.plot.left() + s.first * f.dayWidth();
        const double right = f.plot.left() + (s.last + 1) * f.dayWidth();
        const QRectF band(left, f.plot.top(), right - left, f.plot.height());
        if (shaded) {
            p.fillRect(band, QColor(0xEE, 0xEE, 0xEE));
        }
        shaded = !shaded;
        if (s.first > 0) {
            QPen pen(QColor(0x80, 0x80, 0x80), 0.8, Qt::DashLine);
            p.setPen(pen);
            p.drawLine(QPointF(left, f.plot.top()), QPointF(left, f.plot.bottom()));
        }
    }
}

// Over the lines, each stage's name upright in its band, clipped to it, on a light ground of its
// own, so that no line runs through it.
void paintStageNames(QPainter& p, const Frame& f, const BalanceSeries& b) {
    const QFont font = chartFont(10);
    const QFontMetricsF fm(font);
    p.setFont(font);
    for (const StageSpan& s : b.stages()) {
        const double left = f.plot.left() + s.first * f.dayWidth();
        const double right = f.plot.left() + (s.last + 1) * f.dayWidth();
        const QRectF band(left, f.plot.top(), right - left, f.plot.height());
        p.save();
        p.setClipRect(band);
        p.translate(left + 3 + fm.ascent(), f.plot.top() + 4);
        p.rotate(90);
        p.fillRect(
            QRectF(-1, fm.descent() - fm.height(), fm.horizontalAdvance(s.name) + 2, fm.height()),
            QColor(0xFF, 0xFF, 0xFF, 0xD0));
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawText(QPointF(0, 0), s.name);
        p.restore();
    }
}

void paintBars(QPainter& p, const Frame& f, const BalanceSeries& b) {
    const double w = std::max(f.dayWidth() * 0.8, 0.6);
    for (int i = 0; i < f.n; ++i) {
        const BalanceDay& d = b.days[static_cast<std::size_t>(i)];
        const bool both = d.riego > 0 && d.lluviaEfectiva > 0;
        const double cx = f.x(i);
        if (d.lluviaEfectiva > 0) {
            const double left = cx - w / 2;
            const double width = both ? w / 2 : w;
            p.fillRect(QRectF(QPointF(left, f.inputY(d.lluviaEfectiva)),
                              QPointF(left + width, f.plot.bottom())),
                       balancecolors::kRain);
        }
        if (d.riego > 0) {
            const double left = both ? cx : cx - w / 2;
            const double width = both ? w / 2 : w;
            p.fillRect(
                QRectF(QPointF(left, f.inputY(d.riego)), QPointF(left + width, f.plot.bottom())),
                balancecolors::kIrrigation);
        }
    }
}

void paintLine(QPainter& p, const Frame& f, const BalanceSeries& b, double BalanceDay::*value,
               const QPen& pen) {
    QPainterPath path;
    for (int i = 0; i < f.n; ++i) {
        const QPointF at(f.x(i), f.depthY(b.days[static_cast<std::size_t>(i)].*value));
        if (i == 0) {
            path.moveTo(at);
        } else {
            path.lineTo(at);
        }
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void paintAxes(QPainter& p, const Frame& f, const BalanceSeries& b) {
    const QFont tick = chartFont(10);
    const QFont label = chartFont(11, true);
    const QFontMetricsF fm(tick);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.plot);
    p.setFont(tick);

    const double depthStep = niceStep(f.depthTop, 8);
    for (double v = 0; v <= f.depthTop + 1e-9; v += depthStep) {
        const double y = f.depthY(v);
        p.drawLine(QPointF(f.plot.left() - 4, y), QPointF(f.plot.left(), y));
        const QString t = axisNumber(v);
        p.drawText(QPointF(f.plot.left() - 6 - fm.horizontalAdvance(t), y + fm.ascent() / 2 - 1),
                   t);
    }
    const double inputStep = niceStep(f.inputTop, 6);
    for (double v = 0; v <= f.inputTop + 1e-9; v += inputStep) {
        const double y = f.inputY(v);
        p.drawLine(QPointF(f.plot.right(), y), QPointF(f.plot.right() + 4, y));
        p.drawText(QPointF(f.plot.right() + 6, y + fm.ascent() / 2 - 1), axisNumber(v));
    }
    // Dates: the first of each month, or every week for a short season.
    const bool weekly = f.n <= 120;
    double lastRight = -1e9;
    for (int i = 0; i < f.n; ++i) {
        const QDate date = dateOfSerial(b.days[static_cast<std::size_t>(i)].fecha);
        if (weekly ? i % 7 != 0 : (date.day() != 1 && i != 0)) {
            continue;
        }
        const double x = f.x(i);
        p.drawLine(QPointF(x, f.plot.bottom()), QPointF(x, f.plot.bottom() + 4));
        const QString t = spanishShortDate(date);
        const double w = fm.horizontalAdvance(t);
        if (x - w / 2 > lastRight + 4) {
            p.drawText(QPointF(x - w / 2, f.plot.bottom() + 6 + fm.ascent()), t);
            lastRight = x + w / 2;
        }
    }
    p.setFont(label);
    const QFontMetricsF lm(label);
    p.drawText(QPointF(f.plot.center().x() - lm.horizontalAdvance(balancetext::kDateAxis) / 2,
                       f.plot.bottom() + 10 + fm.height() + lm.ascent()),
               balancetext::kDateAxis);
    p.save();
    p.translate(f.plot.left() - 44,
                f.plot.center().y() + lm.horizontalAdvance(balancetext::kDepthAxis) / 2);
    p.rotate(-90);
    p.drawText(QPointF(0, 0), balancetext::kDepthAxis);
    p.restore();
    p.save();
    p.translate(f.plot.right() + 44,
                f.plot.center().y() - lm.horizontalAdvance(balancetext::kInputAxis) / 2);
    p.rotate(90);
    p.drawText(QPointF(0, 0), balancetext::kInputAxis);
    p.restore();
    p.setFont(tick);
    p.drawText(QPointF(f.plot.left() + 3, f.plot.top() - 4),
               QStringLiteral("0 = ") + balancetext::kFieldCapacity);
}

void paintLegend(QPainter& p, const QRectF& area) {
    const QFont font = chartFont(10);
    const QFontMetricsF fm(font);
    p.setFont(font);
    struct Entry {
        const QString& text;
        QColor color;
        bool bar;
        Qt::PenStyle style;
    };
    const Entry entries[] = {
        {balancetext::kDepletion, balancecolors::kDepletion, false, Qt::SolidLine},
        {balancetext::kRaw, balancecolors::kRaw, false, Qt::DashLine},
        {balancetext::kTaw, balancecolors::kTaw, false, Qt::SolidLine},
        {balancetext::kRain, balancecolors::kRain, true, Qt::SolidLine},
        {balancetext::kIrrigation, balancecolors::kIrrigation, true, Qt::SolidLine}};
    double total = 0;
    for (const Entry& e : entries) {
        total += 22 + fm.horizontalAdvance(e.text) + 14;
    }
    double x = area.center().x() - total / 2;
    const double y = area.center().y();
    for (const Entry& e : entries) {
        if (e.bar) {
            p.fillRect(QRectF(x, y - 5, 16, 10), e.color);
        } else {
            p.setPen(QPen(e.color, 2, e.style));
            p.drawLine(QPointF(x, y), QPointF(x + 16, y));
        }
        p.setPen(Qt::black);
        p.drawText(QPointF(x + 22, y + fm.ascent() / 2 - 1), e.text);
        x += 22 + fm.horizontalAdvance(e.text) + 14;
    }
}

}  // namespace

void paintBalanceChart(QPainter& p, const QRectF& box, const BalanceSeries& b) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (b.empty()) {
        p.setPen(Qt::black);
        p.drawRect(box);
        p.setFont(chartFont(12));
        p.drawText(box, Qt::AlignCenter, QStringLiteral("Sin balance"));
        p.restore();
        return;
    }
    Frame f;
    f.n = static_cast<int>(b.days.size());
    f.plot = box.adjusted(62, 22, -62, -70);
    f.depthTop = std::max(1.0, b.deepest() * 1.05);
    f.depthTop = std::ceil(f.depthTop / niceStep(f.depthTop, 8)) * niceStep(f.depthTop, 8);
    f.inputTop = std::max(10.0, b.largestInput() * 1.1);
    f.inputTop = std::ceil(f.inputTop / niceStep(f.inputTop, 6)) * niceStep(f.inputTop, 6);

    p.save();
    p.setClipRect(f.plot);
    paintStages(p, f, b);
    paintBars(p, f, b);
    paintLine(p, f, b, &BalanceDay::adt, QPen(balancecolors::kTaw, 1.5));
    paintLine(p, f, b, &BalanceDay::afa, QPen(balancecolors::kRaw, 1.5, Qt::DashLine));
    paintLine(p, f, b, &BalanceDay::agotamiento, QPen(balancecolors::kDepletion, 1.8));
    paintStageNames(p, f, b);
    p.restore();
    paintAxes(p, f, b);
    paintLegend(p, QRectF(box.left(), box.bottom() - 18, box.width(), 18));
    p.restore();
}

}  // namespace report
