#pragma once

#include <QByteArray>
#include <QString>

// A vector picture of side x side; with imageHref, one that draws that file.
inline QByteArray svgPicture(int side, const QString& imageHref = QString())
{
    const QByteArray n = QByteArray::number(side);
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\""
                     + n + "\" height=\"" + n + "\"><rect width=\"" + n + "\" height=\"" + n + "\" fill=\"red\"/>";
    if (!imageHref.isEmpty())
        svg += "<image width=\"" + n + "\" height=\"" + n + "\" xlink:href=\"" + imageHref.toUtf8() + "\"/>";
    return svg + "</svg>";
}
