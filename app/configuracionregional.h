#pragma once
// The user's regional settings, set once for the whole process by the application: the number
// separators of every calendar text (grid, footer, number boxes, printout, export) and Qt's own
// locale, which the standard dialogs use for their dates and texts.
//
// The program speaks Spanish, so Qt's locale is the user's when it is a Spanish one and Spanish
// (Mexico), the program's users, otherwise. The separators are the user's whatever the language;
// a system that names no locale at all (the "C" locale) gets those of Spanish (Mexico) too.

#include <QLocale>

// The locale whose separators the program's numbers use.
QLocale LocaleDeNumeros(const QLocale& sistema);
// The locale Qt's dialogs and controls use.
QLocale LocaleDeLaInterfaz(const QLocale& sistema);
// Applies both: formats::formatSettings() and QLocale::setDefault().
void AplicarConfiguracionRegional(const QLocale& sistema = QLocale::system());
