// The interface's language: chosen from TARVELIN_LANGUAGE and the locale, and the menus read back from a
// fresh process started with LANG=en_US.UTF-8, LANG=zh_CN.UTF-8 or the variable, as the program starts.
#include "app/translations.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>

#include "app/add_target_dialog.h"
#include "app/main_window.h"
#include "app/results_model.h"

using tarvelin::UiLanguage;

namespace {

constexpr char kChildArgument[] = "--print-interface-texts";

void CollectMenu(const QMenu* menu, QStringList& texts) {
    texts << menu->title();
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (action->menu() != nullptr) {
            CollectMenu(action->menu(), texts);
        } else {
            texts << action->text();
        }
    }
}

// The child: starts the interface as the program does and prints every text the menus, the grid's header
// and the add dialog show, one a line.
int PrintInterfaceTexts(int argc, char* argv[]) {
    QApplication app(argc, argv);
    tarvelin::InstallTranslations(app);
    tarvelin::MainWindow window;
    window.RunCreatedStep();
    QStringList texts;
    for (const QAction* action : window.menuBar()->actions()) CollectMenu(action->menu(), texts);
    texts << window.Model()->headerData(0, Qt::Horizontal).toString() << window.windowTitle();
    tarvelin::AddTargetDialog dialog(&window);
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) texts << button->text();
    texts << dialog.windowTitle();
    std::fputs(texts.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
    return 0;
}

}  // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

  private slots:
    void choose_variableThenLocale_picksChineseOrEnglish_data() {
        QTest::addColumn<QString>("forced");
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("Chinese locale") << "" << QStringList{"zh-CN", "en-US"} << true;
        QTest::newRow("Taiwanese locale") << "" << QStringList{"zh-Hant-TW"} << true;
        QTest::newRow("English locale") << "" << QStringList{"en-US"} << false;
        QTest::newRow("German locale") << "" << QStringList{"de-DE", "zh-CN"} << false;
        QTest::newRow("C locale") << "" << QStringList{"C"} << false;
        QTest::newRow("no locale") << "" << QStringList{} << false;
        QTest::newRow("variable en beats a Chinese locale") << "en" << QStringList{"zh-CN"} << false;
        QTest::newRow("variable zh beats an English locale") << "zh_CN" << QStringList{"en-US"} << true;
        QTest::newRow("blank variable is unset") << "  " << QStringList{"zh-CN"} << true;
    }
    void choose_variableThenLocale_picksChineseOrEnglish() {
        QFETCH(QString, forced);
        QFETCH(QStringList, languages);
        QFETCH(bool, chinese);
        QCOMPARE(tarvelin::ChooseUiLanguage(forced, languages) == UiLanguage::Chinese, chinese);
    }

    void start_withLocale_menusSpeakItsLanguage_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("english");
        QTest::newRow("LANG=en_US.UTF-8") << "en_US.UTF-8"
                                          << "" << true;
        QTest::newRow("LANG=zh_CN.UTF-8") << "zh_CN.UTF-8"
                                          << "" << false;
        QTest::newRow("LANG=de_DE.UTF-8") << "de_DE.UTF-8"
                                          << "" << true;
        QTest::newRow("zh_CN forced to en") << "zh_CN.UTF-8"
                                            << "en" << true;
        QTest::newRow("en_US forced to zh") << "en_US.UTF-8"
                                            << "zh" << false;
    }
    void start_withLocale_menusSpeakItsLanguage() {
        QFETCH(QString, lang);
        QFETCH(QString, forced);
        QFETCH(bool, english);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", tarvelin::kLanguageVariable}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("LANG"), lang);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!forced.isEmpty()) environment.insert(QString::fromLatin1(tarvelin::kLanguageVariable), forced);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList texts = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(texts.size() > 20, qPrintable(texts.join(QLatin1String(" | "))));

        const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
        if (english) {
            for (const QString& text : texts) QVERIFY2(!text.contains(chinese), qPrintable("untranslated: " + text));
            for (const char* expected : {"&Settings", "Start/&Pause", "&Add domain/website...", "&Save settings",
                                         "Full-row select&ion", "Time", "Title:", "&OK"}) {
                QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
            }
        } else {
            for (const char* expected : {"设置", "开始/暂停(&S)", "添加域名/网站...(&A)", "保存设置(&S)",
                                         "整行选择(&I)", "时间", "标题:", "确定(&O)"}) {
                QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
            }
        }
    }
};

int main(int argc, char* argv[]) {
    if (argc > 1 && qstrcmp(argv[1], kChildArgument) == 0) return PrintInterfaceTexts(argc, argv);
    QApplication app(argc, argv);
    TranslationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "translations_test.moc"
