// The OK and Cancel of the program's own dialogs and questions, each with a mnemonic in every language
// ("确定(&O)" and "取消(&C)", "&OK" and "&Cancel"): the toolkit's texts for them have none, so Alt and a letter
// could not answer a dialog the way it answers the close question. UI thread only.
#pragma once

#include <QString>

class QDialogButtonBox;
class QWidget;

namespace tarvelin {

// The captions, in the interface's language, for buttons the toolkit makes (a message box's, an input
// dialog's).
QString OkCaption();
QString CancelCaption();

// A button box with OK and Cancel for parent's layout; the caller connects accepted and rejected.
QDialogButtonBox* OkCancelButtons(QWidget* parent = nullptr);

}  // namespace tarvelin
