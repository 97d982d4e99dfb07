#include "FileDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

FileDialogHandler &Handler()
{
    static FileDialogHandler handler;
    return handler;
}

// A Save dialog whose proposed name follows the filter chosen.
QString RunSaveDialog(const FileDialogRequest &Request, QWidget *Parent)
{
    QFileDialog dialog(Parent, Request.Caption, Request.StartPath, Request.Filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters = dialog.nameFilters();
    // A name the user has not changed (the dialog may have given it the new
    // filter's ending) makes way for the new filter's own.
    QString proposed = QFileInfo(Request.StartPath).fileName();
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &Filter) {
        const QString name = Request.DefaultNames.value(filters.indexOf(Filter));
        const QString current = QFileInfo(dialog.selectedFiles().value(0)).completeBaseName();
        if (!name.isEmpty() && current == QFileInfo(proposed).completeBaseName()) {
            dialog.selectFile(name);
            proposed = name;
        }
    });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    if (Request.SelectedFilter)
        *Request.SelectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().value(0);
}

QString Run(const FileDialogRequest &Request, QWidget *Parent)
{
    if (Handler())
        return Handler()(Request);
    if (Request.Mode == FileDialogRequest::Kind::Save)
        return RunSaveDialog(Request, Parent);
    return QFileDialog::getOpenFileName(Parent, Request.Caption, Request.StartPath, Request.Filter);
}

} // namespace

QString GetSaveFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter, const QStringList &DefaultNames,
                        QString *SelectedFilter)
{
    return Run(
        {FileDialogRequest::Kind::Save, Caption, StartPath, Filter, DefaultNames, SelectedFilter},
        Parent);
}

QString GetOpenFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter)
{
    return Run({FileDialogRequest::Kind::Open, Caption, StartPath, Filter, {}, nullptr}, Parent);
}

void SetFileDialogHandler(FileDialogHandler Handler)
{
    ::Handler() = std::move(Handler);
}
