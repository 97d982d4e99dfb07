#include "RawPicture.h"

#include <QTest>
#include <cstring>

namespace {

// A small picture with transparent, half-transparent and opaque pixels, so
// that premultiplying shows.
QImage Sample()
{
    QImage image(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(40 * x, 80 * y, 200, (x * 60 + y * 20) % 256));
    return image;
}

// Record with head word Word set to Value.
QByteArray WithHead(QByteArray Record, int Word, quint32 Value)
{
    std::memcpy(Record.data() + Word * sizeof(quint32), &Value, sizeof(Value));
    return Record;
}

} // namespace

class TestRawPicture : public QObject
{
    Q_OBJECT

private slots:
    // The record shows the pixels a pixmap made from the picture would show.
    void keepsThePremultipliedPixels()
    {
        const QByteArray record = EncodeRawPicture(Sample());
        const QImage shown = WrapRawPicture(record);
        QCOMPARE(shown, Sample().convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Aligned bytes are shown where they lie; others are copied first.
    void sharesAlignedBytesOnly()
    {
        const QByteArray record = EncodeRawPicture(Sample());
        const QImage shared = WrapRawPicture(record);
        QCOMPARE(static_cast<const void *>(shared.constBits()),
                 static_cast<const void *>(record.constData() + 4 * sizeof(quint32)));

        const QByteArray shifted = QByteArray(1, '\0') + record;
        const QImage copied = WrapRawPicture(QByteArrayView(shifted).sliced(1));
        QCOMPARE(copied, shared);
        QCOMPARE(reinterpret_cast<quintptr>(copied.constBits()) % alignof(quint32), quintptr(0));
    }

    void rejectsWhatIsNoRecord_data()
    {
        QTest::addColumn<QByteArray>("Record");
        const QByteArray good = EncodeRawPicture(Sample());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("head only, cut") << good.left(15);
        QTest::newRow("other tag") << WithHead(good, 0, 0x474e5089);
        QTest::newRow("other pixel format") << WithHead(good, 3, QImage::Format_ARGB32);
        QTest::newRow("pixels cut") << good.chopped(1);
        QTest::newRow("bytes after the pixels") << good + '\0';
        QTest::newRow("no width") << WithHead(WithHead(good, 1, 0), 2, 60);
        // Sides far beyond any picture are damage, whatever the size says.
        QTest::newRow("huge sides") << WithHead(WithHead(good, 1, 0x40000000), 2, 0x40000000);
    }
    void rejectsWhatIsNoRecord()
    {
        QFETCH(QByteArray, Record);
        QVERIFY(WrapRawPicture(Record).isNull());
    }

    void missingResourceIsNoPicture()
    {
        QVERIFY(RawPictureResource(QStringLiteral(":/no/such/picture")).isNull());
    }
};

QTEST_GUILESS_MAIN(TestRawPicture)
#include "tst_rawpicture.moc"
