// The splash window and its image slider: layout, pictures, the edition choice by name and by
// the user, and the status text painted at once.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "tapplication.h"
#include "ufrmsplash.h"
#include "widgets/localizer.h"

namespace {

// Runs f on the modal window once it is up.
void whenModal(std::function<void(QWidget*)> f) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, f] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            f(w);
            // A window the test failed to close must not hang the run.
            QTimer::singleShot(5000, w, [w] {
                if (QApplication::activeModalWidget() == w) {
                    ADD_FAILURE() << "the modal window stayed open";
                    w->close();
                }
            });
        }
    });
    poll->start();
}

// The colour type byte of a PNG file's header: 2 RGB, 6 RGB with alpha.
int pngColourType(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray head = f.read(26);
    return head.size() == 26 && head.startsWith("\x89PNG") ? static_cast<unsigned char>(head[25])
                                                           : -1;
}

class Splash : public ::testing::Test {
protected:
    void SetUp() override { frm = std::make_unique<TfrmSplash>(); }
    std::unique_ptr<TfrmSplash> frm;
};

}  // namespace

TEST_F(Splash, IsABorderlessButtonFaceWindowOf900By600InTheMiddleOfTheScreen) {
    EXPECT_EQ(frm->objectName(), QStringLiteral("frmSplash"));
    EXPECT_TRUE(frm->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(frm->size(), QSize(900, 600));
    EXPECT_EQ(frm->minimumSize(), frm->maximumSize());
    EXPECT_EQ(frm->palette().color(QPalette::Window), frm->palette().color(QPalette::Button));
    EXPECT_EQ(frm->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(frm->font()).family(), QStringLiteral("Tahoma"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frm->geometry().center(), screen.center());
    EXPECT_FALSE(frm->isVisible());

    EXPECT_EQ(frm->imgSplash->geometry(), QRect(0, 0, 900, 600));
    EXPECT_EQ(frm->imgSplash->itemIndex(), 0);
    EXPECT_EQ(frm->lblLoad->pos(), QPoint(48, 544));
    EXPECT_TRUE(frm->lblLoad->text().isEmpty());
    EXPECT_FALSE(frm->lblLoad->autoFillBackground());
    // The label lies over the picture.
    EXPECT_GT(frm->children().indexOf(frm->lblLoad), frm->children().indexOf(frm->imgSplash));
}

// The splash keeps its 900 x 600 where the screen has room, and is scaled down, whole and in the
// middle, where it has not (run again at a scale factor of 2 by startup_splash_scaled).
TEST_F(Splash, FitsItsScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.width(), 800);  // 1600 x 1000 (startup/CMakeLists.txt), or half of it
    const bool room = screen.width() >= 950 && screen.height() >= 632;
    // At a scale factor of 2 the screen of 1600 x 1000 is 800 x 500 for the program.
    EXPECT_EQ(room, qEnvironmentVariableIntValue("QT_SCALE_FACTOR") != 2);
    if (room) {
        EXPECT_EQ(frm->size(), QSize(900, 600));
    } else {
        EXPECT_LT(frm->width(), 900);
        EXPECT_NEAR(double(frm->width()) / frm->height(), 1.5, 0.01);
    }
    EXPECT_LE(frm->width(), screen.width());
    EXPECT_LE(frm->height(), screen.height());
    EXPECT_EQ(frm->geometry().center(), screen.center());
    EXPECT_EQ(frm->imgSplash->geometry(), frm->rect());
    frm->Load(QStringLiteral("Conectando con el servidor..."));
    for (const QWidget* w :
         {static_cast<const QWidget*>(frm->lblLoad), static_cast<const QWidget*>(frm->lblAyuda)}) {
        EXPECT_TRUE(frm->rect().contains(w->geometry())) << w->objectName().toStdString();
    }
    // The hint under the picture, the status under the hint, at any size.
    EXPECT_GT(frm->lblAyuda->geometry().top(), frm->imgSplash->pictureRect().bottom());
    EXPECT_LT(frm->lblAyuda->geometry().bottom(), frm->lblLoad->y());
}

// The pictures go in stored ready to draw: each is the committed picture scaled to the slider as
// the slider itself would scale it, so what the user sees is the same pixels, without decoding.
TEST_F(Splash, HoldsTheFourEditionPicturesInOrderReadyToDraw) {
    struct Picture {
        const char* name;
        QSize committed;
        bool alpha;
    };
    const Picture pictures[] = {{"ToveGranos", {1147, 469}, true},
                                {"ToveNogal", {1147, 469}, true},
                                {"TovePapa", {1147, 469}, true},
                                {"ToveCana", {1147, 469}, true}};
    ASSERT_EQ(frm->Images.size(), 4);
    ASSERT_EQ(frm->imgSplash->count(), 4);
    const QString source = qEnvironmentVariable("TOVENAL_SOURCE_DIR");
    for (int i = 0; i < 4; ++i) {
        const Picture& p = pictures[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(frm->Images[i].name, QString::fromLatin1(p.name));
        EXPECT_EQ(frm->imgSplash->images()[i].name, frm->Images[i].name);
        const QString png = source + QStringLiteral("/app/resources/splash/") +
                            QString::fromUtf8(p.name) + QStringLiteral(".png");
        // The committed files themselves: RGBA or plain RGB.
        EXPECT_EQ(pngColourType(png), p.alpha ? 6 : 2);
        const QImage committed(png);
        ASSERT_EQ(committed.size(), p.committed);

        frm->imgSplash->setItemIndex(i);
        // The hint under the picture, never over it.
        EXPECT_GT(frm->lblAyuda->geometry().top(), frm->imgSplash->pictureRect().bottom());
        const QSize drawn = frm->imgSplash->pictureRect().size();
        EXPECT_EQ(drawn, p.committed.scaled(900, 600, Qt::KeepAspectRatio));
        EXPECT_EQ(frm->imgSplash->pictureSize(i), drawn);
        const QImage& picture = frm->imgSplash->picture(i);
        EXPECT_EQ(picture.hasAlphaChannel(), p.alpha);
        EXPECT_TRUE(picture ==
                    committed.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

// Start-up shows one edition: only its picture is read, when the window is painted, whatever
// the slider stood on before.
TEST_F(Splash, ReadsOnlyThePictureItShows) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(frm->imgSplash->isDecoded(i));
    }
    ASSERT_TRUE(frm->ElegirAuto(QStringLiteral("TovePapa")));
    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    const QImage shot = frm->grab().toImage();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frm->imgSplash->isDecoded(i), i == 2);
    }
    // What was painted is that picture, at its place.
    const QRect at = frm->imgSplash->pictureRect();
    const QImage& picture = frm->imgSplash->picture(2);
    ASSERT_EQ(picture.size(), at.size());
    for (const QPoint p : {at.center(), at.topLeft() + QPoint(100, 50)}) {
        EXPECT_EQ(shot.pixelColor(p), picture.pixelColor(p - at.topLeft()));
    }
}

TEST_F(Splash, ElegirAutoComparesAsciiLettersWithoutCaseAndNothingElse) {
    struct Case {
        const char* param;
        bool found;
        int index;
    };
    const Case cases[] = {
        {"TovePapa", true, 2},
        {"tovepapa", true, 2},
        {"TOVECANA", true, 3},
        {"toveNOGAL", true, 1},
        {"ToveGranos", true, 0},
        {"", false, -1},
        {"TovePap", false, -1},
        {"TovePapa ", false, -1},
        {" TovePapa", false, -1},
        {"TovéPapa", false, -1},
        {"ToveGranoſ", false, -1},  // the long s folds to 's' in Unicode,
                                    // not here
        {"Tove_Papa", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        frm->imgSplash->setItemIndex(1);
        EXPECT_EQ(frm->ElegirAuto(QString::fromUtf8(c.param)), c.found);
        EXPECT_EQ(frm->imgSplash->itemIndex(), c.found ? c.index : 1);
    }
}

TEST_F(Splash, ElegirManualGivesTheFirstPictureWhenNothingMoves) {
    whenModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(frm->ElegirManual(), QStringLiteral("ToveGranos"));
    EXPECT_FALSE(frm->isVisible());
}

TEST_F(Splash, ElegirManualGivesThePictureDoubleClicked) {
    whenModal([this](QWidget* w) {
        EXPECT_EQ(w, frm.get());
        QTest::mouseClick(frm->imgSplash->nextButton(), Qt::LeftButton);
        QTest::mouseClick(frm->imgSplash->nextButton(), Qt::LeftButton);
        QTest::mouseDClick(frm->imgSplash, Qt::LeftButton, {}, QPoint(450, 300));
    });
    EXPECT_EQ(frm->ElegirManual(), QStringLiteral("TovePapa"));
}

// Enter chooses as a double click does, wherever the focus is; the hint says so while the user
// chooses, and only then.
TEST_F(Splash, ElegirManualTakesEnterAndShowsHowToChoose) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        bool hintShown = false;
        whenModal([&](QWidget*) {
            hintShown = frm->lblAyuda->isVisible() &&
                        frm->lblAyuda->text() == QStringLiteral("Doble clic o Entrar para elegir");
            QTest::mouseClick(frm->imgSplash->nextButton(), Qt::LeftButton);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frm.get(),
                            key);
        });
        EXPECT_EQ(frm->ElegirManual(), QStringLiteral("ToveNogal"));
        EXPECT_TRUE(hintShown);
        EXPECT_FALSE(frm->lblAyuda->isVisible());
        frm->imgSplash->setItemIndex(0);
    }
    // The hint lies under the picture, clear of the status line.
    EXPECT_LT(frm->lblAyuda->geometry().bottom(), frm->lblLoad->y());
}

