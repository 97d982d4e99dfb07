#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The application's file dialogs: modal, owned by Parent, starting at
// StartPath (a folder, or a file name in a folder). They return the chosen
// file's path, or an empty text when the user cancels.
// A Save dialog may offer a name for each of its filters (DefaultNames, in
// filter order): choosing another filter puts that filter's name in place of
// the one proposed before. SelectedFilter, where given, receives the filter
// chosen when the dialog closes.
QString GetSaveFileName(QWidget *Parent, const QString &Caption, const QString &StartPath,
                        const QString &Filter, const QStringList &DefaultNames = {},
                        QString *SelectedFilter = nullptr);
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
    QStringList DefaultNames;
    // Where the filter chosen goes, or null; a handler may set it.
    QString *SelectedFilter = nullptr;
};
using FileDialogHandler = std::function<QString(const FileDialogRequest &Request)>;
void SetFileDialogHandler(FileDialogHandler Handler);
