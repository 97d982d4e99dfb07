// Build helper: writes a PNG picture as a raw picture record (RawPicture.h),
// the form in which the main window shows its banner without decoding it.
//
//   kiv-rawpicture <picture.png> <record>
#include "RawPicture.h"

#include <QImage>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        QTextStream(stderr) << "usage: kiv-rawpicture <picture.png> <record>\n";
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QImage picture(source);
    if (picture.isNull()) {
        QTextStream(stderr) << "kiv-rawpicture: cannot read " << source << "\n";
        return 1;
    }
    const QByteArray record = EncodeRawPicture(picture);
    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size() || !file.commit()) {
        QTextStream(stderr) << "kiv-rawpicture: cannot write " << file.fileName() << "\n";
        return 1;
    }
    return 0;
}
