#include "charts/balancechart.h"

#include <QAreaLegendMarker>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#if TOVENAL_CHART_SVG
#include <QSvgGenerator>
#endif
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "data/dataset.h"

namespace charts {

namespace {

// A step of 1, 2 or 5 times a power of ten giving about `wanted` intervals up to `top`, so that
// the axis reads in round numbers.
double niceStep(double top, int wanted) {
    top = std::max(top, 1.0);
    const double raw = top / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (raw <= m * power) {
            return m * power;
        }
    }
    return 10 * power;
}

QLineSeries* line(const QString& name, const QPen& pen) {
    auto* s = new QLineSeries;
    s->setName(name);
    s->setPen(pen);
    return s;
}

QAreaSeries* bars(const QString& name, const QColor& color) {
    auto* s = new QAreaSeries(new QLineSeries, nullptr);
    s->setName(name);
    s->setColor(color);
    s->setBorderColor(color);
    return s;
}

// The upper edge of bars: zero between them, the day's value over its middle 80 %. On a day with
// rain and an irrigation both, each takes half of it, rain on the left, as on paper: one bar
// would hide the other.
QList<QPointF> barEdge(const report::BalanceSeries& b, double report::BalanceDay::*value,
                       double report::BalanceDay::*other, bool leftHalf) {
    QList<QPointF> points;
    if (b.empty()) {
        return points;
    }
    points.append(QPointF(b.days.front().fecha - 0.5, 0));
    for (const report::BalanceDay& d : b.days) {
        const double v = d.*value;
        if (v <= 0) {
            continue;
        }
        const bool shared = d.*other > 0;
        const double left = shared && !leftHalf ? d.fecha : d.fecha - 0.4;
        const double right = shared && leftHalf ? d.fecha : d.fecha + 0.4;
        points.append(QPointF(left, 0));
        points.append(QPointF(left, v));
        points.append(QPointF(right, v));
        points.append(QPointF(right, 0));
    }
    points.append(QPointF(b.days.back().fecha + 0.5, 0));
    return points;
}

QString mm(double v) {
    return QLocale(QLocale::Spanish, QLocale::Mexico).toString(v, 'f', 1) + QStringLiteral(" mm");
}

}  // namespace

BalanceChartView::BalanceChartView(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("chtBalance"));
    auto* chart = new QChart;
    chart->setTitle(report::balancetext::kTitle);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setLocalizeNumbers(true);
    chart->setLocale(QLocale(QLocale::Spanish, QLocale::Mexico));
    setChart(chart);
    setRenderHint(QPainter::Antialiasing, true);
    setRubberBand(QChartView::HorizontalRubberBand);
    setMouseTracking(true);

    m_dates = new QCategoryAxis;
    m_dates->setTitleText(report::balancetext::kDateAxis);
    m_dates->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_depth = new QValueAxis;
    m_depth->setTitleText(report::balancetext::kDepthAxis);
    m_depth->setReverse(true);
    m_depth->setLabelFormat(QStringLiteral("%.0f"));
    m_input = new QValueAxis;
    m_input->setTitleText(report::balancetext::kInputAxis);
    m_input->setLabelFormat(QStringLiteral("%.0f"));
    // One set of grid lines, the depths': the rain and irrigation axis has its ticks only, as on
    // paper, so that the plot is not crossed by two grids that do not meet.
    m_input->setGridLineVisible(false);
    m_input->setMinorGridLineVisible(false);
    chart->addAxis(m_dates, Qt::AlignBottom);
    chart->addAxis(m_depth, Qt::AlignLeft);
    chart->addAxis(m_input, Qt::AlignRight);

    m_rain = bars(report::balancetext::kRain, report::balancecolors::kRain);
    m_irrigation = bars(report::balancetext::kIrrigation, report::balancecolors::kIrrigation);
    m_taw = line(report::balancetext::kTaw, QPen(report::balancecolors::kTaw, 2));
    m_raw = line(report::balancetext::kRaw, QPen(report::balancecolors::kRaw, 2, Qt::DashLine));
    m_depletion =
        line(report::balancetext::kDepletion, QPen(report::balancecolors::kDepletion, 2.4));
    addDataSeries();
    connect(m_dates, &QValueAxis::rangeChanged, this, [this] {
        updateDateLabels();
        placeStageLabels();
    });
    connect(chart, &QChart::plotAreaChanged, this, [this] {
        updateDateLabels();
        placeStageLabels();
    });
    rebuild();
}

