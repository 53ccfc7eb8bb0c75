#pragma once
// The splash window of start-up: shows the edition pictures, lets the user pick the edition when
// the command line names none, and carries the status texts while the program connects and loads
// its catalogues.

#include <QDialog>
#include <QString>
#include <functional>

#include "widgets/imageslider.h"

class QLabel;

class TfrmSplash : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSplash(QWidget* parent = nullptr);
    ~TfrmSplash() override;

    widgets::ImageSlider* imgSplash;
    QLabel* lblLoad;
    // Under the picture while the user chooses: how to choose.
    QLabel* lblAyuda;
    // The edition pictures, each named after its edition, in the order of the slider; each is
    // read from its resource when the slider first shows it (imgSplash->picture(i)).
    widgets::ImageCollection Images;

    // Makes the picture whose name equals Param, ASCII letters compared without regard to case,
    // the current one; false (and nothing moves) when no name matches.
    bool ElegirAuto(const QString& Param);
    // Shows the window modally until the user double-clicks a picture or closes the window; the
    // result is the name of the picture current then.
    QString ElegirManual();
    // Shows the window modeless and returns once it is on the screen (see the definition).
    void Mostrar();
    // Sets the status text and repaints the window before returning, so the text is on the
    // screen while the caller goes on without processing messages.
    void Load(const QString& Value);

    // Makes the start-up resources (the edition pictures and the controls' text table) available;
    // safe to call more than once.
    static void RegistrarRecursos();

    // When set, every text written through Load is also handed here (tests).
    static std::function<void(const QString& text)> AlCargar;

public slots:
    void imgSplashDblClick();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cargarImagenes();
};

// The one splash window of start-up, while it exists.
extern TfrmSplash* frmSplash;
