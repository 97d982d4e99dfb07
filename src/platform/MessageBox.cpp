#include "MessageBox.h"

#include <QApplication>

namespace {

MessageBoxHandler &Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

QMessageBox::Icon MessageBoxIcon(int Flags)
{
    switch (Flags & 0xF0) {
    case MessageBoxFlag::IconStop:
        return QMessageBox::Critical;
    case MessageBoxFlag::IconQuestion:
        return QMessageBox::Question;
    case MessageBoxFlag::IconWarning:
        return QMessageBox::Warning;
    case MessageBoxFlag::IconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QList<QMessageBox::StandardButton> MessageBoxButtons(int Flags)
{
    switch (Flags & 0x0F) {
    case MessageBoxFlag::OkCancel:
        return {QMessageBox::Ok, QMessageBox::Cancel};
    case MessageBoxFlag::AbortRetryIgnore:
        return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case MessageBoxFlag::YesNoCancel:
        return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MessageBoxFlag::YesNo:
        return {QMessageBox::Yes, QMessageBox::No};
    case MessageBoxFlag::RetryCancel:
        return {QMessageBox::Retry, QMessageBox::Cancel};
    default:
        return {QMessageBox::Ok};
    }
}

QMessageBox::StandardButton MessageBoxDefaultButton(int Flags)
{
    const auto buttons = MessageBoxButtons(Flags);
    const auto index = qsizetype((Flags & 0xF00) >> 8);
    return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxResultId(QMessageBox::StandardButton Button)
{
    using namespace MessageBoxResult;
    switch (Button) {
    case QMessageBox::Ok:
        return IdOk;
    case QMessageBox::Cancel:
        return IdCancel;
    case QMessageBox::Abort:
        return IdAbort;
    case QMessageBox::Retry:
        return IdRetry;
    case QMessageBox::Ignore:
        return IdIgnore;
    case QMessageBox::Yes:
        return IdYes;
    case QMessageBox::No:
        return IdNo;
    default:
        return Failed;
    }
}

int ApplicationMessageBox(const QString &Text, const QString &Caption, int Flags,
                          const QString &Details)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return MessageBoxResult::Failed;

    QMessageBox box(QApplication::activeWindow());
    box.setIcon(MessageBoxIcon(Flags));
    box.setWindowTitle(Caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(Text);
    if (!Details.isEmpty())
        box.setDetailedText(Details);
    // As on Windows, where Ctrl+C copies a box's text, the text can be
    // selected and copied: an address or a path in it can be taken along.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (const auto button : MessageBoxButtons(Flags))
        box.addButton(button);
    box.setDefaultButton(MessageBoxDefaultButton(Flags));

    const auto closedBy = Handler() ? Handler()(box) : QMessageBox::StandardButton(box.exec());
    return MessageBoxResultId(closedBy);
}

void SetMessageBoxHandler(MessageBoxHandler Handler)
{
    ::Handler() = std::move(Handler);
}
