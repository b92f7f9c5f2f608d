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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "app/add_target_dialog.h"
#include "app/desktop_notifier.h"
#include "app/history_recorder.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/tray_icon.h"
#include "app/window_features.h"

using tarvelin::UiLanguage;

namespace {

// Passed as the first argument, this makes main print the interface texts instead of running the
// tests; ChildLines starts this same executable with it.
constexpr char kChildArgument[] = "--print-interface-texts";

// One line per menu item: what it is (its place, kind, name, shortcut and check state), a tab, then the
// caption the user reads. The part before the tab is the same in every language.
void CollectMenu(const QMenu* menu, int depth, QStringList& lines) {
    // %1 is filled first, so the two-string arg fills %2 and %3. A top-level menu thus reads "0
    // menu <objectName>\t<title>", and the depth numbers show how menus nest.
    lines << QStringLiteral("%1 menu %2\t%3").arg(depth).arg(menu->objectName(), menu->title());
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            // A separator has an empty caption after the tab, so the caption comparison between
            // languages skips it.
            lines << QStringLiteral("%1 separator\t").arg(depth + 1);
        } else if (action->menu() != nullptr) {
            // A submenu writes its own menu line one level deeper, then its items two levels
            // deeper.
            CollectMenu(action->menu(), depth + 1, lines);
        } else {
            // PortableText gives the shortcut in a form that does not depend on the locale, so the
            // part before the tab matches across languages. The four-string arg fills %2 to %5 in
            // one pass, so a caption containing % is not substituted again.
            lines << QStringLiteral("%1 item %2 [%3] %4\t%5")
                         .arg(depth + 1)
                         .arg(action->objectName(), action->shortcut().toString(QKeySequence::PortableText),
                              action->isCheckable() ? QStringLiteral("checkable") : QStringLiteral("plain"),
                              action->text());
        }
    }
}

// The child: starts the interface as the program does (history included, in a folder of its own) and
// prints every menu item, then every text the grid's header and the add dialog show, one a line.
int PrintInterfaceTexts(int argc, char* argv[]) {
    // Translations are installed before any window exists, so texts looked up while the window is
    // built come from the chosen language.
    QApplication app(argc, argv);
    tarvelin::InstallTranslations(app);
    QTemporaryDir folder;
    // Any non-zero exit makes ChildLines return an empty list, which fails the callers' size
    // checks.
    if (!folder.isValid()) return 2;
    tarvelin::MainWindow window;
    tarvelin::InstallHistory(window, std::filesystem::path(folder.path().toStdString()));
    tarvelin::InstallNotifications(window, {});
    const tarvelin::TrayIcon* tray = tarvelin::InstallTrayIcon(window, {});
    window.RunCreatedStep();
    QStringList lines;
    for (const QAction* action : window.menuBar()->actions()) CollectMenu(action->menu(), 0, lines);
    // The tray's menu has no caption of its own: its items alone.
    const qsizetype trayMenu = lines.size();
    CollectMenu(tray->Menu(), 0, lines);
    lines.removeAt(trayMenu);
    QStringList texts;
    // Texts outside the menus are written as "text\t<caption>", so they all share one structure,
    // "text".
    texts << window.Model()->headerData(0, Qt::Horizontal).toString() << window.windowTitle();
    tarvelin::AddTargetDialog dialog(&window);
    // findChildren returns the dialog's children in the order they were built, which is the same
    // in every language, so the lines line up by position.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) texts << button->text();
    texts << dialog.windowTitle();
    for (const QString& text : texts) lines << QStringLiteral("text\t") + text;
    // No newline follows the last line, so the split in ChildLines yields exactly the printed
    // lines.
    std::fputs(lines.join(QLatin1Char('\n')).toUtf8().constData(), stdout);
    return 0;
}

