/*
 * Supplies OK and Cancel captions with mnemonics from the "DialogButtons" translation context, and
 * a button box whose standard buttons carry them.
 */
#include "app/dialog_buttons.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

namespace tarvelin {

QString OkCaption() {
    return QCoreApplication::translate("DialogButtons", "确定(&O)");
}

QString CancelCaption() {
    return QCoreApplication::translate("DialogButtons", "取消(&C)");
}

QDialogButtonBox* OkCancelButtons(QWidget* parent) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, parent);
    // The standard roles stay, so accepted and rejected still fire.
    buttons->button(QDialogButtonBox::Ok)->setText(OkCaption());
    buttons->button(QDialogButtonBox::Cancel)->setText(CancelCaption());
    return buttons;
}

}  // namespace tarvelin
