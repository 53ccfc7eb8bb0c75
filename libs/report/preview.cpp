#include "report/preview.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

#include "report/report.h"

namespace report {

namespace {

constexpr int kGap = 16;  // pixels around and between the pages
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
const double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 4.0};

QString zoomText(double zoom) {
    return QStringLiteral("%1 %").arg(std::lround(zoom * 100));
}

}  // namespace

// The pages one under the other, centred, at the preview's scale.
class PagesView final : public QWidget {
public:
    explicit PagesView(Report& report) : m_report(report) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setBackgroundRole(QPalette::Dark);
    }

    // Screen pixels per report unit.
    void setScale(double scale) {
        m_scale = scale;
        updateSize();
    }
    double scale() const { return m_scale; }
    QSize pagePixels() const {
        const QSizeF s = m_report.pageSize() * m_scale;
        return QSize(static_cast<int>(std::ceil(s.width())),
                     static_cast<int>(std::ceil(s.height())));
    }
    int pageTop(int index) const { return kGap + index * (pagePixels().height() + kGap); }
    int pageAt(int y) const {
        const int step = pagePixels().height() + kGap;
        const int index = step > 0 ? (y - kGap / 2) / step : 0;
        return std::clamp(index, 0, std::max(0, m_report.pageCount() - 1));
    }
    void updateSize() {
        const QSize page = pagePixels();
        const int pages = m_report.pageCount();
        resize(page.width() + 2 * kGap, kGap + pages * (page.height() + kGap));
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), palette().color(QPalette::Dark));
        const QSize page = pagePixels();
        const int x = (width() - page.width()) / 2;
        for (int i = 0; i < m_report.pageCount(); ++i) {
            const QRect frame(x, pageTop(i), page.width(), page.height());
            if (!frame.intersects(event->rect())) {
                continue;
            }
            p.fillRect(frame.translated(3, 3), QColor(0, 0, 0, 80));
            p.fillRect(frame, Qt::white);
            p.save();
            p.setClipRect(frame);
            p.translate(frame.topLeft());
            p.scale(m_scale, m_scale);
            m_report.renderPage(i, p);
            p.restore();
        }
    }

private:
    Report& m_report;
    double m_scale = 1.0;
};

PreviewWindow::PreviewWindow(Report& report, QWidget* parent)
    : QDialog(parent),
      m_report(report),
      m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    setWindowTitle(QStringLiteral("Vista previa: %1").arg(report.reportTemplate().name));
    setModal(report.reportTemplate().previewModal);
    m_saveDialog = [](QWidget* owner, const QString& suggested) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Exportar a PDF"), suggested,
                                            QStringLiteral("Documentos PDF (*.pdf)"));
    };
    m_printDialog = [](QPrinter& printer, QWidget* owner) {
        QPrintDialog dialog(&printer, owner);
        dialog.setWindowTitle(QStringLiteral("Imprimir"));
        return dialog.exec() == QDialog::Accepted;
    };
    m_pageSetupDialog = [](QPrinter& printer, QWidget* owner) {
        QPageSetupDialog dialog(&printer, owner);
        dialog.setWindowTitle(QStringLiteral("Configurar página"));
        return dialog.exec() == QDialog::Accepted;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar();
    m_scroll = new QScrollArea(this);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PagesView(report);
    m_scroll->setWidget(m_view);
    layout->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { updateNavigation(); });
    // Wide enough for the whole toolbar, none of its commands hidden behind its extension
    // button, as far as the screen allows.
    int width = std::max(1000, m_toolbar->sizeHint().width() + 24);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int room = screen->availableGeometry().width();
        if (width > room) {
            m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
            width = std::min(room, std::max(1000, m_toolbar->sizeHint().width() + 24));
        }
    }
    resize(width, 800);
    setZoom(report.reportTemplate().previewZoom);
}

PreviewWindow::~PreviewWindow() {
    // Closing the dialog moves the focus, which would still reach this half-destroyed window
    // through the page box and the scroll bar.
    disconnect(m_pageBox, nullptr, this, nullptr);
    disconnect(m_scroll->verticalScrollBar(), nullptr, this, nullptr);
}

