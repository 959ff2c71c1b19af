// Draws an SVG icon at build time, into a PNG file (for the installed
// hicolor theme) or into a C++ header of premultiplied ARGB pixels (for the
// icons the program shows at start-up: an SVG or a PNG there loads Qt's
// image plugins, and the SVG plugin its library, before the first note).
// Usage: korvid_render_icon SVG OUT.png SIZE
//        korvid_render_icon SVG OUT.h SIZE...   (arrays named after OUT)
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>

namespace {

QImage Draw(QSvgRenderer& renderer, int nSize)
{
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

bool WriteHeader(QSvgRenderer& renderer, const QString& svg, const QString& out,
                 const QList<int>& sizes)
{
    const QString name = QFileInfo(out).baseName();
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream text(&file);
    text << "// Drawn from " << QFileInfo(svg).fileName() << " by korvid_render_icon.\n"
         << "#pragma once\n#include \"ui/IconPixels.h\"\n\n";
    for (int nSize : sizes) {
        const QImage image = Draw(renderer, nSize);
        text << "inline constexpr unsigned int k" << name << nSize << "[] = {";
        for (int y = 0; y < nSize; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < nSize; ++x)
                text << (x % 8 == 0 ? "\n    " : " ") << "0x" << QString::number(line[x], 16) << "u,";
        }
        text << "\n};\n";
    }
    text << "inline constexpr IconPixels k" << name << "[] = {";
    for (int nSize : sizes)
        text << "{" << nSize << ", k" << name << nSize << "}, ";
    text << "};\n";
    return text.status() == QTextStream::Ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: korvid_render_icon SVG OUT.png SIZE | SVG OUT.h SIZE...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QSvgRenderer renderer {svg};
    QList<int> sizes;
    for (int i = 3; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (!renderer.isValid() || sizes.contains(0)) {
        std::fprintf(stderr, "korvid_render_icon: cannot draw %s\n", argv[1]);
        return 1;
    }
    const bool bOk = out.endsWith(QLatin1String(".h")) ? WriteHeader(renderer, svg, out, sizes)
                                                       : Draw(renderer, sizes[0]).save(out, "PNG");
    if (!bOk) {
        std::fprintf(stderr, "korvid_render_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