// Series are drawn in the order they were added: the stage bands go in first, then these.
void BalanceChartView::addDataSeries() {
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{m_rain, m_irrigation}) {
        chart()->addSeries(s);
        s->attachAxis(m_dates);
        s->attachAxis(m_input);
    }
    for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{m_taw, m_raw, m_depletion}) {
        chart()->addSeries(s);
        s->attachAxis(m_dates);
        s->attachAxis(m_depth);
    }
}

BalanceChartView::~BalanceChartView() {
    setDataSource(nullptr);
}

void BalanceChartView::setDataSource(data::DataSource* source) {
    if (m_source != nullptr && m_source->dataSet() != nullptr && m_listener != 0) {
        m_source->dataSet()->removeListener(m_listener);
    }
    m_source = source;
    m_listener = 0;
    if (m_source != nullptr && m_source->dataSet() != nullptr) {
        m_listener = m_source->dataSet()->addListener([this](data::DatasetEvent e) {
            if (e == data::DatasetEvent::Destroyed) {
                // The dataset (and the source that names it) goes away before this view: forget
                // both, so that nothing later reaches for them.
                m_source = nullptr;
                m_listener = 0;
                reload();
            } else if (e == data::DatasetEvent::Opened || e == data::DatasetEvent::Closed ||
                       e == data::DatasetEvent::RowsReplaced) {
                reload();
            }
        });
    }
    reload();
}

void BalanceChartView::reload() {
    const data::Dataset* ds = m_source != nullptr ? m_source->dataSet() : nullptr;
    m_balance = ds != nullptr ? report::readBalance(*ds) : report::BalanceSeries();
    rebuild();
}

void BalanceChartView::rebuild() {
    const report::BalanceSeries& b = m_balance;
    QList<QPointF> depletion, raw, taw;
    depletion.reserve(static_cast<qsizetype>(b.days.size()));
    raw.reserve(depletion.capacity());
    taw.reserve(depletion.capacity());
    for (const report::BalanceDay& d : b.days) {
        depletion.append(QPointF(d.fecha, d.agotamiento));
        raw.append(QPointF(d.fecha, d.afa));
        taw.append(QPointF(d.fecha, d.adt));
    }
    m_depletion->replace(depletion);
    m_raw->replace(raw);
    m_taw->replace(taw);
    m_rain->upperSeries()->replace(
        barEdge(b, &report::BalanceDay::lluviaEfectiva, &report::BalanceDay::riego, true));
    m_irrigation->upperSeries()->replace(
        barEdge(b, &report::BalanceDay::riego, &report::BalanceDay::lluviaEfectiva, false));

    const double depthStep = niceStep(b.deepest() * 1.05, 8);
    const double depthTop = std::ceil(std::max(b.deepest() * 1.05, 1.0) / depthStep) * depthStep;
    m_depth->setRange(0, depthTop);
    m_depth->setTickCount(static_cast<int>(std::lround(depthTop / depthStep)) + 1);
    const double inputWanted = std::max(10.0, b.largestInput() * 1.1);
    const double inputStep = niceStep(inputWanted, 6);
    const double inputTop = std::ceil(inputWanted / inputStep) * inputStep;
    m_input->setRange(0, inputTop);
    m_input->setTickCount(static_cast<int>(std::lround(inputTop / inputStep)) + 1);

    // Stage bands: shaded every other one, under everything else.
    for (QAreaSeries* s : m_stageBands) {
        chart()->removeSeries(s);
        delete s;
    }
    m_stageBands.clear();
    for (QGraphicsSimpleTextItem* t : m_stageTexts) {
        delete t->parentItem();  // its ground, and the text with it
    }
    m_stageTexts.clear();
    for (QAbstractSeries* s :
         std::initializer_list<QAbstractSeries*>{m_rain, m_irrigation, m_taw, m_raw, m_depletion}) {
        chart()->removeSeries(s);
    }
    bool shaded = false;
    for (const report::StageSpan& s : b.stages()) {
        const double left = b.days[static_cast<std::size_t>(s.first)].fecha - 0.5;
        const double right = b.days[static_cast<std::size_t>(s.last)].fecha + 0.5;
        // Both edges given: the downward axis would otherwise leave the fill's base undefined.
        auto* band = new QAreaSeries(new QLineSeries, new QLineSeries);
        band->upperSeries()->append({QPointF(left, depthTop), QPointF(right, depthTop)});
        band->lowerSeries()->append({QPointF(left, 0), QPointF(right, 0)});
        band->setName(s.name);
        band->setColor(shaded ? QColor(0xEE, 0xEE, 0xEE) : QColor(0xFF, 0xFF, 0xFF, 0));
        band->setBorderColor(QColor(0x90, 0x90, 0x90));
        QPen edge(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine);
        band->setPen(edge);
        shaded = !shaded;
        chart()->addSeries(band);
        band->attachAxis(m_dates);
        band->attachAxis(m_depth);
        for (QLegendMarker* m : chart()->legend()->markers(band)) {
            m->setVisible(false);
        }
        m_stageBands.push_back(band);
        // A stage named like a line of the legend (sugarcane's last stage, "Agotamiento") says
        // it is a stage.
        QString name = s.name;
        for (const QAbstractSeries* named : std::initializer_list<const QAbstractSeries*>{
                 m_rain, m_irrigation, m_taw, m_raw, m_depletion}) {
            if (named->name().compare(name, Qt::CaseInsensitive) == 0) {
                name = QStringLiteral("Etapa: ") + name;
            }
        }
        // On a light ground of its own, so that no line of the chart runs through the name.
        auto* ground = new QGraphicsRectItem(chart());
        ground->setPen(Qt::NoPen);
        ground->setBrush(QColor(0xFF, 0xFF, 0xFF, 0xD0));
        ground->setZValue(19);
        auto* text = new QGraphicsSimpleTextItem(name, ground);
        text->setBrush(QColor(0x40, 0x40, 0x40));
        m_stageTexts.push_back(text);
    }
    addDataSeries();
    resetZoom();
}