void PreviewWindow::buildToolbar() {
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout()->addWidget(bar);
    QStyle* st = style();
    auto add = [&](QStyle::StandardPixmap icon, const QString& text, const QKeySequence& key,
                   auto slot) {
        QAction* a = bar->addAction(st->standardIcon(icon), text);
        a->setShortcut(key);
        a->setToolTip(key.isEmpty() ? text
                                    : QStringLiteral("%1 (%2)").arg(
                                          text, key.toString(QKeySequence::NativeText)));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStyle::SP_DialogOkButton, QStringLiteral("Imprimir"), QKeySequence::Print,
        [this] { printReport(); });
    add(QStyle::SP_FileDialogDetailedView, QStringLiteral("Configurar página"), QKeySequence(),
        [this] { pageSetup(); });
    add(QStyle::SP_DialogSaveButton, QStringLiteral("Exportar a PDF"), QKeySequence::Save,
        [this] { exportPdf(); });
    bar->addSeparator();
    m_first = add(QStyle::SP_MediaSkipBackward, QStringLiteral("Primera"),
                  QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { setCurrentPage(1); });
    m_prior = add(QStyle::SP_MediaSeekBackward, QStringLiteral("Anterior"),
                  QKeySequence(Qt::Key_PageUp), [this] { setCurrentPage(currentPage() - 1); });
    m_pageBox = new QSpinBox(bar);
    m_pageBox->setToolTip(QStringLiteral("Página"));
    bar->addWidget(m_pageBox);
    m_pageTotal = new QLabel(bar);
    bar->addWidget(m_pageTotal);
    connect(m_pageBox, &QSpinBox::editingFinished, this,
            [this] { setCurrentPage(m_pageBox->value()); });
    m_next = add(QStyle::SP_MediaSeekForward, QStringLiteral("Siguiente"),
                 QKeySequence(Qt::Key_PageDown), [this] { setCurrentPage(currentPage() + 1); });
    m_last =
        add(QStyle::SP_MediaSkipForward, QStringLiteral("Última"),
            QKeySequence(Qt::CTRL | Qt::Key_End), [this] { setCurrentPage(m_report.pageCount()); });
    bar->addSeparator();
    add(QStyle::SP_ArrowDown, QStringLiteral("Alejar"), QKeySequence::ZoomOut, [this] {
        double z = kZoomSteps[0];
        for (double step : kZoomSteps) {
            if (step < m_zoom - 1e-9) {
                z = step;
            }
        }
        setZoom(z);
    });
    m_zoomBox = new QComboBox(bar);
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->setToolTip(QStringLiteral("Zoom"));
    for (double step : kZoomSteps) {
        m_zoomBox->addItem(zoomText(step));
    }
    m_zoomBox->addItem(QStringLiteral("Ajustar ancho"));
    m_zoomBox->addItem(QStringLiteral("Ajustar página"));
    bar->addWidget(m_zoomBox);
    connect(m_zoomBox, &QComboBox::textActivated, this,
            [this](const QString& t) { applyZoomText(t); });
    add(QStyle::SP_ArrowUp, QStringLiteral("Acercar"), QKeySequence::ZoomIn, [this] {
        double z = kZoomSteps[std::size(kZoomSteps) - 1];
        for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
            if (*it > m_zoom + 1e-9) {
                z = *it;
            }
        }
        setZoom(z);
    });
    add(QStyle::SP_TitleBarMaxButton, QStringLiteral("Ajustar página"), QKeySequence(),
        [this] { fitWholePage(); });
    add(QStyle::SP_TitleBarShadeButton, QStringLiteral("Ajustar ancho"), QKeySequence(),
        [this] { fitPageWidth(); });
    bar->addSeparator();
    add(QStyle::SP_DialogCloseButton, QStringLiteral("Cerrar"), QKeySequence(),
        [this] { accept(); });
    m_toolbar = bar;
}

void PreviewWindow::applyZoomText(const QString& text) {
    if (text == QLatin1String("Ajustar ancho")) {
        fitPageWidth();
        return;
    }
    if (text == QLatin1String("Ajustar página")) {
        fitWholePage();
        return;
    }
    QString digits = text;
    digits.remove(u'%');
    bool ok = false;
    const double percent = digits.trimmed().toDouble(&ok);
    if (ok && percent > 0) {
        setZoom(percent / 100.0);
    } else {
        m_zoomBox->setEditText(zoomText(m_zoom));
    }
}

void PreviewWindow::setZoom(double zoom) {
    m_fit = Fit::None;
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    refresh();
    m_zoomBox->setEditText(zoomText(m_zoom));
}

void PreviewWindow::fitPageWidth() {
    const double room = m_scroll->viewport()->width() - 2 * kGap;
    const double dpi = logicalDpiX() / 96.0;
    setZoom(room / (m_report.pageSize().width() * dpi));
    m_fit = Fit::Width;
}

void PreviewWindow::fitWholePage() {
    const QSizeF page = m_report.pageSize() * (logicalDpiX() / 96.0);
    const double across = (m_scroll->viewport()->width() - 2 * kGap) / page.width();
    const double down = (m_scroll->viewport()->height() - 2 * kGap) / page.height();
    setZoom(std::min(across, down));
    m_fit = Fit::Page;
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_fit == Fit::Width) {
        fitPageWidth();
    } else if (m_fit == Fit::Page) {
        fitWholePage();
    }
}

