#include "FileDialog.h"

#include <QFileDialog>

namespace {

FileDialogHandler &Handler()
{
    static FileDialogHandler handler;
    return handler;
}

QString Run(const FileDialogRequest &Request, QWidget *Parent)
{
    if (Handler())
        return Handler()(Request);
    if (Request.Mode == FileDialogRequest::Kind::Save)
        return QFileDialog::getSaveFileName(Parent, Request.Caption, Request.StartPath,
                                            Request.Filter);
    return QFileDialog::getOpenFileName(Parent, Request.Caption, Request.StartPath, Request.Filter);
}

} // namespace

QString GetSaveFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter)
{
    return Run({FileDialogRequest::Kind::Save, Caption, StartPath, Filter}, Parent);
}

QString GetOpenFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter)
{
    return Run({FileDialogRequest::Kind::Open, Caption, StartPath, Filter}, Parent);
}

void SetFileDialogHandler(FileDialogHandler Handler)
{
    ::Handler() = std::move(Handler);
}
