// The interface's language. Its texts are written in Chinese; every other locale gets the English
// translation built from translations/tarvelin_en.ts, and Qt's own dialogs and buttons speak the same
// language through Qt's translations. TARVELIN_LANGUAGE ("zh" or "en") overrides the locale.
// Call on the UI thread, once, before the first window is made.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace tarvelin {

enum class UiLanguage { Chinese, English };

inline constexpr char kLanguageVariable[] = "TARVELIN_LANGUAGE";

// forced: the variable's value ("" when unset); uiLanguages: the locale's languages, most wanted first
// (QLocale::uiLanguages(), e.g. "zh-CN", "en-US").
UiLanguage ChooseUiLanguage(const QString& forced, const QStringList& uiLanguages);

// Installs the translators for the chosen language into app (they live as long as app); returns it.
UiLanguage InstallTranslations(QCoreApplication& app);

// A caption kept as a constant (marked with QT_TRANSLATE_NOOP("Tarvelin", ...)), in the interface's language.
inline QString UiText(const char* source) {
    return QCoreApplication::translate("Tarvelin", source);
}

}  // namespace tarvelin
