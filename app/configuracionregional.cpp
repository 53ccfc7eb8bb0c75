#include "configuracionregional.h"

#include "formats/formats.h"

namespace {

const QLocale& espanolDeMexico() {
    static const QLocale locale(QLocale::Spanish, QLocale::Mexico);
    return locale;
}

// The decimal separator is read back from number text, so it is one ASCII character: the point
// when the locale's is any other.
char separadorDecimal(const QString& texto) {
    if (texto.size() != 1 || texto[0].unicode() >= 0x80 || texto[0].unicode() < 0x20)
        return '.';
    return static_cast<char>(texto[0].unicode());
}

}  // namespace

QLocale LocaleDeNumeros(const QLocale& sistema) {
    return sistema.language() == QLocale::C ? espanolDeMexico() : sistema;
}

QLocale LocaleDeLaInterfaz(const QLocale& sistema) {
    return sistema.language() == QLocale::Spanish ? sistema : espanolDeMexico();
}

void AplicarConfiguracionRegional(const QLocale& sistema) {
    const QLocale numeros = LocaleDeNumeros(sistema);
    formats::FormatSettings& fs = formats::formatSettings();
    fs.decimalSeparator = separadorDecimal(numeros.decimalPoint());
    // The thousands separator only ever shows: the locale's as it is (the narrow no-break space
    // of some locales included), or a comma when it has none.
    fs.thousandSeparator = numeros.groupSeparator().isEmpty()
                               ? std::string(",")
                               : numeros.groupSeparator().toStdString();
    if (fs.thousandSeparator == std::string(1, fs.decimalSeparator))
        fs.thousandSeparator = fs.decimalSeparator == '.' ? "," : ".";
    fs.shortDateFormat = "dd/MM/yyyy";
    fs.longTimeFormat = "HH:mm:ss";
    QLocale::setDefault(LocaleDeLaInterfaz(sistema));
}