// The lines a fresh process prints, started with LANG=lang and TARVELIN_LANGUAGE=forced (unless empty).
QStringList ChildLines(const QString& lang, const QString& forced) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables outrank LANG when a locale is chosen, and the program's own variable would
    // outrank both. Removing them lets LANG alone decide unless forced is given.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", tarvelin::kLanguageVariable}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("LANG"), lang);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // When forced is empty, the variable stays removed, so the locale alone picks the language.
    if (!forced.isEmpty()) environment.insert(QString::fromLatin1(tarvelin::kLanguageVariable), forced);
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child is this test's own executable; the argument sends its main to PrintInterfaceTexts.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
    // A child that runs past 120 seconds or exits non-zero yields an empty list rather than
    // partial output.
    if (!child.waitForFinished(120000) || child.exitCode() != 0) return {};
    return QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// section(tab, 1) keeps everything after the first tab, so "text\tTime" gives "Time" and a tab
// inside a caption survives.
QStringList Captions(const QStringList& lines) {
    QStringList captions;
    for (const QString& line : lines) captions << line.section(QLatin1Char('\t'), 1);
    return captions;
}

// Only the field before the first tab is kept: "text\tTime" gives "text".
QStringList Structure(const QStringList& lines) {
    QStringList structure;
    for (const QString& line : lines) structure << line.section(QLatin1Char('\t'), 0, 0);
    return structure;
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
        // A non-Chinese first language gives English even when zh-CN comes later, so only the
        // leading language counts here.
        QTest::newRow("German locale") << "" << QStringList{"de-DE", "zh-CN"} << false;
        QTest::newRow("C locale") << "" << QStringList{"C"} << false;
        QTest::newRow("no locale") << "" << QStringList{} << false;
        QTest::newRow("variable en beats a Chinese locale") << "en" << QStringList{"zh-CN"} << false;
        QTest::newRow("variable zh beats an English locale") << "zh_CN" << QStringList{"en-US"} << true;
        // A variable of spaces counts as unset, so the zh-CN locale still gives Chinese.
        QTest::newRow("blank variable is unset") << "  " << QStringList{"zh-CN"} << true;
    }
    void choose_variableThenLocale_picksChineseOrEnglish() {
        QFETCH(QString, forced);
        QFETCH(QStringList, languages);
        QFETCH(bool, chinese);
        // Only Chinese-or-not is checked; every other outcome counts as English.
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
        // A locale with no translation of its own falls back to English.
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
        const QStringList texts = Captions(ChildLines(lang, forced));
        // More than 20 captions shows the child really printed its interface; on failure, the
        // message lists whatever it did print.
        QVERIFY2(texts.size() > 20, qPrintable(texts.join(QLatin1String(" | "))));

        // These ranges are CJK punctuation through the unified ideographs, plus the fullwidth and
        // halfwidth forms. Any such character in an English run counts as untranslated.
        const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
        if (english) {
            for (const QString& text : texts) QVERIFY2(!text.contains(chinese), qPrintable("untranslated: " + text));
            // Each caption must match exactly, mnemonic ampersand included. "Time" is the grid
            // header, "Title:" a dialog label and "&OK" a dialog button.
            for (const char* expected :
                 {"&Settings", "Start/&Pause", "&Add domain/website...", "&Save settings", "Full-row select&ion",
                  "Histo&ry keeping...", "Clear &history...", "&View", "Time", "Title:", "&OK",
                  "Desktop &notifications", "Keep sampling in the tra&y when closed", "Outage &log", "&Quit"}) {
                QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
            }
        } else {
            // The Chinese captions carry their mnemonics as a parenthesised "(&X)" suffix, so they
            // also need exact matches.
            for (const char* expected :
                 {"设置", "开始/暂停(&S)", "添加域名/网站...(&A)", "保存设置(&S)", "整行选择(&I)",
                  "历史记录保留(&R)...", "清除历史记录(&H)...", "查看(&V)", "时间", "标题:", "确定(&O)", "桌面通知(&N)",
                  "关闭窗口后在托盘中继续采样(&Y)", "中断记录(&L)", "退出(&Q)"}) {
                QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
            }
        }
    }

    // Every item is found by what it is, so no language may lose one: both menus hold the same items in the
    // same places, with the same shortcuts, and every caption is translated.
    void start_englishAndChinese_menusHoldTheSameItems() {
        const QStringList english = ChildLines(QStringLiteral("en_US.UTF-8"), QString());
        const QStringList chinese = ChildLines(QStringLiteral("zh_CN.UTF-8"), QString());
        QVERIFY(!english.isEmpty());
        // Structures are compared first, so that the captions compared by index below belong to
        // the same item.
        QCOMPARE(Structure(english), Structure(chinese));
        QCOMPARE(english.size(), chinese.size());
        const QStringList englishCaptions = Captions(english);
        const QStringList chineseCaptions = Captions(chinese);
        // Separators have no caption, and text lines are skipped altogether.
        for (int i = 0; i < english.size(); ++i) {
            const QString what = Structure(english)[i];
            // The window's caption is the program's name in both.
            if (what.contains(QLatin1String("separator")) || what == QLatin1String("text")) continue;
            QVERIFY2(englishCaptions[i] != chineseCaptions[i], qPrintable("untranslated: " + chineseCaptions[i]));
        }
    }

    // Counts read in English take the singular for one ("1 event", not "1 events"); Chinese has one form.
    void counts_inEitherLanguage_agreeWithTheirNumber_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        const QString log = QStringLiteral("tarvelin::OutageLogWindow");
        // %n is replaced by the count passed to translate; %1 is never filled here, so the
        // expected strings keep it literally.
        const QString events = QStringLiteral("%n 个事件");
        const QString path = QStringLiteral("tarvelin::PathView");
        const QString rows = QStringLiteral("下方是历史记录中此前的 %n 行路径（最近 24 小时内，最多 %1 行）。");
        // Chinese first: the English rows install the English translation in this process.
        QTest::newRow("zh, one event") << "zh" << log << events << 1 << "1 个事件";
        // Chinese is the source language here: its expected text is the source with %n replaced.
        QTest::newRow("zh, one earlier row")
            << "zh" << path << rows << 1 << "下方是历史记录中此前的 1 行路径（最近 24 小时内，最多 %1 行）。";
        QTest::newRow("en, one event") << "en" << log << events << 1 << "1 event";
        QTest::newRow("en, two events") << "en" << log << events << 2 << "2 events";
        QTest::newRow("en, one earlier row")
            << "en" << path << rows << 1
            << "Below: 1 earlier row of the path from the history (from the last 24 hours, at most %1 rows).";
        QTest::newRow("en, 7 earlier rows")
            << "en" << path << rows << 7
            << "Below: 7 earlier rows of the path from the history (from the last 24 hours, at most %1 rows).";
    }
    void counts_inEitherLanguage_agreeWithTheirNumber() {
        QFETCH(QString, language);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(int, count);
        QFETCH(QString, expected);
        // InstallTranslations reads the variable, so it must be set first. The guard unsets it
        // even when QCOMPARE returns early, so the next row starts clean.
        qputenv(tarvelin::kLanguageVariable, language.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv(tarvelin::kLanguageVariable); });
        tarvelin::InstallTranslations(*qApp);
        // The fourth argument both picks the plural form (singular for 1 in English) and fills %n.
        QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData(), nullptr, count),
                 expected);
    }
};

int main(int argc, char* argv[]) {
    // The child check comes before the test's QApplication is made, because PrintInterfaceTexts
    // creates its own and a process may hold only one.
    if (argc > 1 && qstrcmp(argv[1], kChildArgument) == 0) return PrintInterfaceTexts(argc, argv);
    QApplication app(argc, argv);
    TranslationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "translations_test.moc"
