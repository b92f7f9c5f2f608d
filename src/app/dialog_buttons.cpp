#include "app/dialog_buttons.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>

namespace tarvelin {

QDialogButtonBox* OkCancelButtons(QWidget* parent) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, parent);
    buttons->button(QDialogButtonBox::Ok)->setText(QCoreApplication::translate("DialogButtons", "确定(&O)"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate("DialogButtons", "取消(&C)"));
    return buttons;
}

}  // namespace tarvelin
