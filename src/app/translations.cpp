#include "app/translations.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarvelin {

namespace {

bool IsChinese(const QString& language) {
    return language.startsWith(QLatin1String("zh"), Qt::CaseInsensitive);
}

// Qt's own texts (dialog buttons, the colour dialog) for the locale, when Debian's translations hold them.
void InstallQtTranslation(QCoreApplication& app, const QLocale& locale) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* qt = new QTranslator(&app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
    }
}

}  // namespace

UiLanguage ChooseUiLanguage(const QString& forced, const QStringList& uiLanguages) {
    const QString wanted = forced.trimmed();
    if (!wanted.isEmpty()) return IsChinese(wanted) ? UiLanguage::Chinese : UiLanguage::English;
    for (const QString& language : uiLanguages) {
        if (IsChinese(language)) return UiLanguage::Chinese;
        // The first language the interface has decides; English stands for every language but Chinese.
        if (!language.isEmpty() && language != QLatin1String("C")) return UiLanguage::English;
    }
    return UiLanguage::English;
}

UiLanguage InstallTranslations(QCoreApplication& app) {
    const QLocale system = QLocale::system();
    const UiLanguage language = ChooseUiLanguage(qEnvironmentVariable(kLanguageVariable), system.uiLanguages());
    if (language == UiLanguage::Chinese) {
        // The interface's own texts are Chinese already; Qt's are not.
        const QLocale chinese = IsChinese(system.name()) ? system : QLocale(QLocale::Chinese, QLocale::China);
        InstallQtTranslation(app, chinese);
        return language;
    }
    auto* own = new QTranslator(&app);
    if (own->load(QStringLiteral(":/i18n/tarvelin_en.qm"))) {
        QCoreApplication::installTranslator(own);
    } else {
        delete own;
    }
    // Qt's own texts are English already, so no Qt translation is loaded: a German locale, say, would
    // otherwise mix a third language into the dialogs.
    return language;
}

}  // namespace tarvelin
