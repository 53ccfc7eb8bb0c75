#include "tapplication.h"

#include <QMessageBox>
#include <QRegularExpression>

#include "configuracionregional.h"
#include "formats/errors.h"
#include "widgets/localizer.h"

std::function<void(const QString&)> TApplication::CapturaDeExcepciones;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Before any window or text exists, so that every number and dialog follows the user.
    AplicarConfiguracionRegional();
}

TApplication::~TApplication() {
    LiberarVentanas();
}

TApplication* TApplication::Instancia() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return false;
}

QString TApplication::MensajeDe(const std::exception& e) {
    // Every message the program raises is UTF-8, whatever stored text it quotes.
    return QString::fromUtf8(e.what());
}

QString TApplication::TextoDeExcepcion(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

namespace {

// Each code of the platform's errors, by its entry in the translation table (the Spanish text;
// "%s" stands for each text the error quotes, in order) and the English text the entry stands
// for when the table lacks it. The one place that gives a code its words.
struct TTextoDeError {
    formats::ErrorCode codigo;
    const char* id;
    const char* english;
};
constexpr TTextoDeError kTextosDeError[] = {
    {formats::ErrorCode::InvalidIntegerField, "sPlatformInvalidIntegerField",
     "'%s' is not a valid integer value for field '%s'"},
    {formats::ErrorCode::InvalidFloatField, "sPlatformInvalidFloatField",
     "'%s' is not a valid floating point value for field '%s'"},
    {formats::ErrorCode::InvalidInteger, "sPlatformInvalidInteger",
     "'%s' is not a valid integer value"},
    {formats::ErrorCode::InvalidFloat, "sPlatformInvalidFloat",
     "'%s' is not a valid floating point value"},
    {formats::ErrorCode::InvalidDateTime, "sPlatformInvalidDateTime",
     "'%s' is not a valid date and time"},
    {formats::ErrorCode::DateEncode, "sPlatformDateEncode", "Invalid argument to date encode"},
    {formats::ErrorCode::TimeEncode, "sPlatformTimeEncode", "Invalid argument to time encode"},
    {formats::ErrorCode::ZeroDivide, "sPlatformZeroDivide", "Floating point division by zero"},
    {formats::ErrorCode::InvalidOp, "sPlatformInvalidOp", "Invalid floating point operation"},
    {formats::ErrorCode::Overflow, "sPlatformOverflow", "Floating point overflow"},
    {formats::ErrorCode::FieldRequired, "sPlatformFieldRequired", "Field '%s' must have a value"},
    {formats::ErrorCode::FieldNotFound, "sPlatformFieldNotFound", "Field '%s' not found"},
    {formats::ErrorCode::DatasetClosed, "sPlatformDatasetClosed",
     "Cannot perform this operation on a closed dataset"},
};

}  // namespace

QString TApplication::ParaElUsuario(const QString& message) {
    // Component names (cdsPredicciones, frxDBDataset1, ...) mean nothing to the user.
    static const QRegularExpression componente(
        QStringLiteral("^(?:cds|frx|dsp|ssm|cnt|ds)[A-Za-z0-9_]*: "));
    QString text = message;
    while (true) {
        const QRegularExpressionMatch m = componente.match(text);
        if (!m.hasMatch())
            break;
        text.remove(0, m.capturedLength());
    }
    return text;
}

QString TApplication::ParaElUsuario(const std::exception& e) {
    const auto* conCodigo = dynamic_cast<const formats::Exception*>(&e);
    if (conCodigo == nullptr || conCodigo->code() == formats::ErrorCode::Other)
        return ParaElUsuario(MensajeDe(e));
    for (const TTextoDeError& t : kTextosDeError) {
        if (t.codigo != conCodigo->code())
            continue;
        const QString texto =
            widgets::Localizer::instance().text(t.id, QString::fromLatin1(t.english));
        // The quoted texts go in the order they came.
        const std::vector<std::string>& citas = conCodigo->args();
        QString out;
        std::size_t siguiente = 0;
        for (qsizetype at = 0; at < texto.size();) {
            if (texto.mid(at, 2) == QLatin1String("%s") && siguiente < citas.size()) {
                out += QString::fromStdString(citas[siguiente++]);
                at += 2;
            } else {
                out += texto.at(at++);
            }
        }
        return out;
    }
    return ParaElUsuario(MensajeDe(e));
}

void TApplication::ShowException(const std::exception& e) {
    ShowException(ParaElUsuario(e));
}

void TApplication::ShowException(const QString& message) {
    const QString text = TextoDeExcepcion(message);
    if (CapturaDeExcepciones) {
        CapturaDeExcepciones(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tovenal"), text, QMessageBox::Ok);
    box.exec();
}

void TApplication::Poseer(QWidget* window) {
    m_ventanas.append(QPointer<QWidget>(window));
}

void TApplication::LiberarVentanas() {
    while (!m_ventanas.isEmpty()) {
        delete m_ventanas.takeLast().data();
    }
}
