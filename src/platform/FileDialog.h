#pragma once

#include <QString>
#include <functional>

class QWidget;

// The application's file dialogs: modal, owned by Parent, starting at
// StartPath (a folder, or a file name in a folder). They return the chosen
// file's path, or an empty text when the user cancels.
QString GetSaveFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter);
QString GetOpenFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter);

// Tests replace the dialogs with a function that receives what the dialog
// would show and answers in its place; an empty function restores them.
struct FileDialogRequest
{
    enum class Kind
    {
        Save,
        Open
    };
    Kind Mode;
    QString Caption;
    QString StartPath;
    QString Filter;
};
using FileDialogHandler = std::function<QString(const FileDialogRequest &Request)>;
void SetFileDialogHandler(FileDialogHandler Handler);
