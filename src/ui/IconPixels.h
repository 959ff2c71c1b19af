#pragma once
// Icons drawn at build time into the program (tools/RenderIcon.cpp writes
// the pixel arrays): showing them reads no file and loads no image plugin.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <span>

struct IconPixels {
    int nSize;                  // square
    const unsigned int* pixels; // premultiplied ARGB, row by row
};

inline QIcon IconFromPixels(std::span<const IconPixels> sizes)
{
    QIcon icon;
    for (const IconPixels& size : sizes)
        icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(size.pixels), size.nSize,
                                                 size.nSize, QImage::Format_ARGB32_Premultiplied)));
    return icon;
}
