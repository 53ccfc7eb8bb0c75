// The window from the keyboard alone: the field described with Tab and typing, the calendar asked
// for, saved through the real file dialog and printed from the real preview, all by keys.
#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "fixture.h"
#include "report/preview.h"
#include "udmdataplan.h"
#include "widgets/combobox.h"
#include "widgets/currencyedit.h"
#include "widgets/dbgrid.h"

namespace {

QWidget* focused() {
    return QApplication::focusWidget();
}

// Where a key lands: the focus, once a closed dialog's window has handed it back (the offscreen
// platform does that a moment later).
QWidget* target() {
    if (!QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }))
        ADD_FAILURE() << "no widget has the focus";
    return QApplication::focusWidget();
}

// Keys typed where the focus is, as the user types them.
void type(const QString& keys) {
    QTest::keyClicks(target(), keys);
}

void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(target(), k, m);
    QApplication::processEvents();
}

// Runs once the next modal window is up: the dialogs below are driven from inside their own
// loops, as the user's keys reach them.
void whenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        // Keys go to the window that is active, as the user's do.
        if (!QTest::qWaitForWindowActive(modal) ||
            !QTest::qWaitFor([modal] { return QApplication::activeWindow() == modal; })) {
            ADD_FAILURE() << modal->metaObject()->className() << " never became active";
        } else {
            act(modal);
        }
        // A dialog the keys did not close fails the test instead of holding it for ever.
        if (modal->isVisible()) {
            ADD_FAILURE() << modal->metaObject()->className() << " stayed open";
            modal->close();
        }
    });
    timer->start();
}

}  // namespace

TEST_F(MainWindow, PlansExportsAndPrintsFromTheKeyboard) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setMaximo(65);
    showWindow(QDate(2025, 6, 10));
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    ASSERT_EQ(focused(), txtLote()) << (focused() ? focused()->objectName().toStdString() + " " +
                                                        focused()->metaObject()->className()
                                                  : "none");

    // Lot, area and flow, each box left with Tab.
    type(QStringLiteral("Lote 7"));
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), txtSuperficie());
    type(QStringLiteral("12.5"));
    key(Qt::Key_Tab);
    type(QStringLiteral("80"));
    key(Qt::Key_Tab);
    // Through the selectors to the month: March, then the 15th.
    while (focused() != cmbMes() && focused() != txtLote())
        key(Qt::Key_Tab);
    ASSERT_EQ(focused(), cmbMes());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), cmbDia());
    type(QStringLiteral("15"));
    EXPECT_EQ(cmbMes()->currentText(), QStringLiteral("Marzo"));
    EXPECT_EQ(cmbDia()->currentText(), QStringLiteral("15"));
    EXPECT_DOUBLE_EQ(txtSuperficie()->value(), 12.5);
    EXPECT_DOUBLE_EQ(txtGasto()->value(), 80);

    // Tab reaches the three commands after the inputs, and leaves the grid again.
    while (focused() != btnPlanificar() && focused() != txtLote())
        key(Qt::Key_Tab);
    ASSERT_EQ(focused(), btnPlanificar());
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), dxBarLargeButton1());
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), dxBarLargeButton2());
    for (int i = 0; i < 3 && focused() != cxGrid1(); ++i)
        key(Qt::Key_Tab);
    ASSERT_EQ(focused(), cxGrid1());
    key(Qt::Key_Tab);
    EXPECT_NE(focused(), cxGrid1());

    // F5 plans.
    key(Qt::Key_F5);
    waitForThePlan();
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_GT(rows(), 0);

    // Ctrl+E asks for the file in the real dialog, opened in the folder of the last export: a
    // name typed over the one proposed, Enter.
    dmData->DialogoDeExcel().FileName = dir.filePath(QStringLiteral("anterior.xls"));
    const QString name = dir.filePath(QStringLiteral("riegos"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("datos")));
    whenModal([&dir](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // In Spanish, its filter once: a folder's type and the dates as the window shows them.
        EXPECT_EQ(dialog->selectedNameFilter(),
                  QStringLiteral("Microsoft excel 97/2000/XP (.xls)"));
        auto* box = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentText(), QStringLiteral("Microsoft excel 97/2000/XP (.xls)"));
        QAbstractItemModel* list = dialog->proxyModel();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tipo"));
        EXPECT_EQ(list->headerData(3, Qt::Horizontal).toString(),
                  QStringLiteral("Fecha de modificación"));
        auto* proxy = qobject_cast<QAbstractProxyModel*>(list);
        ASSERT_NE(proxy, nullptr);
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        ASSERT_NE(files, nullptr);
        const QModelIndex datos =
            proxy->mapFromSource(files->index(QDir(dir.path()).filePath(QStringLiteral("datos"))));
        EXPECT_EQ(datos.siblingAtColumn(2).data().toString(), QStringLiteral("Carpeta"));
        EXPECT_EQ(
            datos.siblingAtColumn(3).data().toString(),
            QLocale(QLocale::Spanish, QLocale::Mexico)
                .toString(
                    QFileInfo(QDir(dir.path()).filePath(QStringLiteral("datos"))).lastModified(),
                    QLocale::ShortFormat));
        // The dialog opens with the focus in its file name box.
        QWidget* name = focused();
        ASSERT_NE(name, nullptr);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("riegos"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    key(Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(name + QStringLiteral(".xls")));
    // The window manager hands the activation back to the window; offscreen there is none.
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));

    // Ctrl+P opens the preview; there Ctrl+P prints (to a PDF in place of the printer's own
    // dialog) and Escape closes it.
    const QString pdf = dir.filePath(QStringLiteral("impreso.pdf"));
    whenModal([pdf](QWidget* modal) {
        auto* preview = qobject_cast<report::PreviewWindow*>(modal);
        ASSERT_NE(preview, nullptr);
        preview->setPrintDialog([pdf](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        QTest::keyClick(target(), Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(target(), Qt::Key_Escape);
    });
    key(Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_TRUE(QFile::exists(pdf));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QProcess p;
    p.start(pdftotext, {pdf, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("LOTE 7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Calendario de riego guía")));
}
