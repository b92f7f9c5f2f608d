// The icon files installed for the desktop are the icon the window shows: each committed PNG matches the
// program's own drawing at its size. With TARVELIN_WRITE_ICONS set to a folder, the test writes the
// PNGs there instead, which is how packaging/icons/ is made after the drawing changes.
#include "app/app_icon.h"

#include <QDir>
#include <QImage>
#include <QtTest>
#include <cstdlib>
#include <cstring>

namespace tarvelin {

class AppIconTest : public QObject {
    Q_OBJECT

  private slots:
    void InstalledPng_EachHicolorSize_MatchesTheProgramsDrawing_data() {
        QTest::addColumn<int>("size");
        for (int size : {16, 24, 32, 48, 64, 128, 256}) QTest::addRow("%dx%d", size, size) << size;
    }

    void InstalledPng_EachHicolorSize_MatchesTheProgramsDrawing() {
        QFETCH(int, size);
        const QImage drawn = AppIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(drawn.size(), QSize(size, size));
        const QString name = QStringLiteral("tarvelin-%1.png").arg(size);
        if (const char* out = std::getenv("TARVELIN_WRITE_ICONS"); out != nullptr && *out != '\0') {
            QVERIFY(drawn.save(QDir(out).filePath(name)));
            return;
        }
        const QImage file =
            QImage(QDir(TARVELIN_SOURCE_DIR "/packaging/icons").filePath(name)).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(file.size(), drawn.size());
        // Antialiasing may differ by a step between Qt builds; a changed drawing differs by far more.
        int worst = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb a = file.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b), qAlpha(a) - qAlpha(b)}) {
                    worst = std::max(worst, std::abs(d));
                }
            }
        }
        QVERIFY2(worst <= 8, qPrintable(QStringLiteral("largest channel difference %1").arg(worst)));
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::AppIconTest)
#include "app_icon_test.moc"
