#pragma once
// JPEG encoding and decoding through libjpeg.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace halvrest {

// Encodes an image as baseline JPEG; empty on failure.
QByteArray EncodeJpeg(const QImage& image, int quality = 75);
// Encodes and writes the file through a temporary file and a rename; false on failure.
bool SaveJpeg(const QImage& image, const QString& path, int quality = 75);
// Decodes JPEG bytes; a null image when the data is not a readable JPEG.
QImage DecodeJpeg(const QByteArray& data);

}  // namespace halvrest
