#pragma once
// The program's application object. An exception that leaves an event handler does not end the
// program: the handler is connected through Conectar(), which catches it and shows its message in
// a message box, and the program goes on; notify() does the same for anything that still escapes
// an event. The platform routines' errors are shown in Spanish by their codes, through the
// controls' translation table, and without the names of the program's components.
// It also owns the program's top-level windows (the main window, and the splash window while it
// lives) and destroys them, newest first, before the application itself goes.

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The running application, or null when the application object is a plain QApplication.
    static TApplication* Instancia();

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the message of an exception: the text with a "." appended when its last character
    // sorts above ".", caption "Tovenal", the error icon and a single OK button.
    static void ShowException(const std::exception& e);
    static void ShowException(const QString& message);
    // The text ShowException shows for a message.
    static QString TextoDeExcepcion(const QString& message);
    // An exception's message as text. Every layer raises its messages in UTF-8, a stored value
    // they quote included, so nothing is guessed here.
    static QString MensajeDe(const std::exception& e);
    // An error as the user reads it: an error with a code in the words the program gives that
    // code (kTextosDeError, from the translation table), with the texts it quotes; any other
    // error's message as it is, a leading component name ("cdsPredicciones: ") taken off.
    static QString ParaElUsuario(const std::exception& e);
    // A message as the user reads it: a leading component name taken off; nothing is translated.
    static QString ParaElUsuario(const QString& message);

    // Runs a handler; an exception that leaves it is shown with ShowException. Nothing escapes.
    template <class Manejador>
    static void Ejecutar(Manejador&& manejador) noexcept {
        try {
            manejador();
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(QStringLiteral("Error inesperado"));
        }
    }
    // Connects a signal to a handler without arguments through Ejecutar, so that no exception
    // travels through Qt's signal frames.
    template <class Emisor, class Senal, class Manejador>
    static QMetaObject::Connection Conectar(Emisor* emisor, Senal senal, QObject* contexto,
                                            Manejador manejador) {
        return QObject::connect(emisor, senal, contexto,
                                [manejador = std::move(manejador)] { Ejecutar(manejador); });
    }

    // When set, ShowException hands the text here instead of showing a message box (tests).
    static std::function<void(const QString& text)> CapturaDeExcepciones;

    // Takes ownership of a top-level window; it is deleted with the application unless it was
    // deleted before.
    void Poseer(QWidget* window);
    // Deletes the owned windows that still exist, newest first.
    void LiberarVentanas();

private:
    QList<QPointer<QWidget>> m_ventanas;
};