bool BalanceChartView::stageLabelShown(int index) const {
    const QGraphicsSimpleTextItem* t = m_stageTexts.at(static_cast<std::size_t>(index));
    return t->parentItem()->isVisible();
}

bool BalanceChartView::stageLabelUpright(int index) const {
    return m_stageTexts.at(static_cast<std::size_t>(index))->rotation() != 0;
}

QStringList BalanceChartView::stageLabels() const {
    QStringList out;
    for (const QGraphicsSimpleTextItem* t : m_stageTexts) {
        out << t->text();
    }
    return out;
}

void BalanceChartView::resetZoom() {
    chart()->zoomReset();
    if (m_balance.empty()) {
        m_dates->setRange(0, 1);
    } else {
        m_dates->setRange(m_balance.days.front().fecha - 0.5, m_balance.days.back().fecha + 0.5);
    }
    updateDateLabels();
    placeStageLabels();
}

// Categories are the date labels: the first of each month for a long view, weeks or days as the
// view narrows, and no more of them than the axis has room for (a season of a year and a half has
// 18 firsts of a month; at their full width the axis cut them to "1 dic 20..."). A season that
// crosses a new year gives the year on its first label and on each January.
void BalanceChartView::updateDateLabels() {
    if (m_updatingDates) {
        return;
    }
    const double from = m_dates->min();
    const double to = m_dates->max();
    const double span = to - from;
    const QFontMetricsF metrics(m_dates->labelsFont());
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("30 sep 2025")) + 10;
    const double room = chart()->plotArea().width() > 0 ? chart()->plotArea().width() : width();
    const int fit = std::max(2, static_cast<int>(room / labelWidth));
    int step = span <= 21 ? 1 : span <= 120 ? 7 : 0;
    int months = 1;
    if (step > 0) {
        while (span / step > fit && step < 28) {
            step *= 2;
        }
    } else {
        for (const int m : {1, 2, 3, 6, 12}) {
            months = m;
            if (span / 30.4 / m <= fit) {
                break;
            }
        }
    }
    const std::tuple<double, double, int, int> key{from, to, step, months};
    if (key == m_dateLabelsFor && !m_dates->categoriesLabels().isEmpty()) {
        return;
    }
    m_dateLabelsFor = key;
    m_updatingDates = true;
    for (const QString& label : m_dates->categoriesLabels()) {
        m_dates->remove(label);
    }
    if (!m_balance.empty() && span > 0) {
        const int first = static_cast<int>(std::ceil(from));
        const int last = static_cast<int>(std::floor(to));
        const bool years = report::dateOfSerial(first).year() != report::dateOfSerial(last).year();
        bool firstLabel = true;
        for (int day = first; day <= last; ++day) {
            const QDate date = report::dateOfSerial(day);
            const bool wanted = step == 0 ? date.day() == 1 && (date.month() - 1) % months == 0
                                          : (day - first) % step == 0;
            if (wanted) {
                QString label = report::spanishShortDate(date);
                // Labels must be unique; the year also tells the same day of two seasons apart.
                if ((years && (firstLabel || date.month() == 1)) ||
                    m_dates->categoriesLabels().contains(label)) {
                    label += QStringLiteral(" ") + QString::number(date.year());
                }
                m_dates->append(label, day);
                firstLabel = false;
            }
        }
    }
    m_dates->setStartValue(from);
    m_updatingDates = false;
}