void PreviewWindow::refresh() {
    // At 100 % a report unit is one pixel of a 96 dpi screen.
    const int page = currentPage();
    m_view->setScale(m_zoom * logicalDpiX() / 96.0);
    m_pageBox->setRange(m_report.pageCount() > 0 ? 1 : 0, m_report.pageCount());
    m_pageTotal->setText(QStringLiteral(" de %1 ").arg(m_report.pageCount()));
    setCurrentPage(page);
    updateNavigation();
}

int PreviewWindow::currentPage() const {
    if (m_report.pageCount() == 0) {
        return 0;
    }
    // Scrolled to the end, the view stands as near the last page's top as it can: when a whole
    // page fits, the last page's top lies under the gap above it, out of the scroll's reach, and
    // the page there is the last one, not the one whose end is above it.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int y =
        bar->maximum() > 0 && bar->value() >= bar->maximum() ? bar->value() + kGap : bar->value();
    return m_view->pageAt(y) + 1;
}

void PreviewWindow::setCurrentPage(int page) {
    if (m_report.pageCount() == 0) {
        return;
    }
    page = std::clamp(page, 1, m_report.pageCount());
    m_scroll->verticalScrollBar()->setValue(m_view->pageTop(page - 1) - kGap / 2);
    updateNavigation();
}

void PreviewWindow::updateNavigation() {
    const int page = currentPage();
    const int count = m_report.pageCount();
    m_pageBox->blockSignals(true);
    m_pageBox->setValue(page);
    m_pageBox->blockSignals(false);
    m_first->setEnabled(page > 1);
    m_prior->setEnabled(page > 1);
    m_next->setEnabled(page < count);
    m_last->setEnabled(page < count);
}

void PreviewWindow::showError(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Error"), text);
}

void PreviewWindow::printReport() {
    if (m_report.pageCount() == 0) {
        return;
    }
    m_printer->setFromTo(1, m_report.pageCount());
    m_printer->setDocName(m_report.reportTemplate().name);
    if (!m_printDialog(*m_printer, this)) {
        return;
    }
    int first = 1;
    int last = m_report.pageCount();
    if (m_printer->printRange() == QPrinter::PageRange) {
        first = m_printer->fromPage();
        last = m_printer->toPage();
    } else if (m_printer->printRange() == QPrinter::CurrentPage) {
        first = last = currentPage();
    }
    try {
        m_report.print(*m_printer, first, last);
    } catch (const std::exception& e) {
        showError(exceptionText(e));
    }
}

void PreviewWindow::pageSetup() {
    const PageSettings current = m_report.reportTemplate().page;
    QPageLayout layout(
        QPageSize(QSizeF(current.paperWidth, current.paperHeight), QPageSize::Millimeter, QString(),
                  QPageSize::FuzzyMatch),
        current.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(current.marginLeft, current.marginTop, current.marginRight, current.marginBottom),
        QPageLayout::Millimeter);
    m_printer->setPageLayout(layout);
    if (!m_pageSetupDialog(*m_printer, this)) {
        return;
    }
    const QPageLayout chosen = m_printer->pageLayout();
    PageSettings page = current;
    const QSizeF paper = chosen.pageSize().size(QPageSize::Millimeter);
    page.paperWidth = paper.width();
    page.paperHeight = paper.height();
    page.landscape = chosen.orientation() == QPageLayout::Landscape;
    const QMarginsF margins = chosen.margins(QPageLayout::Millimeter);
    page.marginLeft = margins.left();
    page.marginTop = margins.top();
    page.marginRight = margins.right();
    page.marginBottom = margins.bottom();
    m_report.setPageSettings(page);
    // The new paper changes where the page breaks fall: lay the report out again.
    m_report.prepareReport(true);
    refresh();
}

void PreviewWindow::exportPdf() {
    if (m_report.pageCount() == 0) {
        return;
    }
    QString path = m_saveDialog(this, m_report.reportTemplate().name + QStringLiteral(".pdf"));
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".pdf");
    }
    try {
        m_report.exportToPdf(path);
    } catch (const std::exception& e) {
        showError(exceptionText(e));
    }
}

void showPreview(Report& report, QWidget* parent) {
    if (report.previewHandler()) {
        report.previewHandler()(report, parent);
        return;
    }
    PreviewWindow window(report, parent);
    window.exec();
}

Report::ErrorSink messageBoxSink(QWidget* parent) {
    QPointer<QWidget> over(parent);
    return [over](const QString& message) {
        QMessageBox::critical(over ? over.data() : QApplication::activeWindow(),
                              QStringLiteral("Error"),
                              QStringLiteral("No se pudo preparar el informe.\n\n") + message);
    };
}

}  // namespace report
