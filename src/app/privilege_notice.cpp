/*
 * Builds the message shown when the program cannot give up the privileges it started with, naming
 * the error and the program's own path, in Chinese or, when English is chosen, from the
 * translation built into the resources, and prints it to standard error with exit status 1.
 */
#include "app/privilege_notice.h"

#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <filesystem>

namespace tarvelin {

namespace {

// Must match the context given to QT_TRANSLATE_NOOP below, or translate finds nothing.
constexpr char kContext[] = "PrivilegeNotice";
constexpr char kPrivilegesKept[] = QT_TRANSLATE_NOOP(
    "PrivilegeNotice",
    "Tarvelin 没有启动：无法放弃启动时得到的权限（%1）。请去掉程序的 set-user-ID 和 set-group-ID 位（sudo chmod "
    "u-s,g-s %2），只用“sudo setcap cap_net_raw+ep %2”给它发送 ICMP 的权限；若程序在沙箱中运行，请允许它调用 "
    "prctl、capset、setresuid 和 setresgid。然后重新启动程序。");

QString ThisProgram() {
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    // When the link cannot be read, the plain program name stands in.
    return program.empty() ? QStringLiteral("tarvelin") : QString::fromStdString(program.string());
}

}  // namespace

QString PrivilegesKeptText(const std::error_code& error, const QString& program, UiLanguage language) {
    QString text = QString::fromUtf8(kPrivilegesKept);
    if (language == UiLanguage::English) {
        // The translation built into the program: no application object exists to install it into yet.
        QTranslator english;
        if (english.load(QStringLiteral(":/i18n/tarvelin_en.qm"))) {
            const QString translated = english.translate(kContext, kPrivilegesKept);
            // A failed load or an empty translation leaves the Chinese source text.
            if (!translated.isEmpty()) text = translated;
        }
    }
    // %2 occurs twice, and arg fills every occurrence with the program path.
    return text.arg(QString::fromStdString(error.message()), program);
}

int TellPrivilegesKept(const std::error_code& error) {
    const UiLanguage language =
        ChooseUiLanguage(qEnvironmentVariable(kLanguageVariable), QLocale::system().uiLanguages());
    const QByteArray text = PrivilegesKeptText(error, ThisProgram(), language).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    // Returned so the caller can exit with it.
    return 1;
}

}  // namespace tarvelin