void BalanceChartView::placeStageLabels() {
    const QRectF plot = chart()->plotArea();
    const auto stages = m_balance.stages();
    for (std::size_t i = 0; i < m_stageTexts.size() && i < stages.size(); ++i) {
        const double left = m_balance.days[static_cast<std::size_t>(stages[i].first)].fecha - 0.5;
        const double right = m_balance.days[static_cast<std::size_t>(stages[i].last)].fecha + 0.5;
        const double x0 = chart()->mapToPosition(QPointF(left, 0), m_depletion).x();
        const double x1 = chart()->mapToPosition(QPointF(right, 0), m_depletion).x();
        const double visibleLeft = std::max(x0, plot.left());
        const double visibleRight = std::min(x1, plot.right());
        QGraphicsSimpleTextItem* t = m_stageTexts[i];
        auto* ground = static_cast<QGraphicsRectItem*>(t->parentItem());
        const QRectF words = t->boundingRect();
        const double room = visibleRight - visibleLeft;
        // Across the band's top when it is wide enough; a narrower band (a crop's last stage is
        // often a few days) has its name upright on its middle, over its edges if need be but
        // inside the plot; out of view, none.
        const bool across = room >= words.width() + 6;
        const bool upright = !across && room >= 3 && plot.height() >= words.width() + 6;
        ground->setVisible(across || upright);
        if (across) {
            t->setRotation(0);
            t->setPos(0, 0);
            ground->setRect(QRectF(QPointF(0, 0), words.size()).adjusted(-2, 0, 2, 0));
            ground->setPos(visibleLeft + 3, plot.top() + 3);
        } else if (upright) {
            t->setRotation(-90);
            t->setPos(0, words.width());
            ground->setRect(QRectF(0, 0, words.height(), words.width()).adjusted(0, -2, 0, 2));
            const double middle = (visibleLeft + visibleRight) / 2;
            ground->setPos(
                std::clamp(middle - words.height() / 2, plot.left(), plot.right() - words.height()),
                plot.top() + 3);
        }
    }
}

bool BalanceChartView::viewportEvent(QEvent* event) {
    // The view's own tooltip event would hide the day's figures as soon as the mouse rests
    // (no item of the chart has a tooltip): it shows them instead, for as long as the mouse
    // stays on the day.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int i = dayAt(help->pos());
        if (i < 0) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), dayText(i), this);
        }
        return true;
    }
    return QChartView::viewportEvent(event);
}

QString BalanceChartView::dayText(int i) const {
    const report::BalanceDay& d = m_balance.days.at(static_cast<std::size_t>(i));
    const QLocale es(QLocale::Spanish, QLocale::Mexico);
    const QDate date = report::dateOfSerial(d.fecha);
    QStringList lines;
    lines << QStringLiteral("%1 %2 (día %3 después de la siembra)")
                 .arg(report::spanishShortDate(date))
                 .arg(date.year())
                 .arg(d.dds);
    lines << QStringLiteral("Etapa: %1").arg(d.etapa);
    lines << QStringLiteral("Grados-día: %1 (acumulados %2)")
                 .arg(es.toString(d.gd, 'f', 1), es.toString(d.dgca, 'f', 1));
    lines << QStringLiteral("ET0 %1 · Kc %2 · ETc %3")
                 .arg(mm(d.et0), es.toString(d.kc, 'f', 2), mm(d.etc));
    lines << QStringLiteral("Lluvia %1 (efectiva %2)").arg(mm(d.lluvia), mm(d.lluviaEfectiva));
    lines << QStringLiteral("Raíz %1 m · ADT %2 · AFA %3")
                 .arg(es.toString(d.raiz, 'f', 2), mm(d.adt), mm(d.afa));
    lines << QStringLiteral("Agotamiento al final del día: %1").arg(mm(d.agotamiento));
    lines << (d.riego > 0 ? QStringLiteral("Riego neto: %1").arg(mm(d.riego))
                          : QStringLiteral("Sin riego"));
    return lines.join(u'\n');
}

int BalanceChartView::dayAt(const QPoint& viewPos) const {
    if (m_balance.empty()) {
        return -1;
    }
    const QPointF scenePos = mapToScene(viewPos);
    const QPointF chartPos = chart()->mapFromScene(scenePos);
    if (!chart()->plotArea().contains(chartPos)) {
        return -1;
    }
    const double x = chart()->mapToValue(chartPos, m_depletion).x();
    const int i = static_cast<int>(std::lround(x - m_balance.days.front().fecha));
    return i >= 0 && i < static_cast<int>(m_balance.days.size()) ? i : -1;
}

