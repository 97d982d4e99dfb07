#include "FileDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestFileDialog : public QObject
{
    Q_OBJECT

private slots:
    // Choosing another filter puts its name in place of the one proposed;
    // the dialog says which filter was chosen.
    void saveNameFollowsTheFilter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList shown;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
            QVERIFY(types);
            shown << QFileInfo(dialog->selectedFiles().value(0)).fileName();
            // As the list does when the user picks an item.
            const auto choose = [types](int Index) {
                types->setCurrentIndex(Index);
                emit types->activated(Index);
                emit types->textActivated(types->itemText(Index));
            };
            choose(1);
            shown << QFileInfo(dialog->selectedFiles().value(0)).fileName();
            choose(0);
            shown << QFileInfo(dialog->selectedFiles().value(0)).fileName();
            choose(1);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QString filter;
        const QString path =
            GetSaveFileName(nullptr, "Save", dir.filePath("partitions.csv"),
                            "Partition tables (*.csv);;Binary tables (*.bin);;All files (*)",
                            {"partitions.csv", "partition-table.bin"}, &filter);
        QCOMPARE(shown, QStringList({"partitions.csv", "partition-table.bin", "partitions.csv"}));
        QCOMPARE(QFileInfo(path).fileName(), "partition-table.bin");
        QCOMPARE(filter, "Binary tables (*.bin)");
    }
};

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
