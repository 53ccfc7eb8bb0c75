#include "ufrmsplash.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "tapplication.h"

TfrmSplash* frmSplash = nullptr;

// The resources live in a static library, whose registration the linker would otherwise drop.
static void registrarRecursosDeInicio() {
    Q_INIT_RESOURCE(splash);
    Q_INIT_RESOURCE(localization);
}

std::function<void(const QString&)> TfrmSplash::AlCargar;

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;
// The status texts are read while nothing else moves, some of them (a failure) for a few seconds:
// they take the usual size of a text, 10 pt at 96 dpi, rather than the window's 8 pt.
constexpr int kStatusPixels = 13;

// The window's font is Tahoma; where the system lacks it, the copy that ships with Wine serves.
QFont tahoma() {
    static const bool loaded = [] {
        if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
            const QString wine = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
            if (QFile::exists(wine)) {
                QFontDatabase::addApplicationFont(wine);
            }
        }
        return true;
    }();
    (void)loaded;
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);  // 8 pt at 96 dpi
    return font;
}

bool asciiEqualNoCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z') {
            x = static_cast<char16_t>(x - u'a' + u'A');
        }
        if (y >= u'a' && y <= u'z') {
            y = static_cast<char16_t>(y - u'a' + u'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TfrmSplash::RegistrarRecursos() {
    static const bool registered = [] {
        registrarRecursosDeInicio();
        return true;
    }();
    (void)registered;
}

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    RegistrarRecursos();
    setObjectName(QStringLiteral("frmSplash"));
    // 900 x 600 where the screen has room for it; on a smaller one (a scale factor of 2 on a
    // 1600 x 1000 screen leaves 800 x 500) everything is scaled down to fit, as one picture.
    const QScreen* pantalla = QGuiApplication::primaryScreen();
    const QRect area = pantalla != nullptr ? pantalla->availableGeometry() : QRect();
    const double escala =
        area.isEmpty()
            ? 1.0
            : std::min({1.0, area.width() * 0.95 / kWidth, area.height() * 0.95 / kHeight});
    const auto px = [escala](int v) { return static_cast<int>(std::lround(v * escala)); };
    const int ancho = px(kWidth);
    const int alto = px(kHeight);
    setFixedSize(ancho, alto);
    QFont fuente = tahoma();
    fuente.setPixelSize(std::max(9, px(fuente.pixelSize())));
    setFont(fuente);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    imgSplash = new widgets::ImageSlider(this);
    imgSplash->setObjectName(QStringLiteral("imgSplash"));
    imgSplash->setGeometry(0, 0, ancho, alto);
    TApplication::Conectar(imgSplash, &widgets::ImageSlider::doubleClicked, this,
                           [this] { imgSplashDblClick(); });

    lblLoad = new QLabel(this);
    lblLoad->setObjectName(QStringLiteral("lblLoad"));
    lblLoad->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblLoad->setAutoFillBackground(false);
    QFont status = font();
    status.setPixelSize(std::max(9, px(kStatusPixels)));
    lblLoad->setFont(status);
    // Room to the right edge, in as many lines as the text has.
    lblLoad->setMaximumWidth(ancho - 2 * px(48));
    lblLoad->move(px(48), px(544));
    lblLoad->adjustSize();
    lblLoad->raise();

    lblAyuda = new QLabel(QStringLiteral("Doble clic o Entrar para elegir"), this);
    lblAyuda->setObjectName(QStringLiteral("lblAyuda"));
    lblAyuda->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblAyuda->setFont(status);
    lblAyuda->setAlignment(Qt::AlignCenter);
    lblAyuda->setGeometry(0, px(500), ancho, px(24));
    lblAyuda->hide();

    cargarImagenes();

    if (!area.isEmpty()) {
        move(area.x() + (area.width() - ancho) / 2, area.y() + (area.height() - alto) / 2);
    }
}

TfrmSplash::~TfrmSplash() {
    if (frmSplash == this) {
        frmSplash = nullptr;
    }
}

void TfrmSplash::cargarImagenes() {
    static const char* const kEditions[] = {"ToveGranos", "ToveNogal", "TovePapa", "ToveCana"};
    // Left in their resources, stored ready to draw at the size they are drawn (see
    // startup.cmake): start-up reads only the picture of the edition it shows, which the command
    // line usually names, and neither decodes nor scales it.
    for (const char* name : kEditions) {
        const QString edition = QString::fromLatin1(name);
        Images.append({edition, QImage(), QStringLiteral(":/splash/") + edition});
    }
    imgSplash->setImages(Images);
}

bool TfrmSplash::ElegirAuto(const QString& Param) {
    for (int i = 0; i < Images.size(); ++i) {
        if (!Param.isEmpty() && asciiEqualNoCase(Images[i].name, Param)) {
            imgSplash->setItemIndex(i);
            return true;
        }
    }
    return false;
}

QString TfrmSplash::ElegirManual() {
    lblAyuda->show();
    exec();
    lblAyuda->hide();
    const int index = imgSplash->itemIndex();
    return index >= 0 ? Images[index].name : QString();
}

void TfrmSplash::Mostrar() {
    show();
    // A windowing system that maps windows asynchronously (X11) lets a window take paint only
    // once it has been exposed, which it reports through the event queue. Wait for that, for a
    // moment at most and taking no user input, so that the texts painted by Load while start-up
    // processes no messages really reach the screen.
    // The loop sleeps until an event comes (the exposure, or the timer at the end of the wait)
    // rather than polling, so the first frame follows the exposure at once.
    constexpr int kWaitMs = 2000;
    QElapsedTimer waited;
    waited.start();
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(kWaitMs);
    while (windowHandle() != nullptr && !windowHandle()->isExposed() &&
           waited.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }
}

void TfrmSplash::Load(const QString& Value) {
    const QRect before = lblLoad->geometry();
    lblLoad->setText(Value);
    lblLoad->adjustSize();
    if (AlCargar) {
        AlCargar(Value);
    }
    // Only where the old and the new text stand: the rest of the window is on the screen already,
    // and start-up writes six of these texts.
    repaint(before.united(lblLoad->geometry()));
}

void TfrmSplash::imgSplashDblClick() {
    close();
}

bool TfrmSplash::event(QEvent* event) {
    // Qt's own texts switched to Spanish (start-up installs their translation while this window
    // shows) change nothing here: its texts are the program's own, and the slider's arrows look
    // their tooltips up when they show them. The toolkit's answer, every widget of the window
    // repainted, would paint the same pixels again just before the connection to the server
    // starts, and hold it up by about a millisecond.
    if (event->type() == QEvent::LanguageChange)
        return true;
    return QDialog::event(event);
}

void TfrmSplash::keyPressEvent(QKeyEvent* event) {
    // Enter chooses the picture shown, as a double click does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        imgSplashDblClick();
        return;
    }
    QDialog::keyPressEvent(event);
}