// A failure is read for seconds: the status text takes the usual size and as many lines as it has.
TEST_F(Splash, StatusTextIsReadableOnTwoLines) {
    frm->show();
    frm->Load(
        QStringLiteral("Imposible conectar con el servidor\nNo se pudo establecer la "
                       "conexión con 127.0.0.1:8080"));
    EXPECT_GE(frm->lblLoad->font().pixelSize(), 13);
    EXPECT_GE(frm->lblLoad->height(), 2 * frm->lblLoad->fontMetrics().height());
    EXPECT_LE(frm->lblLoad->geometry().bottom(), 600);
}

TEST_F(Splash, ElegirManualClosedWithEscapeGivesTheCurrentPicture) {
    whenModal([this](QWidget*) {
        frm->imgSplash->setItemIndex(3);
        QTest::keyClick(frm.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(frm->ElegirManual(), QStringLiteral("ToveCana"));
}

TEST_F(Splash, TheSliderStopsAtBothEnds) {
    frm->show();
    auto* slider = frm->imgSplash;
    EXPECT_FALSE(slider->previousButton()->isEnabled());
    EXPECT_TRUE(slider->nextButton()->isEnabled());
    slider->goToPrevious();
    EXPECT_EQ(slider->itemIndex(), 0);
    for (int i = 0; i < 6; ++i) {
        slider->goToNext();
    }
    EXPECT_EQ(slider->itemIndex(), 3);
    EXPECT_FALSE(slider->nextButton()->isEnabled());
    EXPECT_TRUE(slider->previousButton()->isEnabled());
    slider->setItemIndex(99);
    EXPECT_EQ(slider->itemIndex(), 3);
    slider->setItemIndex(-5);
    EXPECT_EQ(slider->itemIndex(), 0);
    // The arrows stand at the left and right edges, halfway down.
    EXPECT_LT(slider->previousButton()->geometry().left(), 30);
    EXPECT_GT(slider->nextButton()->geometry().right(), 870);
    EXPECT_NEAR(slider->nextButton()->geometry().center().y(), 300, 2);
}

// Every edition's picture is 1147 x 469 in the same rounded frame: scaled to the window's width
// with its proportions kept, centred between the top and the bottom.
TEST_F(Splash, PicturesAreScaledWithTheirProportionsAndCentred) {
    auto* slider = frm->imgSplash;
    for (int i = 0; i < slider->count(); ++i) {
        slider->setItemIndex(i);
        EXPECT_EQ(slider->pictureRect(), QRect(0, 116, 900, 368)) << i;
    }
}

TEST_F(Splash, LoadPaintsTheTextBeforeItReturns) {
    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    int paints = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *n += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    frm->lblLoad->installEventFilter(&counter);
    QStringList heard;
    TfrmSplash::AlCargar = [&](const QString& t) { heard.append(t); };
    frm->Load(QStringLiteral("Conectando al servidor 127.0.0.1"));
    TfrmSplash::AlCargar = nullptr;
    EXPECT_GT(paints, 0);  // painted inside Load, without any event processing
    EXPECT_EQ(heard, QStringList{QStringLiteral("Conectando al servidor 127.0.0.1")});
    EXPECT_EQ(frm->lblLoad->text(), QStringLiteral("Conectando al servidor 127.0.0.1"));
    EXPECT_EQ(frm->lblLoad->size(), frm->lblLoad->sizeHint());
    EXPECT_EQ(frm->lblLoad->pos(), QPoint(48, 544));

    // On screen: the text in dark pixels at the label, the window's own colour around the wide
    // picture (the slider has no background of its own), the picture in the middle.
    const QImage shot = frm->grab().toImage();
    const QColor face = frm->palette().color(QPalette::Button);
    EXPECT_EQ(shot.pixelColor(450, 60), face);
    EXPECT_NE(shot.pixelColor(450, 300), face);
    int dark = 0;
    for (int x = 48; x < 48 + frm->lblLoad->width(); ++x) {
        for (int y = 544; y < 544 + frm->lblLoad->height(); ++y) {
            dark += shot.pixelColor(x, y).lightness() < 100;
        }
    }
    EXPECT_GT(dark, 20);
}

TEST_F(Splash, TheArrowsTooltipsFollowTheLocalizer) {
    auto& loc = widgets::Localizer::instance();
    loc.setActive(false);
    // Created while the localizer is off, the buttons still speak Spanish once it is on.
    auto* next = frm->imgSplash->nextButton();
    frm->show();
    QHelpEvent before(QEvent::ToolTip, QPoint(5, 5), next->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(next, &before);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Next"));
    loc.setActive(true);
    loc.setLocale(widgets::Localizer::kSpanish);
    // The window takes Qt's language change without passing it on to the arrows; they speak
    // Spanish all the same.
    QCoreApplication::sendPostedEvents();
    QHelpEvent after(QEvent::ToolTip, QPoint(5, 5), next->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(next, &after);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Siguiente"));
    QHelpEvent back(QEvent::ToolTip, QPoint(5, 5),
                    frm->imgSplash->previousButton()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(frm->imgSplash->previousButton(), &back);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Anterior"));
    QToolTip::hideText();
    loc.setActive(false);
}