void BalanceChartView::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) {
        return;  // dragging a zoom
    }
    const int i = dayAt(event->position().toPoint());
    if (i < 0) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), dayText(i), this);
    }
}

void BalanceChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    resetZoom();
    event->accept();
}

void BalanceChartView::saveImage(const QString& fileName) {
    const auto fail = [&](const QString& why) {
        throw std::runtime_error(QStringLiteral("No se pudo guardar la imagen «%1»: %2")
                                     .arg(fileName, why)
                                     .toStdString());
    };
    if (fileName.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
#if !TOVENAL_CHART_SVG
        // Built without QtSvg (the Windows cross build): the picture is not written as PNG under
        // the name the user chose, which would lie about its format.
        fail(QStringLiteral("este programa se compiló sin SVG (QtSvg); guárdela como PNG"));
#else
        QSvgGenerator svg;
        svg.setFileName(fileName);
        svg.setSize(size());
        svg.setViewBox(QRect(QPoint(0, 0), size()));
        svg.setTitle(report::balancetext::kTitle);
        svg.setDescription(QStringLiteral("Tovenal"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            fail(QStringLiteral("no se puede escribir en esa carpeta"));
        }
        render(&painter);
        painter.end();
        QFile check(fileName);
        if (!check.exists() || check.size() == 0) {
            fail(QStringLiteral("no se puede escribir en esa carpeta"));
        }
        return;
#endif
    }
    if (!grab().save(fileName, "PNG")) {
        fail(QStringLiteral("no se puede escribir en esa carpeta"));
    }
}

std::function<QString(QWidget*)> BalanceChartPanel::PedirArchivo = [](QWidget* parent) {
    return QFileDialog::getSaveFileName(
        parent, QStringLiteral("Guardar imagen"), QString(),
        TOVENAL_CHART_SVG ? QStringLiteral("Imagen PNG (*.png);;Imagen SVG (*.svg)")
                          : QStringLiteral("Imagen PNG (*.png)"));
};

BalanceChartPanel::BalanceChartPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnlBalance"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(4, 4, 4, 4);
    m_column->setSpacing(2);
    auto* bar = new QHBoxLayout;
    m_reset = new QToolButton(this);
    m_reset->setObjectName(QStringLiteral("btnRestablecerZoom"));
    m_reset->setText(QStringLiteral("Restablecer zoom"));
    m_reset->setToolTip(
        QStringLiteral("Muestra toda la temporada; arrastre sobre el gráfico para acercarse a "
                       "unas fechas"));
    m_save = new QToolButton(this);
    m_save->setObjectName(QStringLiteral("btnGuardarImagen"));
    m_save->setText(QStringLiteral("Guardar imagen..."));
    m_save->setToolTip(TOVENAL_CHART_SVG ? QStringLiteral("Guarda el gráfico como imagen PNG o SVG")
                                         : QStringLiteral("Guarda el gráfico como imagen PNG"));
    bar->addWidget(m_reset);
    bar->addWidget(m_save);
    bar->addStretch(1);
    m_column->addLayout(bar);
    connect(m_reset, &QToolButton::clicked, this, [this] { chartView()->resetZoom(); });
    connect(m_save, &QToolButton::clicked, this, [this] { guardarImagen(); });
}

void BalanceChartPanel::setDataSource(data::DataSource* source) {
    m_source = source;
    if (m_view != nullptr) {
        m_view->setDataSource(source);
    }
}

BalanceChartView* BalanceChartPanel::chartView() {
    if (m_view == nullptr) {
        m_view = new BalanceChartView(this);
        m_view->setDataSource(m_source);
        m_column->addWidget(m_view, 1);
        // Built from the show event, the page is already laid out and its children shown: left to
        // the layout, the chart would be shown and sized only on the next turn of the event loop,
        // after the page's first frame. Shown first: the layout leaves out hidden widgets.
        if (isVisible()) {
            m_view->show();
            m_column->activate();
        }
    }
    return m_view;
}

void BalanceChartPanel::showEvent(QShowEvent* event) {
    chartView();
    QWidget::showEvent(event);
}

void BalanceChartPanel::guardarImagen() {
    QString name = PedirArchivo(this);
    if (name.isEmpty()) {
        return;
    }
    if (!name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) &&
        !name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        name += QStringLiteral(".png");
    }
    chartView()->saveImage(name);
}

}  // namespace charts
